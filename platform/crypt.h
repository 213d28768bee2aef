#pragma once
// A CryptoAPI-style cryptographic provider on OpenSSL 3: a named key container holding one RSA
// key-exchange pair, PUBLICKEYBLOB export and SIMPLEBLOB import in the little-endian layouts that
// CryptoAPI writes, MD5 hashes, CryptDeriveKey's rules for RC4 and 3DES keys, RC4 and 3DES-CBC, and
// random bytes. Failures are numeric codes (CryptError) with a text each (CryptErrorText).
//
// The provider works in an OpenSSL library context of its own with the "default" and "legacy"
// providers loaded (RC4 lives in legacy); the process's default context is never touched.
//
// A key container is a PEM file (mode 0600, replaced atomically) in the data folder; its name is the
// container name followed by ".pem". An empty file is a container without a key.
//
// Nothing here takes a lock: a caller that shares handles between threads serialises its calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using CryptError = std::uint32_t;
using AlgId = std::uint32_t;

inline constexpr CryptError CRYPT_OK = 0;
// Our codes carry the numbers of the CryptoAPI provider errors they stand for. Every other non-zero
// code that the functions return is an errno value (the key container file could not be read,
// written or removed).
inline constexpr CryptError NTE_BAD_UID = 0x80090001;         // no provider
inline constexpr CryptError NTE_BAD_HASH = 0x80090002;        // no hash object
inline constexpr CryptError NTE_BAD_KEY = 0x80090003;         // no key, or a key of the wrong kind
inline constexpr CryptError NTE_BAD_LEN = 0x80090004;         // a buffer or a length that does not fit
inline constexpr CryptError NTE_BAD_DATA = 0x80090005;        // data that cannot be decrypted or imported
inline constexpr CryptError NTE_BAD_VER = 0x80090007;         // a blob of an unknown version
inline constexpr CryptError NTE_BAD_ALGID = 0x80090008;       // an algorithm that is not offered
inline constexpr CryptError NTE_BAD_FLAGS = 0x80090009;       // a key size that is not offered
inline constexpr CryptError NTE_BAD_TYPE = 0x8009000A;        // a blob of the wrong type
inline constexpr CryptError NTE_BAD_KEY_STATE = 0x8009000B;   // the container file cannot be parsed
inline constexpr CryptError NTE_BAD_HASH_STATE = 0x8009000C;  // a finished hash was given more data
inline constexpr CryptError NTE_NO_KEY = 0x8009000D;          // the container holds no exchange key
inline constexpr CryptError NTE_NO_MEMORY = 0x8009000E;
inline constexpr CryptError NTE_EXISTS = 0x8009000F;             // a new container was asked for, one exists
inline constexpr CryptError NTE_BAD_KEYSET = 0x80090016;         // the container does not exist
inline constexpr CryptError NTE_PROVIDER_DLL_FAIL = 0x8009001D;  // the OpenSSL providers did not load
inline constexpr CryptError NTE_BAD_KEYSET_PARAM = 0x8009001F;   // a container name that is no file name
inline constexpr CryptError NTE_FAIL = 0x80090020;               // OpenSSL failed

// The text of one of the codes above; nullptr for any other number.
const char* CryptErrorText(CryptError code);

// Algorithm identifiers as CryptoAPI numbers them.
inline constexpr AlgId CALG_MD5 = 0x00008003;
inline constexpr AlgId CALG_RC4 = 0x00006801;
inline constexpr AlgId CALG_3DES = 0x00006603;
inline constexpr AlgId CALG_RSA_KEYX = 0x0000A400;

// Blob layouts.
inline constexpr unsigned char SIMPLEBLOB = 0x01;
inline constexpr unsigned char PUBLICKEYBLOB = 0x06;
inline constexpr unsigned char CUR_BLOB_VERSION = 0x02;
inline constexpr std::uint32_t RSA1_MAGIC = 0x31415352;  // "RSA1" read as a little-endian number
inline constexpr std::size_t BLOBHEADER_SIZE = 8;        // bType, bVersion, reserved (2), aiKeyAlg (4)
inline constexpr std::size_t RSAPUBKEY_SIZE = 12;        // magic, bitlen, pubexp
inline constexpr std::size_t MD5_DIGEST_SIZE = 16;

// Length limits of an imported RC4 session key.
inline constexpr std::size_t SESSION_KEY_MIN_BYTES = 5;
inline constexpr std::size_t SESSION_KEY_MAX_BYTES = 32;

