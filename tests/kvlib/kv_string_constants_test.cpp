/*
 * Checks the library's shared text constants by value, size and identity. Three of them are joined
 * during static initialization, so a constant built too late would show up as a missing piece of
 * the joined text.
 */
#include "kvlib/kv_string_constants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// A static object of the program, built with the default priority: the library's constants already
// stand when it is built.
namespace {
const std::string g_builtAfterTheConstants = kvStrTrue + kvStrColon + kvStrCRLF;
}

TEST(KvStringConstants, HoldTheirTextsAndStandBeforeOtherStaticObjects) {
    EXPECT_EQ(g_builtAfterTheConstants, "true:\r\n");
    EXPECT_EQ(kvStrWhiteSpace, std::string("\t\n\v\f\r ")) << "six characters, in that order";
    EXPECT_EQ(kvStrWhiteSpace.size(), 6u);
    EXPECT_EQ(kvStrCRLF, kvStrNewLine);
    EXPECT_NE(&kvStrCRLF, &kvStrNewLine) << "two objects";
    EXPECT_EQ(kvStrAttrQuote, "\"");
    EXPECT_EQ(kvStrBackslash, "\\");
    EXPECT_EQ(kvStrNotEqualOp, "<>");
    EXPECT_TRUE(kvStrEmpty.empty());
}

TEST(KvStringConstants, TheTrueWordsAreTheSixUpperCaseWordsInStringOrder) {
    // std::set sorts by character code, so the digit comes before the letters and "ON" before "T";
    // the order written here does not matter.
    const std::set<kvString> expected = {kvString("1"),    kvString("ON"), kvString("T"),
                                         kvString("TRUE"), kvString("Y"),  kvString("YES")};
    EXPECT_EQ(kvTrueWords, expected);
    EXPECT_EQ(*kvTrueWords.begin(), "1");
}
