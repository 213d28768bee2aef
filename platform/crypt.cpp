/*
 * Offers key containers, hashing, key derivation, session-key import, ciphering and random bytes
 * on top of OpenSSL, with results reported as CryptError codes. AcquireContext opens or creates a
 * container file and yields a provider; hashes and keys are made from it and share ownership of
 * its Library, so they remain usable after the provider is gone. A cipher key comes either from
 * data hashed with HashData and passed through DeriveKey, or from a wrapped blob that
 * ImportSimpleBlob opens with the exchange key; Encrypt and Decrypt then work in place on the
 * caller's buffer. Functions that hand out a handle empty it first, so a failed call leaves none
 * behind.
 */
#include "platform/crypt.h"

#include "platform/openssl_ptr.h"

#include "platform/files.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr std::uint32_t RSA_PUBLIC_EXPONENT = 65537;
// These bounds apply when a key is generated; a key read from a container file is not measured
// against them.
constexpr std::uint32_t EXCHANGE_KEY_MIN_BITS = 1024;
constexpr std::uint32_t EXCHANGE_KEY_MAX_BITS = 16384;
// The one size DeriveKey accepts for each algorithm. 128 bits are 16 bytes, exactly one MD5
// digest, while 192 bits are 24 bytes and need the longer derivation.
constexpr std::uint32_t RC4_KEY_BITS = 128;
constexpr std::uint32_t DES3_KEY_BITS = 192;
constexpr std::size_t DES3_BLOCK = 8;
constexpr std::size_t SYMMETRIC_KEY_MAX = 32;
// The length of the key that stands in for a session key whose block was not well padded.
constexpr std::uint32_t STAND_IN_KEY_BYTES = 16;
// The PKCS#1 v1.5 type 2 block: 0x00, 0x02, at least eight non-zero padding bytes, 0x00, the key.
constexpr std::uint32_t PKCS1_MIN_PADDING = 8;
constexpr std::size_t SIMPLEBLOB_HEADER_SIZE = BLOBHEADER_SIZE + 4;  // and the wrapping key's ALG_ID

// Writes the lowest byte first whatever the byte order of the host: 0x00012345 becomes 45 23 01
// 00.
void PutLittleEndian32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t GetLittleEndian32(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// An OpenSSL call failed: its reasons are dropped from the thread's error queue, so that they do not
// surface in an unrelated later call (the TLS layer reads the same queue).
CryptError OpenSslFailure(CryptError code = NTE_FAIL) {
    ERR_clear_error();
    return code;
}

// System errors travel in the same return type as the NTE codes. A failure that left no reason (0)
// becomes EIO, so that it still reads as an error.
CryptError FromErrno(int error) { return static_cast<CryptError>(error != 0 ? error : EIO); }

// The library context of one provider, its OpenSSL providers and the algorithms fetched once.
struct Library {
    // Declared in the order of their making, so that they are freed in reverse: the algorithms, then
    // the providers, then the context they live in.
    LibCtxPtr ctx;
    ProviderPtr defaultProvider;
    ProviderPtr legacyProvider;
    MdPtr md5;
    CipherPtr rc4;
    CipherPtr des3;
    // The secret behind the stand-in keys of badly padded session-key blocks; random per provider.
    unsigned char rejectionSecret[32] = {};
    // HMAC-SHA256 keyed with the rejection secret, made once: every unwrap works on a copy of it, so
    // that no call fetches the MAC or its digest again (a fetch takes the library's locks).
    MacCtxPtr rejectionMac;

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Runs before the members are released, so the secret is wiped first and the algorithms,
    // providers and context follow.
    ~Library() { OPENSSL_cleanse(rejectionSecret, sizeof rejectionSecret); }
};

// Everything is built in a local object and handed over at the end. An early return frees what was
// made so far and leaves the caller's pointer untouched.
CryptError NewLibrary(std::shared_ptr<Library>& library) {
    auto made = std::make_shared<Library>();
    made->ctx.reset(OSSL_LIB_CTX_new());
    if (!made->ctx) return OpenSslFailure(NTE_NO_MEMORY);
    made->defaultProvider.reset(OSSL_PROVIDER_load(made->ctx.get(), "default"));
    // In OpenSSL 3 RC4 lives in the legacy provider, MD5 and triple DES in the default one.
    // Loading any provider by name stops the automatic loading of the default one in that context,
    // so both are loaded explicitly.
    made->legacyProvider.reset(OSSL_PROVIDER_load(made->ctx.get(), "legacy"));
    if (!made->defaultProvider || !made->legacyProvider) return OpenSslFailure(NTE_PROVIDER_DLL_FAIL);
    made->md5.reset(EVP_MD_fetch(made->ctx.get(), "MD5", nullptr));
    made->rc4.reset(EVP_CIPHER_fetch(made->ctx.get(), "RC4", nullptr));
    made->des3.reset(EVP_CIPHER_fetch(made->ctx.get(), "DES-EDE3-CBC", nullptr));
    if (!made->md5 || !made->rc4 || !made->des3) return OpenSslFailure(NTE_PROVIDER_DLL_FAIL);
    if (RAND_bytes_ex(made->ctx.get(), made->rejectionSecret, sizeof made->rejectionSecret, 0) != 1) {
        return OpenSslFailure();
    }
    // A local owner is enough, because the MAC context made from it keeps its own reference to the
    // algorithm.
    const MacPtr hmac(EVP_MAC_fetch(made->ctx.get(), "HMAC", nullptr));
    if (!hmac) return OpenSslFailure(NTE_PROVIDER_DLL_FAIL);
    made->rejectionMac.reset(EVP_MAC_CTX_new(hmac.get()));
    // A writable array, since the parameter constructor takes a non-const pointer; the length of 0
    // passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!made->rejectionMac ||
        EVP_MAC_init(made->rejectionMac.get(), made->rejectionSecret, sizeof made->rejectionSecret, params) != 1) {
        return OpenSslFailure();
    }
    library = std::move(made);
    return CRYPT_OK;
}

