#pragma once
// The point-of-sale client's side of the request envelope, for tests: from the server's public-key
// text (DC1, PUBLICKEYBLOB in hex, DC2) and an RC4 session key it makes the SIMPLEBLOB hex, encrypts
// request texts into upper-case hex, decrypts reply hex and builds whole request frames.
//
// Built on OpenSSL directly (its objects owned through platform/openssl_ptr.h), in a library context of
// its own, and never on the server's crypto code,
// so that a test built on it checks the server's blob byte order, RC4 restart and hex case instead
// of repeating them. Every function gives an empty result when something fails.

#include "platform/openssl_ptr.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

inline constexpr char kFS = '\x1c';
inline constexpr char kSTX = '\x02';
inline constexpr char kDC1 = '\x11';
inline constexpr char kDC2 = '\x12';
inline constexpr std::uint32_t kAlgRc4 = 0x00006801;
inline constexpr std::uint32_t kAlgRsaKeyExchange = 0x0000A400;

inline std::string UpperHex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

inline std::string UpperHex(const std::vector<unsigned char>& bytes) { return UpperHex(bytes.data(), bytes.size()); }

// Bytes of a hex text in either case; empty for a text of odd length or with other characters.
inline std::vector<unsigned char> FromHex(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<unsigned char> bytes;
    if (text.size() % 2 != 0) return bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

inline void PutLittleEndian32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The PUBLICKEYBLOB of an RSA key, written from OpenSSL's numbers of the key.
inline std::vector<unsigned char> PublicKeyBlobOf(const EVP_PKEY* key) {
    std::vector<unsigned char> blob;
    BIGNUM* modulusNumber = nullptr;
    BIGNUM* exponentNumber = nullptr;
    const bool gotModulus = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulusNumber) == 1;
    const platform::BignumPtr n(modulusNumber);
    const bool gotExponent = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponentNumber) == 1;
    const platform::BignumPtr e(exponentNumber);
    if (gotModulus && gotExponent) {
        const int bits = BN_num_bits(n.get());
        blob = {0x06, 0x02, 0x00, 0x00};
        PutLittleEndian32(blob, kAlgRsaKeyExchange);
        blob.insert(blob.end(), {'R', 'S', 'A', '1'});
        PutLittleEndian32(blob, static_cast<std::uint32_t>(bits));
        PutLittleEndian32(blob, static_cast<std::uint32_t>(BN_get_word(e.get())));
        std::vector<unsigned char> modulus(static_cast<std::size_t>(bits / 8));
        if (BN_bn2lebinpad(n.get(), modulus.data(), static_cast<int>(modulus.size())) < 0) return {};
        blob.insert(blob.end(), modulus.begin(), modulus.end());
    }
    return blob;
}

