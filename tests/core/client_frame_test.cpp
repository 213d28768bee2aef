/*
 * Pins down the byte layout FrameClientMessage puts around a text, and the masking of a text's
 * last four characters.
 */
#include "core/client_frame.h"

#include <gtest/gtest.h>

#include <string>

TEST(FrameClientMessage, ClearTextGetsModeZeroAndSixBytesAround) {
    const std::string text = "fourteen chars";
    ASSERT_EQ(text.size(), 14u);
    const std::string frame = FrameClientMessage(text, false);
    EXPECT_EQ(frame.size(), 20u);
    // The \x1c stands in a literal of its own because the zeros after it are hex digits and would
    // extend the escape. Six bytes are added: \x1c, three digits, \x02 and \x03, so 14 become 20.
    EXPECT_EQ(frame, std::string("\x1c") + "000\x02" + text + "\x03");
}

TEST(FrameClientMessage, EncryptedTextGetsModeTwo) {
    EXPECT_EQ(FrameClientMessage("0A1B", true), std::string("\x1c") + "200\x02" + "0A1B\x03");
}

TEST(FrameClientMessage, EmptyTextGivesSixBytes) {
    EXPECT_EQ(FrameClientMessage("", false), std::string("\x1c") + "000\x02\x03");
    EXPECT_EQ(FrameClientMessage("", true), std::string("\x1c") + "200\x02\x03");
    EXPECT_EQ(FrameClientMessage("", true).size(), 6u);
}

TEST(FrameClientMessage, TextIsNotChecked) {
    // A text holding ETX is framed as it is; the reader stops at the first ETX.
    const std::string text = std::string(
        "ab\x03"
        "cd");
    EXPECT_EQ(FrameClientMessage(text, false), std::string("\x1c") + "000\x02" + text + "\x03");
}

// A text under four characters comes back unmasked, while one of exactly four is masked whole.
TEST(MaskLastFour, ReplacesTheLastFourCharacters) {
    struct Case {
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"", ""}, {"abc", "abc"}, {"abcd", "XXXX"}, {"abcde", "aXXXX"}, {"4111111111111234", "411111111111XXXX"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskLastFour(c.text), c.masked) << c.text;
}