// A container file is never protected by a pass phrase; this refuses to ask for one (OpenSSL would
// otherwise prompt on the terminal).
int NoPassPhrase(char*, int, int, void*) { return -1; }

// The RSA key of a container file's PEM text; nullptr when it holds none that parses.
EVP_PKEY* ParseContainer(const Library& library, const std::string& pem) {
    // The memory BIO takes its length as an int, and a negative one would mean a zero-terminated
    // string, so a longer text is refused before the cast.
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    PkeyPtr key(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, NoPassPhrase, nullptr, library.ctx.get(), nullptr));
    // A PEM text may hold a valid key of another kind, such as an elliptic-curve one; it is
    // dropped and reported like a text that does not parse.
    if (key && !EVP_PKEY_is_a(key.get(), "RSA")) key.reset();
    // Cleared after a success too, as trying to decode the text can leave entries in the queue
    // even when a key is found.
    ERR_clear_error();
    // Ownership passes to the caller, who must put the key into an owning pointer.
    return key.release();
}

// Masks for the constant-time padding check: all ones or all zeros, computed without branches.
std::uint32_t MaskFromTopBit(std::uint32_t x) { return 0u - (x >> 31); }
// The top bit of ~x & (x - 1) is set for x = 0 alone: 0 gives all ones, 1 gives 0, and 0x80000000
// gives 0x7FFFFFFF, whose top bit is clear.
std::uint32_t MaskIsZero(std::uint32_t x) { return MaskFromTopBit(~x & (x - 1)); }
std::uint32_t MaskEqual(std::uint32_t a, std::uint32_t b) { return MaskIsZero(a ^ b); }
// An unsigned a < b over the full 32-bit range; the XOR terms correct the borrow of a - b when the
// top bits of a and b differ. For 3 and 10 the inner value is 0xFFFFFFF8, giving all ones; for 10
// and 3 it is 7, giving zero.
std::uint32_t MaskLess(std::uint32_t a, std::uint32_t b) { return MaskFromTopBit(a ^ ((a ^ b) | ((a - b) ^ b))); }
// Gives a for an all-ones mask and b for zero. Any other mask would mix bits of both, so pass
// results of the mask functions or their bitwise combinations.
std::uint32_t Select(std::uint32_t mask, std::uint32_t a, std::uint32_t b) { return (mask & a) | (~mask & b); }

// Checks a decrypted PKCS#1 v1.5 type 2 block of k bytes and copies its message (the session key) to
// out, SYMMETRIC_KEY_MAX bytes from the message's start. Returns all ones when the padding is good and
// the message is 5 to 32 bytes long, else zero; the work done is the same whatever the block holds.
std::uint32_t CheckSessionKeyBlock(const unsigned char* block, std::uint32_t k, unsigned char* out,
                                   std::uint32_t& messageLength) {
    // From here on failures are gathered in this mask instead of returning early, since an early
    // return would make the running time depend on the decrypted bytes.
    std::uint32_t good = MaskEqual(block[0], 0x00) & MaskEqual(block[1], 0x02);
    std::uint32_t found = 0;
    std::uint32_t zeroIndex = 0;
    for (std::uint32_t i = 2; i < k; ++i) {
        const std::uint32_t isZero = MaskIsZero(block[i]);
        // Takes i only at the first zero: once found is set, ~found blocks later zeros, which may
        // well belong to the key itself. The loop still runs to the end of the block.
        zeroIndex = Select(~found & isZero, i, zeroIndex);
        found |= isZero;
    }
    // Without a separator zeroIndex is still 0 and the values computed below mean nothing; this
    // clears the result for that case.
    good &= found;
    // The padding fills indexes 2 to 9 at least, so a separator before index 10 means fewer than
    // eight padding bytes.
    good &= ~MaskLess(zeroIndex, 2 + PKCS1_MIN_PADDING);
    const std::uint32_t start = zeroIndex + 1;
    // With k = 256 and the separator at index 239, the message starts at 240 and is 16 bytes long.
    // A separator in the last byte gives length 0, which the minimum below rejects.
    const std::uint32_t length = k - start;
    good &= ~MaskLess(length, SESSION_KEY_MIN_BYTES) & MaskLess(length, SESSION_KEY_MAX_BYTES + 1);
    for (std::uint32_t j = 0; j < SYMMETRIC_KEY_MAX; ++j) {
        std::uint32_t byte = 0;
        // Reads the whole block for every output byte, so the pattern of memory access does not
        // reveal where the message starts. A position past the block's end matches no index and
        // yields 0.
        for (std::uint32_t i = 0; i < k; ++i) byte |= block[i] & MaskEqual(i, start + j);
        out[j] = static_cast<unsigned char>(byte);
    }
    // Set even when the padding is bad, so the caller must choose by the returned mask before
    // using it.
    messageLength = length;
    return good;
}

}  // namespace

