/*
 * Pins down how GUIDs are made and written as text. One test feeds a fixed value through Text, so
 * the digit layout is checked against known strings, while the others draw random values through
 * NewText and Create, where length, character set, version and variant bits and inequality can be
 * checked but not the digits themselves. Text and NewText take the same three characters in the
 * same order: opening, closing, separator. A zero character leaves that position out of the text.
 */
#include "kvlib/kv_guid.h"
#include "kvlib/kv_exception.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

TEST(KvGuid, TextOfAGivenGuidFollowsTheGroupsBracketsAndSeparator) {
    kvGuidValue guid;
    guid.m_Data1 = 0x0123ABCD;
    guid.m_Data2 = 0x00EF;
    guid.m_Data3 = 0x4A0B;
    const std::uint8_t tail[8] = {0x8C, 0x0D, 0x00, 0x01, 0xFE, 0x23, 0x45, 0x6F};
    for (int i = 0; i < 8; ++i) guid.m_Data4[i] = tail[i];
    struct Case {
        char opening, closing, separator;
        const char* expected;
    };
    // The first two bytes of the tail form the fourth group and the other six the last: 8C 0D
    // gives 8C0D, then 0001FE23456F. Leading zeros must stay, as in 00EF. The brackets are
    // independent of each other, so one may stand without its partner.
    const Case cases[] = {
        {'{', '}', '-', "{0123ABCD-00EF-4A0B-8C0D-0001FE23456F}"},
        {'\0', '\0', '\0', "0123ABCD00EF4A0B8C0D0001FE23456F"},
        {'(', ')', '\0', "(0123ABCD00EF4A0B8C0D0001FE23456F)"},
        {'\0', '\0', ':', "0123ABCD:00EF:4A0B:8C0D:0001FE23456F"},
        {'[', '\0', '-', "[0123ABCD-00EF-4A0B-8C0D-0001FE23456F"},
        {'\0', ']', '-', "0123ABCD-00EF-4A0B-8C0D-0001FE23456F]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(kvGuid::Text(guid, c.opening, c.closing, c.separator), c.expected);
    }
}

TEST(KvGuid, NewTextInRegistryFormIs38UpperCaseCharactersOfARandomVersion4Guid) {
    std::set<std::string> seen;
    for (int round = 0; round < 64; ++round) {
        const kvString text = kvGuid::NewText('{', '}', '-');
        ASSERT_EQ(text.size(), 38u) << text;
        EXPECT_EQ(text.front(), '{');
        EXPECT_EQ(text.back(), '}');
        for (std::size_t i = 1; i < 37; ++i) {
            // With the brace at index 0, eight digits fill 1 to 8, so the separators fall at 9,
            // 14, 19 and 24.
            if (i == 9 || i == 14 || i == 19 || i == 24) {
                EXPECT_EQ(text[i], '-') << text;
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) &&
                            !std::islower(static_cast<unsigned char>(text[i])))
                    << text;
            }
        }
        EXPECT_EQ(text[15], '4') << text;                                 // version 4
        EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;  // RFC 4122 variant
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);  // two calls give different texts
}

TEST(KvGuid, NewTextWithoutBracketsOrSeparatorIs32BareDigits) {
    const kvString first = kvGuid::NewText('\0', '\0', '\0');
    const kvString second = kvGuid::NewText('\0', '\0', '\0');
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), kvString::npos) << first;
    EXPECT_NE(first, second);
}

TEST(KvGuid, CreateGivesDifferentVersion4Values) {
    kvGuidValue first;
    kvGuidValue second;
    ASSERT_TRUE(kvGuid::Create(first));
    ASSERT_TRUE(kvGuid::Create(second));
    EXPECT_EQ(first.m_Data3 >> 12, 4);
    // The top two bits of this byte must be binary 10, which is why its first hex digit lies
    // between 8 and B.
    EXPECT_EQ(first.m_Data4[0] >> 6, 2);
    EXPECT_NE(kvGuid::Text(first, 0, 0, 0), kvGuid::Text(second, 0, 0, 0));
}

}  // namespace
