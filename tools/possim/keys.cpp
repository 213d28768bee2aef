// The client-login key: the pass phrase of key material 2.

#include "tools/possim/possim.h"

namespace possim {

std::string ClientLoginPassPhrase(const platform::CryptoKeySettings& crypto) {
    return simcrypto::PassPhrase(crypto.keyMaterial[1], crypto.keyMask[1], crypto.evenAddend, crypto.oddAddend);
}

Bytes ClientLoginKey(const platform::CryptoKeySettings& crypto) {
    // RC4-128 from a hash: the first 16 bytes of the digest, which is all of an MD5 digest.
    return Md5(ClientLoginPassPhrase(crypto));
}

}  // namespace possim