// An open container: its file path, which GenerateExchangeKey writes to, and the key it holds. The
// library is declared first and therefore released last, after the key that lives in its context.
struct CryptProvider {
    std::shared_ptr<Library> library;
    std::string path;
    PkeyPtr exchangeKey;  // empty while the container holds none

    CryptProvider(std::shared_ptr<Library> lib, std::string file) : library(std::move(lib)), path(std::move(file)) {}
    CryptProvider(const CryptProvider&) = delete;
    CryptProvider& operator=(const CryptProvider&) = delete;
};

// One type for both kinds of key; algorithm tells which fields are filled. Encrypt and Decrypt
// take it as const and keep no cipher state in it. As in the provider, the library is declared
// first so that it outlasts the OpenSSL objects.
struct CryptKey {
    std::shared_ptr<Library> library;
    AlgId algorithm = 0;
    PkeyPtr rsa;                                   // CALG_RSA_KEYX: a reference of its own
    // CALG_RSA_KEYX: a raw (unpadded) decryption context of the key, made once and only read after:
    // each unwrap decrypts with a copy of it, which spares the fetch of the key's algorithms.
    PkeyCtxPtr rawDecrypt;
    unsigned char secret[SYMMETRIC_KEY_MAX] = {};  // CALG_RC4, CALG_3DES
    std::size_t secretLength = 0;

    CryptKey(std::shared_ptr<Library> lib, AlgId alg) : library(std::move(lib)), algorithm(alg) {}
    CryptKey(const CryptKey&) = delete;
    CryptKey& operator=(const CryptKey&) = delete;
    ~CryptKey() { OPENSSL_cleanse(secret, sizeof secret); }
};

// A running MD5 that turns into a fixed digest. Keeping the digest lets GetHashValue and DeriveKey
// be called in either order and repeatedly on the same hash.
struct CryptHash {
    std::shared_ptr<Library> library;
    MdCtxPtr ctx;
    bool finished = false;
    unsigned char digest[MD5_DIGEST_SIZE] = {};

    explicit CryptHash(std::shared_ptr<Library> lib) : library(std::move(lib)) {}
    CryptHash(const CryptHash&) = delete;
    CryptHash& operator=(const CryptHash&) = delete;
    ~CryptHash() { OPENSSL_cleanse(digest, sizeof digest); }

    // Finishes the hash once; its digest stays.
    bool Finish() {
        // OpenSSL lets a digest context be finalised once, so later calls return here and use the
        // stored digest.
        if (finished) return true;
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1 || size != MD5_DIGEST_SIZE) return false;
        finished = true;
        return true;
    }
};

// The deleters stand below the three structs because delete needs the complete type to run its
// destructor, which is what wipes the secrets and frees the OpenSSL objects.
void CryptDeleter::operator()(CryptProvider* provider) const noexcept { delete provider; }
void CryptDeleter::operator()(CryptKey* key) const noexcept { delete key; }
void CryptDeleter::operator()(CryptHash* hash) const noexcept { delete hash; }

