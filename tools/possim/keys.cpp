// The client-login key and the ciphers the client side uses.

#include "tools/possim/crypto_context.h"
#include "tools/possim/possim.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace possim {

std::string ClientLoginPassPhrase(const platform::CryptoKeySettings& crypto) {
    const std::string& material = crypto.keyMaterial[1];
    const std::string& mask = crypto.keyMask[1];
    std::string phrase;
    for (std::size_t i = 0; i < material.size(); ++i) {
        if (i < mask.size() && mask[i] == '1') continue;
        phrase += material[i];
    }
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        const int addend = i % 2 == 0 ? crypto.evenAddend : crypto.oddAddend;
        unsigned value = (static_cast<unsigned char>(phrase[i]) + static_cast<unsigned>(addend)) & 0xFFu;
        if (value == 0) value = 1;
        phrase[i] = static_cast<char>(value);
    }
    return phrase;
}

Bytes ClientLoginKey(const platform::CryptoKeySettings& crypto) {
    // RC4-128 from a hash: the first 16 bytes of the digest, which is all of an MD5 digest.
    return Md5(ClientLoginPassPhrase(crypto));
}

Bytes Md5(std::string_view data) {
    const detail::CryptoContext& context = detail::Crypto();
    if (!context.md5) return {};
    Bytes digest(16);
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex2(ctx, context.md5, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    if (!ok) return {};
    return digest;
}

std::optional<Bytes> Rc4(const Bytes& key, const Bytes& data) {
    const detail::CryptoContext& context = detail::Crypto();
    if (!context.rc4 || key.empty()) return std::nullopt;
    if (data.empty()) return Bytes{};
    Bytes out(data.size());
    int updated = 0;
    int finished = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = ctx && EVP_EncryptInit_ex2(ctx, context.rc4, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
                    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &updated, data.data(), static_cast<int>(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + updated, &finished) == 1;
    EVP_CIPHER_CTX_free(ctx);
    ERR_clear_error();
    if (!ok || static_cast<std::size_t>(updated + finished) != data.size()) return std::nullopt;
    return out;
}

std::optional<Bytes> RandomBytes(std::size_t count) {
    const detail::CryptoContext& context = detail::Crypto();
    Bytes bytes(count);
    if (count == 0) return bytes;
    if (!context.libctx || RAND_bytes_ex(context.libctx, bytes.data(), count, 0) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return bytes;
}

}  // namespace possim