// The provider, its keys and its hashes; opaque, destroyed through their handles.
struct CryptProvider;
struct CryptKey;
struct CryptHash;
struct CryptDeleter {
    void operator()(CryptProvider* provider) const noexcept;
    void operator()(CryptKey* key) const noexcept;
    void operator()(CryptHash* hash) const noexcept;
};
using ProviderHandle = std::unique_ptr<CryptProvider, CryptDeleter>;
using KeyHandle = std::unique_ptr<CryptKey, CryptDeleter>;
using HashHandle = std::unique_ptr<CryptHash, CryptDeleter>;

enum class ContainerAction {
    Open,             // the container file must exist; its key (if any) is loaded
    CreateNewKeySet,  // a new, empty container; NTE_EXISTS when the file is there already
    DeleteKeySet,     // removes the container file; no provider is returned
};

// The name of a container's file, and that file in the folder.
std::string KeyContainerFileName(const std::string& containerName);
std::string KeyContainerPath(const std::string& folder, const std::string& containerName);

// Acquires a provider on the named container. Open: NTE_BAD_KEYSET when the file is missing,
// NTE_BAD_KEY_STATE when it cannot be parsed, the errno value when it cannot be read (a folder at
// that path, no permission). CreateNewKeySet makes the folder (0700) and an empty file. On any
// failure, and always for DeleteKeySet, the handle is left empty.
CryptError AcquireContext(ProviderHandle& provider, const std::string& folder, const std::string& containerName,
                          ContainerAction action);

// The container's key-exchange pair; NTE_NO_KEY when the container has none.
CryptError GetExchangeKey(CryptProvider* provider, KeyHandle& key);
// Generates an RSA key-exchange pair (public exponent 65537, bits a multiple of 8 from 1024 to 16384),
// stores it in the container file, and hands it out.
CryptError GenerateExchangeKey(CryptProvider* provider, std::uint32_t bits, KeyHandle& key);
// The PUBLICKEYBLOB of an exchange key. With blob nullptr, only sets length to the size; a buffer
// smaller than that gives NTE_BAD_LEN with the size in length.
CryptError ExportPublicKeyBlob(const CryptKey* key, unsigned char* blob, std::uint32_t& length);

// An MD5 hash object (the only algorithm offered).
CryptError CreateHash(CryptProvider* provider, AlgId algorithm, HashHandle& hash);
CryptError HashData(CryptHash* hash, const unsigned char* data, std::size_t length);
// The digest; the hash takes no more data afterwards. Sizing as for ExportPublicKeyBlob.
CryptError GetHashValue(CryptHash* hash, unsigned char* value, std::uint32_t& length);
// A key from a hash by CryptDeriveKey's rules: CALG_RC4 with 128 bits (the digest's first 16 bytes)
// or CALG_3DES with 192 bits (MD5 of 64 bytes of 0x36, and of 64 bytes of 0x5C, each XORed with the
// digest, concatenated; the first 24 bytes). The hash takes no more data afterwards.
CryptError DeriveKey(CryptProvider* provider, AlgId algorithm, CryptHash* hash, std::uint32_t bits, KeyHandle& key);

// Imports a SIMPLEBLOB: an RC4 session key wrapped with the exchange key (PKCS#1 v1.5 type 2, the RSA
// block byte-reversed). Only RC4 blobs wrapped by CALG_RSA_KEYX are accepted. A block whose padding is
// wrong, or whose key is not 5 to 32 bytes long, is not reported: it imports as a key made from the
// block and a secret of this provider, so it behaves exactly like a wrong key (the check runs in
// constant time; a caller learns nothing about the padding).
CryptError ImportSimpleBlob(CryptProvider* provider, const unsigned char* blob, std::size_t length,
                            const CryptKey* exchangeKey, KeyHandle& key);

// Encrypts in place as one complete, final call: RC4 restarts from the key's initial state every
// time (the ciphertext is as long as the data); 3DES-CBC uses a zero IV and block padding, so the
// data grows to the next multiple of 8 and must fit in bufferSize (else NTE_BAD_LEN with the size
// needed in length).
CryptError Encrypt(const CryptKey* key, unsigned char* data, std::uint32_t& length, std::uint32_t bufferSize);
// Decrypts in place, the same way; NTE_BAD_DATA for 3DES data that is not whole blocks or whose
// padding is wrong. length becomes the length of the plaintext.
CryptError Decrypt(const CryptKey* key, unsigned char* data, std::uint32_t& length);

// Fills the buffer with random bytes from the provider's library context.
CryptError GenRandom(CryptProvider* provider, std::size_t count, unsigned char* buffer);

// Overwrites memory that held a secret (a pass phrase, key bytes, a decrypted text) with zeros in a
// way the compiler does not remove.
void WipeSecret(void* data, std::size_t length);

}  // namespace platform