namespace {

// Makes a handle with its own reference to the key; the caller keeps the one it had. Returns
// nullptr when OpenSSL refuses a step.
KeyHandle NewRsaKey(const std::shared_ptr<Library>& library, EVP_PKEY* rsa) {
    KeyHandle key(new CryptKey(library, CALG_RSA_KEYX));
    // The reference is taken before the handle stores the pointer; the other way round, a failure
    // here would make the handle drop a reference it never got.
    if (EVP_PKEY_up_ref(rsa) != 1) return nullptr;
    key->rsa.reset(rsa);
    key->rawDecrypt.reset(EVP_PKEY_CTX_new_from_pkey(library->ctx.get(), rsa, nullptr));
    // The padding mode can be set only on a context already initialised for decryption, hence this
    // order.
    if (!key->rawDecrypt || EVP_PKEY_decrypt_init(key->rawDecrypt.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(key->rawDecrypt.get(), RSA_NO_PADDING) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return key;
}

// Copies the bytes, so the caller still has to wipe its own. The length must not exceed
// SYMMETRIC_KEY_MAX and is not checked here; the callers pass 16, 24 or a length already limited
// to 32.
KeyHandle NewSymmetricKey(const std::shared_ptr<Library>& library, AlgId algorithm, const unsigned char* bytes,
                          std::size_t length) {
    KeyHandle key(new CryptKey(library, algorithm));
    std::memcpy(key->secret, bytes, length);
    key->secretLength = length;
    return key;
}

bool IsExchangeKey(const CryptKey* key) { return key && key->algorithm == CALG_RSA_KEYX && key->rsa; }

// One complete run of the key's cipher over the data, in place, from a fresh context.
CryptError RunCipher(const CryptKey& key, const EVP_CIPHER* cipher, int encrypt, unsigned char* data,
                     std::uint32_t inLength, std::uint32_t& outLength) {
    // OpenSSL counts in int; the margin of 64 leaves room for a padding block, so that the sum of
    // the two output lengths cannot overflow.
    if (inLength > static_cast<std::uint32_t>(INT_MAX - 64)) return NTE_BAD_LEN;
    unsigned char none = 0;
    unsigned char* bytes = data ? data : &none;
    const unsigned char iv[DES3_BLOCK] = {};
    // Nothing carries over between calls: RC4's key stream starts again at its beginning each
    // time, so data encrypted in one call must be decrypted in one call, not in differently cut
    // pieces.
    const CipherCtxPtr owned(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* const ctx = owned.get();
    if (!ctx) return OpenSslFailure(NTE_NO_MEMORY);
    int updated = 0;
    int finished = 0;
    // Two steps, because the key length has to be set after the cipher is chosen and before the
    // key is read. RC4 keys from a blob may be 5 to 32 bytes long, while the cipher's default is
    // 16.
    bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.secretLength)) == 1 &&
              EVP_CipherInit_ex2(ctx, nullptr, key.secret, EVP_CIPHER_get_iv_length(cipher) > 0 ? iv : nullptr, encrypt,
                                 nullptr) == 1;
    ok = ok && EVP_CipherUpdate(ctx, bytes, &updated, bytes, static_cast<int>(inLength)) == 1;
    // For triple DES this writes the last padded block, or checks and removes the padding when
    // decrypting; for RC4 it adds nothing.
    ok = ok && EVP_CipherFinal_ex(ctx, bytes + updated, &finished) == 1;
    // A failed decryption is blamed on the data. The work is done in place, so the buffer may
    // already be overwritten by then, while outLength keeps its value.
    if (!ok) return OpenSslFailure(encrypt ? NTE_FAIL : NTE_BAD_DATA);
    outLength = static_cast<std::uint32_t>(updated + finished);
    return CRYPT_OK;
}

}  // namespace

// Gives nullptr for CRYPT_OK and for the system errors that FromErrno passes on, so callers must
// test the result and find another text for those.
const char* CryptErrorText(CryptError code) {
    switch (code) {
        case NTE_BAD_UID: return "No cryptographic provider is open.";
        case NTE_BAD_HASH: return "The hash object is missing.";
        case NTE_BAD_KEY: return "The key is missing or of the wrong kind.";
        case NTE_BAD_LEN: return "The length does not fit.";
        case NTE_BAD_DATA: return "The data cannot be decrypted or imported.";
        case NTE_BAD_VER: return "The key blob has an unknown version.";
        case NTE_BAD_ALGID: return "The algorithm is not offered.";
        case NTE_BAD_FLAGS: return "The key size is not offered.";
        case NTE_BAD_TYPE: return "The key blob is of the wrong type.";
        case NTE_BAD_KEY_STATE: return "The key container cannot be read as a key set.";
        case NTE_BAD_HASH_STATE: return "The hash is already finished.";
        case NTE_NO_KEY: return "The key container holds no key of that kind.";
        case NTE_NO_MEMORY: return "Not enough memory for the operation.";
        case NTE_EXISTS: return "The key container exists already.";
        case NTE_BAD_KEYSET: return "The key container does not exist.";
        case NTE_PROVIDER_DLL_FAIL: return "The cryptographic library could not be loaded.";
        case NTE_BAD_KEYSET_PARAM: return "The key container name is not valid.";
        case NTE_FAIL: return "The cryptographic library reported an internal error.";
        default: return nullptr;
    }
}

std::string KeyContainerFileName(const std::string& containerName) { return containerName + ".pem"; }

std::string KeyContainerPath(const std::string& folder, const std::string& containerName) {
    return JoinPath(folder, KeyContainerFileName(containerName));
}

CryptError AcquireContext(ProviderHandle& provider, const std::string& folder, const std::string& containerName,
                          ContainerAction action) {
    provider.reset();
    // A slash would lead out of the folder, and a zero byte would cut the path short in the system
    // calls. The explicit length 2 keeps that zero in the search set.
    if (containerName.empty() || containerName.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return NTE_BAD_KEYSET_PARAM;
    }
    const std::string path = KeyContainerPath(folder, containerName);

    if (action == ContainerAction::DeleteKeySet) {
        // Deleting leaves the provider handle empty even on success.
        if (::unlink(path.c_str()) == 0) return CRYPT_OK;
        return errno == ENOENT ? NTE_BAD_KEYSET : FromErrno(errno);
    }

    if (action == ContainerAction::CreateNewKeySet) {
        struct stat st {};
        // lstat looks at the name itself, so a symbolic link whose target is missing also counts
        // as existing.
        if (::lstat(path.c_str(), &st) == 0) return NTE_EXISTS;
        if (errno != ENOENT) return FromErrno(errno);
        std::string problem;
        // The lstat above has just left ENOENT here; without the reset a path that is not a folder
        // would be reported with that old reason.
        errno = 0;
        if (!MakePrivateFolder(folder, problem)) {
            // MakePrivateFolder reports a text; errno still holds the system's reason, and a path that
            // is not a folder leaves none.
            const int error = errno;
            return FromErrno(error != 0 ? error : ENOTDIR);
        }
        std::shared_ptr<Library> library;
        // Made before the file is written, so that a library failure leaves no empty container
        // behind.
        if (const CryptError error = NewLibrary(library); error != CRYPT_OK) return error;
        int error = 0;
        // An empty file is a container without a key: it can be opened, and GetExchangeKey answers
        // NTE_NO_KEY until GenerateExchangeKey fills it.
        if (!WriteFileAtomically(path, "", error)) return FromErrno(error);
        provider.reset(new CryptProvider(std::move(library), path));
        return CRYPT_OK;
    }

    std::string pem;
    int error = 0;
    if (!ReadWholeFile(path, pem, error)) return error == ENOENT ? NTE_BAD_KEYSET : FromErrno(error);
    std::shared_ptr<Library> library;
    if (const CryptError failed = NewLibrary(library); failed != CRYPT_OK) {
        // The text may hold the private key, so it is wiped on this path as well as after parsing.
        OPENSSL_cleanse(pem.data(), pem.size());
        return failed;
    }
    EVP_PKEY* key = nullptr;
    // An empty text leaves key null, which is valid; a text that is not empty but gives no RSA key
    // is an error.
    if (!pem.empty()) {
        key = ParseContainer(*library, pem);
        OPENSSL_cleanse(pem.data(), pem.size());
        if (!key) return NTE_BAD_KEY_STATE;
    }
    provider.reset(new CryptProvider(std::move(library), path));
    provider->exchangeKey.reset(key);
    return CRYPT_OK;
}

// The handle has its own reference, so it keeps working after the provider is closed or has
// generated another key.
CryptError GetExchangeKey(CryptProvider* provider, KeyHandle& key) {
    key.reset();
    if (!provider) return NTE_BAD_UID;
    if (!provider->exchangeKey) return NTE_NO_KEY;
    key = NewRsaKey(provider->library, provider->exchangeKey.get());
    if (!key) return OpenSslFailure();
    return CRYPT_OK;
}

CryptError GenerateExchangeKey(CryptProvider* provider, std::uint32_t bits, KeyHandle& key) {
    key.reset();
    if (!provider) return NTE_BAD_UID;
    // Whole bytes only, because ExportPublicKeyBlob writes the modulus as bits / 8 bytes and
    // refuses other sizes: 2048 passes, 2052 does not.
    if (bits < EXCHANGE_KEY_MIN_BITS || bits > EXCHANGE_KEY_MAX_BITS || bits % 8 != 0) return NTE_BAD_FLAGS;

    PkeyPtr generated;
    {
        const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(provider->library->ctx.get(), "RSA", nullptr));
        if (!ctx) return OpenSslFailure();
        const BignumPtr exponent(BN_new());
        EVP_PKEY* made = nullptr;
        const bool ok = exponent && BN_set_word(exponent.get(), RSA_PUBLIC_EXPONENT) == 1 &&
                        EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) == 1 &&
                        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) == 1 &&
                        EVP_PKEY_generate(ctx.get(), &made) == 1;
        // Taken into ownership before the result is tested, so that whatever OpenSSL handed back
        // is freed on failure.
        generated.reset(made);
        if (!ok) return OpenSslFailure();
    }

    std::string pem;
    {
        // The PEM text goes through secure memory, which is wiped when freed.
        const BioPtr bio(BIO_new(BIO_s_secmem()));
        // Written without a cipher or pass phrase, to match ParseContainer, which refuses to ask
        // for one.
        if (!bio || PEM_write_bio_PrivateKey(bio.get(), generated.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            return OpenSslFailure();
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        // The pointer leads into the BIO's own memory, so the text is copied before the BIO is
        // freed at the end of this block.
        pem.assign(data, static_cast<std::size_t>(size > 0 ? size : 0));
    }
    int error = 0;
    const bool written = WriteFileAtomically(provider->path, pem, error);
    OPENSSL_cleanse(pem.data(), pem.size());
    // The file comes first: when it cannot be written, the provider keeps the key it had.
    if (!written) return FromErrno(error);
    provider->exchangeKey.reset(generated.release());
    // A failure from here on concerns only the handle: the new key is already stored and held by
    // the provider, and GetExchangeKey can still fetch it.
    key = NewRsaKey(provider->library, provider->exchangeKey.get());
    if (!key) return OpenSslFailure();
    return CRYPT_OK;
}

// Call it with a null blob to learn the size, then with a buffer of that size. A 2048-bit key
// needs 20 header bytes and 256 modulus bytes, 276 in all.
CryptError ExportPublicKeyBlob(const CryptKey* key, unsigned char* blob, std::uint32_t& length) {
    if (!IsExchangeKey(key)) return NTE_BAD_KEY;
    BIGNUM* modulusMade = nullptr;
    BIGNUM* exponentMade = nullptr;
    const bool got = EVP_PKEY_get_bn_param(key->rsa.get(), OSSL_PKEY_PARAM_RSA_N, &modulusMade) == 1 &&
                     EVP_PKEY_get_bn_param(key->rsa.get(), OSSL_PKEY_PARAM_RSA_E, &exponentMade) == 1;
    // Both numbers get owners before the result is tested, so the first is freed when fetching the
    // second failed.
    const BignumPtr modulusOwned(modulusMade);
    const BignumPtr exponentOwned(exponentMade);
    if (!got) return OpenSslFailure();
    const BIGNUM* const modulus = modulusOwned.get();
    const BIGNUM* const exponent = exponentOwned.get();
    const int bits = BN_num_bits(modulus);
    CryptError result = CRYPT_OK;
    // The blob has a 32-bit field for the exponent and a modulus of whole bytes; a key that does
    // not fit this form is refused and length stays as it was.
    if (bits <= 0 || bits % 8 != 0 || BN_num_bits(exponent) > 32) {
        result = NTE_BAD_KEY;
    } else {
        const auto modulusBytes = static_cast<std::uint32_t>(bits / 8);
        const std::uint32_t size = static_cast<std::uint32_t>(BLOBHEADER_SIZE + RSAPUBKEY_SIZE) + modulusBytes;
        if (blob && length < size) {
            result = NTE_BAD_LEN;
        } else if (blob) {
            blob[0] = PUBLICKEYBLOB;
            blob[1] = CUR_BLOB_VERSION;
            blob[2] = 0;
            blob[3] = 0;
            PutLittleEndian32(blob + 4, CALG_RSA_KEYX);
            PutLittleEndian32(blob + 8, RSA1_MAGIC);
            PutLittleEndian32(blob + 12, static_cast<std::uint32_t>(bits));
            PutLittleEndian32(blob + 16, static_cast<std::uint32_t>(BN_get_word(exponent)));
            if (BN_bn2lebinpad(modulus, blob + BLOBHEADER_SIZE + RSAPUBKEY_SIZE, static_cast<int>(modulusBytes)) < 0) {
                result = OpenSslFailure();
            }
        }
        // Also set when the buffer was too small, so the caller learns how much to provide.
        length = size;
    }
    return result;
}

CryptError CreateHash(CryptProvider* provider, AlgId algorithm, HashHandle& hash) {
    hash.reset();
    if (!provider) return NTE_BAD_UID;
    if (algorithm != CALG_MD5) return NTE_BAD_ALGID;
    HashHandle made(new CryptHash(provider->library));
    made->ctx.reset(EVP_MD_CTX_new());
    if (!made->ctx) return OpenSslFailure(NTE_NO_MEMORY);
    if (EVP_DigestInit_ex2(made->ctx.get(), provider->library->md5.get(), nullptr) != 1) return OpenSslFailure();
    hash = std::move(made);
    return CRYPT_OK;
}

// The state is tested before the length, so even an empty piece is refused once the hash is
// finished. Before that, a length of 0 is accepted with a null pointer.
CryptError HashData(CryptHash* hash, const unsigned char* data, std::size_t length) {
    if (!hash) return NTE_BAD_HASH;
    if (hash->finished) return NTE_BAD_HASH_STATE;
    if (length == 0) return CRYPT_OK;
    if (!data) return NTE_BAD_DATA;
    if (EVP_DigestUpdate(hash->ctx.get(), data, length) != 1) return OpenSslFailure();
    return CRYPT_OK;
}

CryptError GetHashValue(CryptHash* hash, unsigned char* value, std::uint32_t& length) {
    if (!hash) return NTE_BAD_HASH;
    const auto size = static_cast<std::uint32_t>(MD5_DIGEST_SIZE);
    // Asking for the size, or offering too small a buffer, does not finish the hash, so more data
    // can still be added. Fetching the value does finish it.
    if (!value) {
        length = size;
        return CRYPT_OK;
    }
    if (length < size) {
        length = size;
        return NTE_BAD_LEN;
    }
    if (!hash->Finish()) return OpenSslFailure();
    std::memcpy(value, hash->digest, MD5_DIGEST_SIZE);
    length = size;
    return CRYPT_OK;
}

// Finishes the hash, so HashData refuses further data afterwards; the same hash can still give its
// value or another key.
CryptError DeriveKey(CryptProvider* provider, AlgId algorithm, CryptHash* hash, std::uint32_t bits, KeyHandle& key) {
    key.reset();
    if (!provider) return NTE_BAD_UID;
    if (!hash) return NTE_BAD_HASH;
    if (algorithm != CALG_RC4 && algorithm != CALG_3DES) return NTE_BAD_ALGID;
    if ((algorithm == CALG_RC4 && bits != RC4_KEY_BITS) || (algorithm == CALG_3DES && bits != DES3_KEY_BITS)) {
        return NTE_BAD_FLAGS;
    }
    if (!hash->Finish()) return OpenSslFailure();
    if (algorithm == CALG_RC4) {
        key = NewSymmetricKey(provider->library, CALG_RC4, hash->digest, RC4_KEY_BITS / 8);
        return CRYPT_OK;
    }
    // A key longer than the digest: MD5 of 64 bytes of 0x36 XOR digest, then of 64 bytes of 0x5C XOR
    // digest; the key is the start of the two results.
    unsigned char inner[64];
    unsigned char outer[64];
    std::memset(inner, 0x36, sizeof inner);
    std::memset(outer, 0x5C, sizeof outer);
    // Only the first 16 of the 64 bytes change; the rest keep their fill value. A digest byte of
    // 0x01 gives 0x37 in inner and 0x5D in outer.
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        inner[i] ^= hash->digest[i];
        outer[i] ^= hash->digest[i];
    }
    unsigned char material[2 * MD5_DIGEST_SIZE];
    const bool ok = EVP_Digest(inner, sizeof inner, material, nullptr, provider->library->md5.get(), nullptr) == 1 &&
                    EVP_Digest(outer, sizeof outer, material + MD5_DIGEST_SIZE, nullptr, provider->library->md5.get(),
                               nullptr) == 1;
    // Takes 24 of the 32 bytes: the whole first digest and the first 8 bytes of the second.
    if (ok) key = NewSymmetricKey(provider->library, CALG_3DES, material, DES3_KEY_BITS / 8);
    // No return lies between filling these buffers and this point, so they are wiped on success
    // and failure alike.
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(outer, sizeof outer);
    OPENSSL_cleanse(material, sizeof material);
    return ok ? CRYPT_OK : OpenSslFailure();
}