// A key read from PEM text (private or public) in OpenSSL's default context; none when it fails.
inline platform::PkeyPtr ReadPemKey(const std::string& pem) {
    const platform::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    platform::PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

// The public-key text the server sends at login, made from a PEM key without the server's code.
inline std::string PublicKeyTextOfPem(const std::string& pem) {
    const platform::PkeyPtr key = ReadPemKey(pem);
    if (!key) return {};
    const std::vector<unsigned char> blob = PublicKeyBlobOf(key.get());
    if (blob.empty()) return {};
    return std::string(1, kDC1) + UpperHex(blob) + std::string(1, kDC2);
}

class ClientEnvelope {
public:
    ClientEnvelope(const std::string& publicKeyText, std::vector<unsigned char> sessionKey)
        : m_sessionKey(std::move(sessionKey)) {
        m_ctx.reset(OSSL_LIB_CTX_new());
        if (!m_ctx) return;
        m_default.reset(OSSL_PROVIDER_load(m_ctx.get(), "default"));
        m_legacy.reset(OSSL_PROVIDER_load(m_ctx.get(), "legacy"));
        m_rc4.reset(EVP_CIPHER_fetch(m_ctx.get(), "RC4", nullptr));
        if (publicKeyText.size() < 2 || publicKeyText.front() != kDC1 || publicKeyText.back() != kDC2) return;
        m_publicKey = PublicKeyFromBlob(FromHex(publicKeyText.substr(1, publicKeyText.size() - 2)));
    }
    ClientEnvelope(const ClientEnvelope&) = delete;
    ClientEnvelope& operator=(const ClientEnvelope&) = delete;

    // True when the public-key text was a PUBLICKEYBLOB and the ciphers loaded.
    bool Valid() const { return m_publicKey && m_rc4 && !m_sessionKey.empty(); }
    // The modulus size in bytes.
    std::size_t BlockSize() const {
        return m_publicKey ? static_cast<std::size_t>(EVP_PKEY_get_size(m_publicKey.get())) : 0;
    }

    // The SIMPLEBLOB of the session key in upper-case hex: PKCS#1 v1.5 type 2 (fresh random padding on
    // every call), the RSA block byte-reversed. keyAlgorithm goes into the header as it is.
    std::string SimpleBlobHex(std::uint32_t keyAlgorithm = kAlgRc4) const {
        return WrapBlock(m_sessionKey, RSA_PKCS1_PADDING, keyAlgorithm);
    }
    // A SIMPLEBLOB whose RSA block is the given block of BlockSize() bytes, encrypted without padding:
    // for blocks that are not well padded.
    std::string SimpleBlobHexOfRawBlock(const std::vector<unsigned char>& block) const {
        return WrapBlock(block, RSA_NO_PADDING, kAlgRc4);
    }

    // RC4 of the text from the key's initial state, in upper-case hex.
    std::string EncryptHex(const std::string& text) const {
        std::vector<unsigned char> bytes(text.begin(), text.end());
        if (!Rc4(bytes)) return {};
        return UpperHex(bytes);
    }
    // The text of an RC4 hex ciphertext (either case).
    std::string DecryptHex(const std::string& hex) const {
        std::vector<unsigned char> bytes = FromHex(hex);
        if (bytes.empty() || !Rc4(bytes)) return {};
        return std::string(bytes.begin(), bytes.end());
    }

    // A whole request frame without its ETX: trace data, FS, '2', "00", STX, DC1, blob, DC2, payload.
    std::string RequestFrame(const std::string& traceData, const std::string& text) const {
        return traceData + kFS + "200" + kSTX + kDC1 + SimpleBlobHex() + kDC2 + EncryptHex(text);
    }

private:
    platform::PkeyPtr PublicKeyFromBlob(const std::vector<unsigned char>& blob) const {
        const unsigned char header[] = {0x06, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S', 'A', '1'};
        if (blob.size() < 20 || !std::equal(std::begin(header), std::end(header), blob.begin())) return nullptr;
        const std::uint32_t bits = static_cast<std::uint32_t>(blob[12]) | static_cast<std::uint32_t>(blob[13]) << 8 |
                                   static_cast<std::uint32_t>(blob[14]) << 16 |
                                   static_cast<std::uint32_t>(blob[15]) << 24;
        if (bits % 8 != 0 || blob.size() != 20 + bits / 8) return nullptr;
        std::vector<unsigned char> modulus(blob.begin() + 20, blob.end());
        std::reverse(modulus.begin(), modulus.end());
        std::vector<unsigned char> exponent(blob.begin() + 16, blob.begin() + 20);
        std::reverse(exponent.begin(), exponent.end());

        const platform::BignumPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
        const platform::BignumPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
        const platform::ParamBldPtr build(OSSL_PARAM_BLD_new());
        const platform::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(m_ctx.get(), "RSA", nullptr));
        platform::PkeyPtr key;
        if (n && e && build && ctx && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1) {
            const platform::ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
            EVP_PKEY* made = nullptr;
            if (params && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) == 1) {
                key.reset(made);
            }
        }
        ERR_clear_error();
        return key;
    }

    std::string WrapBlock(const std::vector<unsigned char>& plain, int padding, std::uint32_t keyAlgorithm) const {
        if (!m_publicKey) return {};
        const platform::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(m_ctx.get(), m_publicKey.get(), nullptr));
        std::vector<unsigned char> block(BlockSize());
        std::size_t length = block.size();
        const bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1 &&
                        EVP_PKEY_encrypt(ctx.get(), block.data(), &length, plain.data(), plain.size()) == 1 &&
                        length == block.size();
        ERR_clear_error();
        if (!ok) return {};
        std::reverse(block.begin(), block.end());
        std::vector<unsigned char> blob = {0x01, 0x02, 0x00, 0x00};
        PutLittleEndian32(blob, keyAlgorithm);
        PutLittleEndian32(blob, kAlgRsaKeyExchange);
        blob.insert(blob.end(), block.begin(), block.end());
        return UpperHex(blob);
    }

    bool Rc4(std::vector<unsigned char>& bytes) const {
        if (!m_rc4 || m_sessionKey.empty()) return false;
        const platform::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        int updated = 0;
        int finished = 0;
        unsigned char none = 0;
        unsigned char* data = bytes.empty() ? &none : bytes.data();
        const bool ok = ctx && EVP_EncryptInit_ex2(ctx.get(), m_rc4.get(), nullptr, nullptr, nullptr) == 1 &&
                        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(m_sessionKey.size())) == 1 &&
                        EVP_EncryptInit_ex2(ctx.get(), nullptr, m_sessionKey.data(), nullptr, nullptr) == 1 &&
                        EVP_EncryptUpdate(ctx.get(), data, &updated, data, static_cast<int>(bytes.size())) == 1 &&
                        EVP_EncryptFinal_ex(ctx.get(), data + updated, &finished) == 1;
        ERR_clear_error();
        return ok && static_cast<std::size_t>(updated + finished) == bytes.size();
    }

    std::vector<unsigned char> m_sessionKey;
    // In the order of their making, so that they are freed in reverse.
    platform::LibCtxPtr m_ctx;
    platform::ProviderPtr m_default;
    platform::ProviderPtr m_legacy;
    platform::CipherPtr m_rc4;
    platform::PkeyPtr m_publicKey;
};

}  // namespace test_support
