/*
 * Wraps OpenSSL's MD5, RC4 and random generator around one lazily built library context, and adds
 * hex conversion and the pass phrase rule in plain C++. The fetched algorithms are reused across
 * calls, while each digest or encryption gets a working context of its own. A failed OpenSSL
 * operation comes back as an empty or missing result, with the error queue cleared. Key derivation
 * runs from the masked and shifted material through MD5 to 16 bytes.
 */
#include "tools/simcrypto/simcrypto.h"

#include "platform/openssl_ptr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

namespace simcrypto {
namespace {

class Context {
public:
    Context() {
        m_libctx.reset(OSSL_LIB_CTX_new());
        if (m_libctx) {
            // Loading any provider by name turns off OpenSSL's automatic fallback to the default
            // one, so it has to be loaded here too, or MD5 would not be found.
            m_default.reset(OSSL_PROVIDER_load(m_libctx.get(), "default"));
            m_legacy.reset(OSSL_PROVIDER_load(m_libctx.get(), "legacy"));
            m_rc4.reset(EVP_CIPHER_fetch(m_libctx.get(), "RC4", nullptr));
            m_md5.reset(EVP_MD_fetch(m_libctx.get(), "MD5", nullptr));
        }
        // A missing legacy provider leaves RC4 null but MD5 usable; the errors of the failed load
        // are dropped so that later calls on this thread do not find them.
        ERR_clear_error();
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    OSSL_LIB_CTX* LibCtx() const { return m_libctx.get(); }
    // Null when the provider or the algorithm could not be loaded.
    EVP_CIPHER* Rc4() const { return m_rc4.get(); }
    EVP_MD* Md5() const { return m_md5.get(); }

private:
    // In the order of their making, so that they are freed in reverse: the algorithms, the providers,
    // then the context they live in.
    platform::LibCtxPtr m_libctx;
    platform::ProviderPtr m_default;
    platform::ProviderPtr m_legacy;
    platform::CipherPtr m_rc4;
    platform::MdPtr m_md5;
};

const Context& Crypto() {
    // Built on the first call; C++ makes other threads wait until the constructor is done.
    static const Context context;
    return context;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

OSSL_LIB_CTX* LibraryContext() { return Crypto().LibCtx(); }

Bytes Md5(std::string_view data) {
    EVP_MD* md5 = Crypto().Md5();
    if (!md5) return {};
    Bytes digest(16);
    unsigned int length = 0;
    const platform::MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), md5, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 && length == digest.size();
    ERR_clear_error();
    if (!ok) return {};
    return digest;
}

std::optional<Bytes> Rc4(const Bytes& key, const Bytes& data) {
    EVP_CIPHER* rc4 = Crypto().Rc4();
    if (!rc4 || key.empty()) return std::nullopt;
    // Tested after the key, so an empty key fails even when there is nothing to encrypt.
    if (data.empty()) return Bytes{};
    Bytes out(data.size());
    int updated = 0;
    int finished = 0;
    // A fresh cipher context for every call: RC4 starts from the key's initial state each time.
    const platform::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The key length must be set between choosing the cipher and giving the key: RC4 defaults to
    // 16 bytes, and a 5-byte key passed at once would be read past its end.
    const bool ok =
        ctx && EVP_EncryptInit_ex2(ctx.get(), rc4, nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) == 1 &&
        EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), nullptr, nullptr) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &updated, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + updated, &finished) == 1;
    ERR_clear_error();
    if (!ok || static_cast<std::size_t>(updated + finished) != data.size()) return std::nullopt;
    return out;
}

std::optional<Bytes> RandomBytes(std::size_t count) {
    OSSL_LIB_CTX* libctx = LibraryContext();
    Bytes bytes(count);
    // Asking for nothing succeeds even without a library context.
    if (count == 0) return bytes;
    if (!libctx || RAND_bytes_ex(libctx, bytes.data(), count, 0) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return bytes;
}

std::string ToHex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::optional<Bytes> FromHex(std::string_view text) {
    // Empty text passes and gives an empty vector, not nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = DigitValue(text[i]);
        const int low = DigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

std::string PassPhrase(std::string_view material, std::string_view mask, int evenAddend, int oddAddend) {
    std::string phrase;
    for (std::size_t i = 0; i < material.size(); ++i) {
        // Characters beyond the end of a shorter mask are kept: "ABCD" with mask "01" becomes
        // "ACD".
        if (i < mask.size() && mask[i] == '1') continue;
        phrase += material[i];
    }
    // Positions count in the shortened phrase: "ACD" with addends 1 and 2 becomes "BEE".
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        const unsigned addend = static_cast<unsigned>(i % 2 == 0 ? evenAddend : oddAddend);
        // A negative addend wraps correctly, since 256 divides the unsigned range: byte 5 with -10
        // gives 251.
        unsigned value = (static_cast<unsigned char>(phrase[i]) + addend) % 256u;
        if (value == 0) value = 1;
        phrase[i] = static_cast<char>(value);
    }
    return phrase;
}

Bytes PassPhraseKey(std::string_view material, std::string_view mask, int evenAddend, int oddAddend) {
    return Md5(PassPhrase(material, mask, evenAddend, oddAddend));
}

}  // namespace simcrypto