CryptError ImportSimpleBlob(CryptProvider* provider, const unsigned char* blob, std::size_t length,
                            const CryptKey* exchangeKey, KeyHandle& key) {
    key.reset();
    if (!provider) return NTE_BAD_UID;
    if (!IsExchangeKey(exchangeKey)) return NTE_BAD_KEY;
    if (!blob || length < SIMPLEBLOB_HEADER_SIZE) return NTE_BAD_DATA;
    if (blob[0] != SIMPLEBLOB) return NTE_BAD_TYPE;
    if (blob[1] != CUR_BLOB_VERSION) return NTE_BAD_VER;
    // Only RC4 session keys: their ciphertext is as long as the plaintext, so every request that
    // decrypts can also be answered.
    if (GetLittleEndian32(blob + 4) != CALG_RC4) return NTE_BAD_ALGID;
    if (GetLittleEndian32(blob + BLOBHEADER_SIZE) != CALG_RSA_KEYX) return NTE_BAD_ALGID;
    const int size = EVP_PKEY_get_size(exchangeKey->rsa.get());
    if (size <= 0) return OpenSslFailure(NTE_BAD_KEY);
    const auto k = static_cast<std::uint32_t>(size);
    // The subtraction cannot wrap, as the length was checked above. k must be at least 2 + 8 + 1 +
    // 32 = 43 bytes, so that the longest session key fits with its padding.
    if (length - SIMPLEBLOB_HEADER_SIZE != k || k < 2 + PKCS1_MIN_PADDING + 1 + SESSION_KEY_MAX_BYTES) {
        return NTE_BAD_DATA;
    }

    // The blob holds the RSA block little-endian; RSA wants it big-endian.
    std::vector<unsigned char> block(blob + SIMPLEBLOB_HEADER_SIZE, blob + length);
    std::reverse(block.begin(), block.end());

    // The raw RSA operation, the padding checked here: OpenSSL 3.0 has no implicit rejection.
    std::vector<unsigned char> decrypted(k);
    // Goes in as the buffer's capacity and comes back as the bytes written. It must equal k, since
    // the padding check relies on fixed positions that include the leading zero byte.
    std::size_t decryptedLength = decrypted.size();
    const PkeyCtxPtr ctx(exchangeKey->rawDecrypt ? EVP_PKEY_CTX_dup(exchangeKey->rawDecrypt.get()) : nullptr);
    const bool ok = ctx &&
                    EVP_PKEY_decrypt(ctx.get(), decrypted.data(), &decryptedLength, block.data(), block.size()) == 1 &&
                    decryptedLength == k;
    // Only a block that is not below the modulus fails here; anyone holding the public key can see that.
    if (!ok) return OpenSslFailure(NTE_BAD_DATA);

    // The stand-in key for a badly padded block, made before the check so that both paths do the same.
    unsigned char standIn[32];
    std::size_t standInLength = 0;
    const Library& library = *exchangeKey->library;
    const MacCtxPtr mac(EVP_MAC_CTX_dup(library.rejectionMac.get()));
    if (!mac || EVP_MAC_update(mac.get(), block.data(), block.size()) != 1 ||
        EVP_MAC_final(mac.get(), standIn, &standInLength, sizeof standIn) != 1 || standInLength != sizeof standIn) {
        OPENSSL_cleanse(decrypted.data(), decrypted.size());
        return OpenSslFailure();
    }

    unsigned char message[SYMMETRIC_KEY_MAX];
    std::uint32_t messageLength = 0;
    const std::uint32_t good = CheckSessionKeyBlock(decrypted.data(), k, message, messageLength);
    unsigned char chosen[SYMMETRIC_KEY_MAX];
    // All 32 bytes are chosen in both cases, and the length is selected the same way below, so no
    // branch depends on the padding result.
    for (std::size_t j = 0; j < SYMMETRIC_KEY_MAX; ++j) {
        chosen[j] = static_cast<unsigned char>(Select(good, message[j], standIn[j]));
    }
    const std::uint32_t chosenLength = Select(good, messageLength, STAND_IN_KEY_BYTES);
    // The new key belongs to the provider's library, which need not be the one of the exchange
    // key.
    key = NewSymmetricKey(provider->library, CALG_RC4, chosen, chosenLength);

    OPENSSL_cleanse(decrypted.data(), decrypted.size());
    OPENSSL_cleanse(message, sizeof message);
    OPENSSL_cleanse(chosen, sizeof chosen);
    OPENSSL_cleanse(standIn, sizeof standIn);
    return CRYPT_OK;
}

