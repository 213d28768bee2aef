// The server's public exchange key, read from its PUBLICKEYBLOB, and the SIMPLEBLOB that carries a
// session key wrapped with it.

#include "tools/possim/possim.h"

#include "platform/openssl_ptr.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <utility>

namespace possim {
namespace {

// Converts between the little-endian key blobs and the big-endian numbers OpenSSL works with.
// FromPublicKeyText checks the hexadecimal text of the blob strictly and builds the key through
// RsaPublicKey; WrapSessionKey then encrypts a session key with it and puts the result behind a
// blob header. Failures come back as an empty optional or empty bytes, and the OpenSSL error queue
// is cleared after each use.
constexpr std::uint32_t ALG_RC4 = 0x00006801;
constexpr std::uint32_t ALG_RSA_KEYX = 0x0000A400;
// PUBLICKEYBLOB: type 06, version 02, reserved 0000, algorithm, "RSA1", bit length, public exponent.
constexpr std::size_t PUBLIC_HEADER = 20;

// The caller guarantees four bytes from this position. The casts come before the shifts because a
// byte would otherwise be promoted to a signed int, which the shift by 24 could overflow.
std::uint32_t LittleEndian32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Lowest byte first: 0x00006801 is written as 01 68 00 00.
void PutLittleEndian32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The public key of the modulus and exponent; none when OpenSSL cannot make it.
platform::PkeyPtr RsaPublicKey(const Bytes& modulusBigEndian, const Bytes& exponentBigEndian) {
    const platform::BignumPtr n(BN_bin2bn(modulusBigEndian.data(), static_cast<int>(modulusBigEndian.size()), nullptr));
    const platform::BignumPtr e(
        BN_bin2bn(exponentBigEndian.data(), static_cast<int>(exponentBigEndian.size()), nullptr));
    const platform::ParamBldPtr build(OSSL_PARAM_BLD_new());
    const platform::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(simcrypto::LibraryContext(), "RSA", nullptr));
    platform::PkeyPtr key;
    // The builder refers to n and e until OSSL_PARAM_BLD_to_param copies them, so both must
    // outlive that call.
    if (n && e && build && ctx && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1) {
        const platform::ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
        EVP_PKEY* made = nullptr;
        if (params && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) == 1) {
            key.reset(made);
        }
    }
    // The result already tells of a failure; entries left in the thread's error queue could be
    // mistaken for errors of a later OpenSSL call.
    ERR_clear_error();
    return key;
}

}  // namespace

std::optional<ServerKey> ServerKey::FromPublicKeyText(std::string_view text) {
    // Each framing character is optional and is removed at most once.
    if (!text.empty() && text.front() == DC1) text.remove_prefix(1);
    if (!text.empty() && text.back() == DC2) text.remove_suffix(1);
    const std::optional<Bytes> blob = FromHex(text);
    // This size check must stay ahead of the header comparison and the read at offset 12, neither
    // of which checks bounds.
    if (!blob || blob->size() < PUBLIC_HEADER) return std::nullopt;
    // Bytes 4 to 7 are ALG_RSA_KEYX in little-endian order.
    const unsigned char header[] = {0x06, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S', 'A', '1'};
    if (!std::equal(std::begin(header), std::end(header), blob->begin())) return std::nullopt;
    const std::uint32_t bits = LittleEndian32(*blob, 12);
    // The length must match exactly, so trailing bytes are refused too: 2048 bits need 20 + 256 =
    // 276 bytes.
    if (bits == 0 || bits % 8 != 0 || blob->size() != PUBLIC_HEADER + bits / 8) return std::nullopt;

    // The blob holds the exponent and the modulus little-endian; OpenSSL reads them big-endian.
    Bytes exponent(blob->begin() + 16, blob->begin() + 20);
    // The usual exponent 65537 arrives as 01 00 01 00 and becomes 00 01 00 01; the leading zero
    // does not change the number.
    std::reverse(exponent.begin(), exponent.end());
    Bytes modulus(blob->begin() + PUBLIC_HEADER, blob->end());
    std::reverse(modulus.begin(), modulus.end());

    platform::PkeyPtr key = RsaPublicKey(modulus, exponent);
    if (!key) return std::nullopt;
    ServerKey result;
    result.m_key = std::move(key);
    return result;
}

std::size_t ServerKey::ModulusBytes() const {
    return m_key ? static_cast<std::size_t>(EVP_PKEY_get_size(m_key.get())) : 0;
}

Bytes ServerKey::WrapSessionKey(const Bytes& sessionKey) const {
    if (!m_key || sessionKey.empty()) return {};
    Bytes block(ModulusBytes());
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    std::size_t length = block.size();
    const platform::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(simcrypto::LibraryContext(), m_key.get(), nullptr));
    // PKCS #1 padding takes at least 11 bytes, so with a 256-byte modulus a session key over 245
    // bytes fails here and the result is empty.
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx.get(), block.data(), &length, sessionKey.data(), sessionKey.size()) == 1 &&
                    length == block.size();
    ERR_clear_error();
    if (!ok) return {};

    Bytes blob = {0x01, 0x02, 0x00, 0x00};  // SIMPLEBLOB, version 2
    PutLittleEndian32(blob, ALG_RC4);
    PutLittleEndian32(blob, ALG_RSA_KEYX);
    // Copied back to front, because OpenSSL writes the encrypted block big-endian and the blob
    // holds it little-endian. With the 12 header bytes a 256-byte block makes a blob of 268 bytes.
    blob.insert(blob.end(), block.rbegin(), block.rend());
    return blob;
}

}  // namespace possim
