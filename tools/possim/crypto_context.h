#pragma once
// The simulator's own OpenSSL library context with the default and legacy providers (RC4 lives in
// the legacy one), made once and shared by every thread; the process's default context is untouched.

#include <openssl/types.h>

namespace possim::detail {

struct CryptoContext {
    OSSL_LIB_CTX* libctx = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    EVP_MD* md5 = nullptr;
};

// Members are null when a provider or algorithm could not be loaded.
const CryptoContext& Crypto();

}  // namespace possim::detail