// Works in place: length goes in as the plaintext size and comes back as the ciphertext size. RC4
// keeps the size; triple DES needs a buffer with room for its padding.
CryptError Encrypt(const CryptKey* key, unsigned char* data, std::uint32_t& length, std::uint32_t bufferSize) {
    if (!key) return NTE_BAD_KEY;
    if (!data && length > 0) return NTE_BAD_DATA;
    if (key->algorithm == CALG_RC4) {
        if (length > bufferSize) return NTE_BAD_LEN;
        return RunCipher(*key, key->library->rc4.get(), 1, data, length, length);
    }
    if (key->algorithm == CALG_3DES) {
        // Padding adds 1 to 8 bytes, a full block when the data already ends on one: 7 bytes need
        // 8, 8 bytes need 16. The 64-bit arithmetic keeps a length near the 32-bit limit from
        // wrapping to a small number.
        const std::uint64_t needed = (static_cast<std::uint64_t>(length) / DES3_BLOCK + 1) * DES3_BLOCK;
        if (needed > bufferSize) {
            // Tells the caller the size to provide, capped at the largest value the type holds:
            // 4294967295 bytes would need 4294967296.
            length = needed > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(needed);
            return NTE_BAD_LEN;
        }
        return RunCipher(*key, key->library->des3.get(), 1, data, length, length);
    }
    return NTE_BAD_KEY;
}

