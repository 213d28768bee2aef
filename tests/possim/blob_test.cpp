/*
 * Checks that a server's public key text is read into a ServerKey and that the key wraps a session
 * key into a SIMPLEBLOB the matching private key can open. FixtureKey supplies the public half,
 * and OpenWithPrivateKey undoes the RSA step with OpenSSL alone, so the wrapping code is not
 * checked against itself. Padding is random, so blobs are compared by header, size and opened
 * content, not byte for byte.
 */
#include "tests/possim/fake_server.h"
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace {

// The RSA block of a SIMPLEBLOB opened with the fixture's private key, by OpenSSL directly.
possim::Bytes OpenWithPrivateKey(possim::Bytes block) {
    // A SIMPLEBLOB stores the RSA number with its lowest byte first, while OpenSSL expects the
    // highest first.
    std::reverse(block.begin(), block.end());
    const platform::PkeyPtr key = test_support::ReadPemKey(possim_test::Fixture("exchange_key.pem"));
    if (!key) return {};
    const platform::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    possim::Bytes plain(block.size());
    std::size_t length = plain.size();
    // The order is fixed: the context must be set up for decryption before the padding mode can be
    // set. RSA_NO_PADDING hands back the raw block, padding included, for the caller to examine.
    // length goes in as the room in plain and comes out as the bytes written.
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, block.data(), block.size()) == 1;
    if (!ok) return {};
    plain.resize(length);
    return plain;
}

std::optional<possim::ServerKey> FixtureKey() {
    return possim::ServerKey::FromPublicKeyText(std::string(1, possim::DC1) +
                                                possim_test::Fixture("exchange_key_publickeyblob.hex") +
                                                std::string(1, possim::DC2));
}

}  // namespace

TEST(possimBlob, PublicKeyTextOfTheWelcomeIsRead) {
    const std::optional<possim::ServerKey> key = FixtureKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ModulusBytes(), 128u);
    // The same digits without DC1 and DC2 around them are accepted as well.
    EXPECT_TRUE(possim::ServerKey::FromPublicKeyText(possim_test::Fixture("exchange_key_publickeyblob.hex")));
}

TEST(possimBlob, BrokenPublicKeyTextsAreRefused) {
    const std::string hex = possim_test::Fixture("exchange_key_publickeyblob.hex");
    EXPECT_FALSE(possim::ServerKey::FromPublicKeyText(""));
    EXPECT_FALSE(possim::ServerKey::FromPublicKeyText(hex.substr(0, hex.size() - 2)));  // modulus cut short
    EXPECT_FALSE(possim::ServerKey::FromPublicKeyText("0702" + hex.substr(4)));         // a private-key blob type
    // An odd number of hex digits cannot form whole bytes.
    EXPECT_FALSE(possim::ServerKey::FromPublicKeyText(hex + "0"));
}

TEST(possimBlob, SimpleBlobLayoutAndThePrivateKeyGivesTheSessionKeyBack) {
    const std::optional<possim::ServerKey> key = FixtureKey();
    ASSERT_TRUE(key);
    const std::optional<possim::Bytes> session = possim::FromHex(possim_test::Fixture("session_key.hex"));
    ASSERT_TRUE(session);
    const possim::Bytes blob = key->WrapSessionKey(*session);
    // 12 header bytes and a block as long as the modulus. The assertion stops the test before the
    // iterators below could run past a shorter blob.
    ASSERT_EQ(blob.size(), 12u + 128u);
    const possim::Bytes header = {0x01, 0x02, 0x00, 0x00, 0x01, 0x68, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), blob.begin()));

    // The block read back in OpenSSL's order is 00 02, nonzero padding, 00, the key.
    const possim::Bytes padded = OpenWithPrivateKey(possim::Bytes(blob.begin() + 12, blob.end()));
    // A failed decryption gives an empty result and ends the test here, before the indexing.
    ASSERT_EQ(padded.size(), 128u);
    EXPECT_EQ(padded[0], 0x00);
    EXPECT_EQ(padded[1], 0x02);
    // The key fills the end of the block with one zero byte before it. A 16-byte key gives 128 -
    // 16 - 1 = 111, so padding is at 2 to 110 and the key at 112 to 127.
    const std::size_t separator = 128 - session->size() - 1;
    // A zero inside the padding would be taken for the separator, and the key would seem to start
    // too early.
    EXPECT_TRUE(std::none_of(padded.begin() + 2, padded.begin() + static_cast<long>(separator),
                             [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(padded[separator], 0x00);
    EXPECT_EQ(possim::Bytes(padded.begin() + static_cast<long>(separator) + 1, padded.end()), *session);
}

TEST(possimBlob, FreshPaddingEveryTime) {
    const std::optional<possim::ServerKey> key = FixtureKey();
    ASSERT_TRUE(key);
    const possim::Bytes session(16, 0x42);
    EXPECT_NE(key->WrapSessionKey(session), key->WrapSessionKey(session));
    EXPECT_TRUE(key->WrapSessionKey({}).empty());
}

// The fixture blob (made with the openssl command line) and one of ours open to the same kind of block.
TEST(possimBlob, FixtureBlobHasTheSameHeader) {
    const std::string fixture = possim_test::Fixture("session_key_simpleblob.hex");
    const std::optional<possim::ServerKey> key = FixtureKey();
    ASSERT_TRUE(key);
    const std::string ours =
        possim::ToHex(key->WrapSessionKey(*possim::FromHex(possim_test::Fixture("session_key.hex"))));
    // 24 hex digits are the 12 header bytes; what follows depends on the random padding, so only
    // its length is compared.
    EXPECT_EQ(ours.substr(0, 24), fixture.substr(0, 24));
    EXPECT_EQ(ours.size(), fixture.size());
}
