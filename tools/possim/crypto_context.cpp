/*
 * Builds one private OpenSSL context on the first call of Crypto(), with RC4 and MD5 fetched up
 * front, and gives the same const struct to every caller.
 */
#include "tools/possim/crypto_context.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace possim::detail {
namespace {

class OwnedContext {
public:
    OwnedContext() {
        m_context.libctx = OSSL_LIB_CTX_new();
        if (m_context.libctx) {
            m_default = OSSL_PROVIDER_load(m_context.libctx, "default");
            m_legacy = OSSL_PROVIDER_load(m_context.libctx, "legacy");
            m_context.rc4 = EVP_CIPHER_fetch(m_context.libctx, "RC4", nullptr);
            m_context.md5 = EVP_MD_fetch(m_context.libctx, "MD5", nullptr);
        }
        // A failed load or fetch shows as a null pointer, so the errors it queued on this thread
        // are dropped.
        ERR_clear_error();
    }
    // Algorithms go before the providers that implement them, and the context they were all made
    // in goes last.
    ~OwnedContext() {
        EVP_MD_free(m_context.md5);
        EVP_CIPHER_free(m_context.rc4);
        if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
        if (m_default) OSSL_PROVIDER_unload(m_default);
        OSSL_LIB_CTX_free(m_context.libctx);
    }
    OwnedContext(const OwnedContext&) = delete;
    OwnedContext& operator=(const OwnedContext&) = delete;

    const CryptoContext& Get() const { return m_context; }

private:
    CryptoContext m_context;
    OSSL_PROVIDER* m_default = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
};

}  // namespace

const CryptoContext& Crypto() {
    static const OwnedContext context;
    return context.Get();
}

}  // namespace possim::detail