CryptError Decrypt(const CryptKey* key, unsigned char* data, std::uint32_t& length) {
    if (!key) return NTE_BAD_KEY;
    if (!data && length > 0) return NTE_BAD_DATA;
    if (key->algorithm == CALG_RC4) return RunCipher(*key, key->library->rc4.get(), 0, data, length, length);
    if (key->algorithm == CALG_3DES) {
        // Padded ciphertext is whole blocks and at least one. The result is 1 to 8 bytes shorter,
        // so 16 bytes decrypt to between 8 and 15.
        if (length == 0 || length % DES3_BLOCK != 0) return NTE_BAD_DATA;
        return RunCipher(*key, key->library->des3.get(), 0, data, length, length);
    }
    return NTE_BAD_KEY;
}

// Draws from the generator of the provider's own library context. A count of 0 succeeds even with
// a null buffer.
CryptError GenRandom(CryptProvider* provider, std::size_t count, unsigned char* buffer) {
    if (!provider) return NTE_BAD_UID;
    if (count == 0) return CRYPT_OK;
    if (!buffer) return NTE_BAD_DATA;
    if (RAND_bytes_ex(provider->library->ctx.get(), buffer, count, 0) != 1) return OpenSslFailure();
    return CRYPT_OK;
}

void WipeSecret(void* data, std::size_t length) {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is not
    // read again. A null pointer or a length of 0 does nothing.
    if (data && length > 0) OPENSSL_cleanse(data, length);
}

}  // namespace platform
