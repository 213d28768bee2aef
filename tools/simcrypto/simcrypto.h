#pragma once
// The crypto primitives of the peer simulators, written apart from the server's own crypto service so
// that what a simulator accepts checks the server independently: an OpenSSL library context of the
// simulators' own with the default and legacy providers (RC4 lives in the legacy one), made once and
// shared by every thread, the process's default context untouched; MD5, RC4, random bytes, hexadecimal
// text and the rule that turns key material into a pass phrase.

#include <openssl/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simcrypto {

using Bytes = std::vector<unsigned char>;

// The simulators' library context; null when it could not be made.
OSSL_LIB_CTX* LibraryContext();

// MD5 digest (16 bytes); empty on failure.
Bytes Md5(std::string_view data);
// RC4 of the data with the key, always from the key's initial state; nullopt on failure (no RC4, no key).
std::optional<Bytes> Rc4(const Bytes& key, const Bytes& data);
// Random bytes from the simulators' context; nullopt when the random source fails.
std::optional<Bytes> RandomBytes(std::size_t count);

// Upper-case hexadecimal, two digits a byte.
std::string ToHex(const Bytes& bytes);
// The bytes of a hex text in either case; nullopt for an odd length or a character that is no digit.
std::optional<Bytes> FromHex(std::string_view text);

// A pass phrase from key material: the material without the characters whose mask flag is '1', every
// byte at an even position plus the even addend and at an odd position plus the odd addend (modulo
// 256), a byte that becomes 0 set to 1.
std::string PassPhrase(std::string_view material, std::string_view mask, int evenAddend, int oddAddend);
// The RC4-128 key of a pass phrase: its MD5 digest, all 16 bytes. Empty on failure.
Bytes PassPhraseKey(std::string_view material, std::string_view mask, int evenAddend, int oddAddend);

}  // namespace simcrypto
