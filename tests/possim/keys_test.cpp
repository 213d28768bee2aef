/*
 * Checks the login key derivation, RC4, the hex conversions and the random bytes. Settings come
 * from the demonstration ini file or are filled in by hand, and pass through a pass phrase to a
 * 16-byte key. Both stages are compared with fixed vectors, so a failure shows which one moved;
 * the demonstration vectors hold only while that file's crypto values stay unchanged.
 */
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

platform::CryptoKeySettings DemoKeys() {
    platform::Settings settings;
    std::string error;
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // macros; after a failed load the caller still gets a settings object.
    EXPECT_TRUE(platform::LoadSettingsFile(std::string(QUENFOLD_SOURCE_DIR) + "/config/quenfold.ini", settings, error))
        << error;
    return settings.crypto;
}

std::string HexOf(const std::string& text) { return possim::ToHex(possim::Bytes(text.begin(), text.end())); }

}  // namespace

// The vectors below were computed with python3 (hashlib.md5 and a textbook RC4), not with this code.
TEST(possimKeys, ClientLoginKeyOfTheDemonstrationSettings) {
    const platform::CryptoKeySettings keys = DemoKeys();
    EXPECT_EQ(HexOf(possim::ClientLoginPassPhrase(keys)),
              "8712A1EC9A3AABEB7F22CE35A031AD079DF49839B432AEF98D0C94357EEB8907C027ACECCD0D9916890FAC3A7E03A2F88901");
    const possim::Bytes key = possim::ClientLoginKey(keys);
    EXPECT_EQ(possim::ToHex(key), "D4E0A47A6B56B8A2252F29C16C039CE6");

    possim::Bytes challenge;
    for (unsigned char i = 0; i < 16; ++i) challenge.push_back(i);
    const std::optional<possim::Bytes> answer = possim::Rc4(key, challenge);
    ASSERT_TRUE(answer);
    EXPECT_EQ(possim::ToHex(*answer), "61DD0EFE9ED80994C34CB707094A6948");
}

TEST(possimKeys, MaskShiftsTheParityAndAZeroByteBecomesOne) {
    platform::CryptoKeySettings keys;
    std::string material;
    for (int i = 0; i < 30; ++i) material += "AB";
    keys.keyMaterial[1] = material;
    // The single 1 leaves out the first A, so 59 characters remain and B leads them with
    // evenAddend. Each A gets oddAddend: 65 + 0 = 0x41.
    keys.keyMask[1] = "1" + std::string(59, '0');
    keys.evenAddend = 190;  // 'B' + 190 = 256: zero, so one
    keys.oddAddend = 0;
    const std::string phrase = possim::ClientLoginPassPhrase(keys);
    ASSERT_EQ(phrase.size(), 59u);
    EXPECT_EQ(HexOf(phrase.substr(0, 6)), "014101410141");
    EXPECT_EQ(possim::ToHex(possim::ClientLoginKey(keys)), "C20AA9F03C6F628C48DE07C16059FCAC");
}

TEST(possimKeys, Rc4RestartsFromTheKeysInitialState) {
    const possim::Bytes key = possim::ClientLoginKey(DemoKeys());
    const possim::Bytes text(16, 0x5A);
    EXPECT_EQ(possim::Rc4(key, text), possim::Rc4(key, text));
    const std::optional<possim::Bytes> cipher = possim::Rc4(key, text);
    ASSERT_TRUE(cipher);
    // The same call deciphers, because RC4 XORs the text with a keystream that depends on the key
    // alone.
    EXPECT_EQ(possim::Rc4(key, *cipher), text);
    // Empty text succeeds with empty output, whereas an empty key gives no result.
    EXPECT_EQ(possim::Rc4(key, {}), possim::Bytes{});
    EXPECT_FALSE(possim::Rc4({}, text));
}

TEST(possimKeys, HexIsUpperCaseAndReadInEitherCase) {
    EXPECT_EQ(possim::ToHex({0x00, 0xAB, 0x7F}), "00AB7F");
    EXPECT_EQ(possim::FromHex("00ab7F"), (possim::Bytes{0x00, 0xAB, 0x7F}));
    EXPECT_EQ(possim::FromHex(""), possim::Bytes{});
    EXPECT_FALSE(possim::FromHex("ABC"));
    EXPECT_FALSE(possim::FromHex("G1"));
}

TEST(possimKeys, RandomBytesDiffer) {
    const std::optional<possim::Bytes> a = possim::RandomBytes(16);
    const std::optional<possim::Bytes> b = possim::RandomBytes(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16u);
    EXPECT_NE(*a, *b);
}
