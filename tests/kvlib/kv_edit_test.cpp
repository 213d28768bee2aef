/*
 * Checks the editing methods of kvString through tables of rows with an input, the arguments and
 * the expected text. The rows fix what happens at the edges: npos as an argument, positions past
 * the end, empty strings, bytes of 0x80 and above, and zero bytes. Case conversion, SplitRuns and
 * Reverse stop at the first zero byte, while trimming, Split and Cut treat it as a character. The
 * methods mostly edit the string in place; TrimCopy, LowerCopy and UpperCopy return the result
 * instead.
 */
#include "kvlib/kv_string.h"
#include "kvlib/kv_string_constants.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr auto npos = kvString::npos;

std::vector<std::string> Texts(const kvStringVector& parts) { return {parts.begin(), parts.end()}; }

// ---- Trimming -------------------------------------------------------------------------------------

struct EditCase {
    const char* name;
    // A std::string and not a char pointer, so that rows with zero bytes keep their full length.
    std::string text;
    std::function<void(kvString&)> edit;
    std::string expected;
};

TEST(KvStringEdit, TrimByWhiteSpaceBySetAndByText) {
    // The flag says how the argument is read. With true it is a set of characters, removed for as
    // long as they match; with false it is one text, removed at most once from an end, so "ababc"
    // becomes "abc". Literals such as "\x01" "abc" are split because the hex escape would take a,
    // b and c as further digits.
    const EditCase cases[] = {
        {"set 0 left", "000120", [](kvString& s) { s.TrimLeft("0", true); }, "120"},
        {"set 0 left, all", "000", [](kvString& s) { s.TrimLeft("0", true); }, ""},
        {"text left, once", "ababc", [](kvString& s) { s.TrimLeft("ab", false); }, "abc"},
        {"text left, not at start", "cab", [](kvString& s) { s.TrimLeft("ab", false); }, "cab"},
        {"text left, case", "ABc", [](kvString& s) { s.TrimLeft("ab", false); }, "ABc"},
        {"white right", "abc\t\r\n", [](kvString& s) { s.TrimRight(); }, "abc"},
        {"white left", " \t\v\f\r\nabc ", [](kvString& s) { s.TrimLeft(); }, "abc "},
        {"white both", "  abc  ", [](kvString& s) { s.Trim(); }, "abc"},
        {"white only", " \t ", [](kvString& s) { s.Trim(); }, ""},
        {"other controls stay", "\x01" "abc\x1F", [](kvString& s) { s.Trim(); }, "\x01" "abc\x1F"},
        {"no-break space stays", "\xC2\xA0" "a", [](kvString& s) { s.Trim(); }, "\xC2\xA0" "a"},
        {"zero byte stays", "\0a\0"s, [](kvString& s) { s.Trim(); }, "\0a\0"s},
        {"text right, once", "abcbc", [](kvString& s) { s.TrimRight("bc", false); }, "abc"},
        {"text right, whole", "bc", [](kvString& s) { s.TrimRight("bc", false); }, ""},
        {"set right", "axyyx", [](kvString& s) { s.TrimRight("xy", true); }, "a"},
        {"set both", "xxaxx", [](kvString& s) { s.Trim("x", true); }, "a"},
        {"set both, zero bytes", "\0a\0"s, [](kvString& s) { s.Trim("\0"s, true); }, "a"},
        {"text both", "abcab", [](kvString& s) { s.Trim("ab", false); }, "c"},
        {"empty set", " a ", [](kvString& s) { s.Trim("", true); }, " a "},
        {"empty text", " a ", [](kvString& s) { s.Trim("", false); }, " a "},
        {"empty string", "", [](kvString& s) { s.Trim("x", true); }, ""},
    };
    for (const auto& c : cases) {
        kvString text(c.text);
        c.edit(text);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(KvStringEdit, TrimCopyLeavesTheSourceAsItWas) {
    const kvString source("  ab  ");
    EXPECT_EQ(kvString::TrimCopy(source), "ab");
    // The set holds the space and the a, so trimming from the left goes on past the a and stops at
    // b.
    EXPECT_EQ(kvString::TrimCopy(source, " a", true), "b");
    EXPECT_EQ(kvString::TrimCopy(source, "  ", false), "ab");
    EXPECT_EQ(source, "  ab  ");
}

// ---- Case -----------------------------------------------------------------------------------------

TEST(KvStringEdit, CaseConversionFromAPositionInTheCLocale) {
    struct Case {
        std::string text;
        std::size_t start;
        bool upper;
        std::string expected;
    };
    // A start at or past the end, npos included, means the whole string: 4 and 9 on "ABCD" both
    // give "abcd". The bracket, backtick and brace are the ASCII neighbours of the letters and
    // must not change.
    const Case cases[] = {
        {"ABCD", 2, false, "ABcd"},
        {"ABCD", 9, false, "abcd"},
        {"ABCD", 4, false, "abcd"},
        {"abcd", 1, true, "aBCD"},
        {"abcd", npos, true, "ABCD"},
        {"A1[Z]", 0, false, "a1[z]"},
        {"a1`z{", 0, true, "A1`Z{"},
        // To the first zero byte only.
        {"AB\0CD"s, 0, false, "ab\0CD"s},
        // Bytes of 0x80 and above are not cased: E-acute and its capital stay as they are.
        {"\xC3\x89" "A\xC3\xA9", 0, false, "\xC3\x89" "a\xC3\xA9"},
        {"\xC3\xA9" "a\xC3\x89", 0, true, "\xC3\xA9" "A\xC3\x89"},
        {"", 0, true, ""},
    };
    for (const auto& c : cases) {
        kvString text(c.text);
        if (c.upper) {
            const char* result = text.MakeUpper(c.start);
            // This compares addresses, not text: MakeUpper returns the string's own buffer, or
            // null when the string is empty, whereas MakeLower returns the string itself.
            EXPECT_EQ(result, text.empty() ? nullptr : text.c_str()) << c.text;
            EXPECT_EQ(kvString::UpperCopy(c.text, c.start), c.expected) << c.text;
        } else {
            EXPECT_EQ(&text.MakeLower(c.start), &text);
            EXPECT_EQ(kvString::LowerCopy(c.text, c.start), c.expected) << c.text;
        }
        EXPECT_EQ(text, c.expected) << c.text << " from " << c.start;
    }
}

// ---- Splitting ------------------------------------------------------------------------------------

TEST(KvStringEdit, SplitByDelimiterCharacters) {
    struct Case {
        std::string text, delimiters;
        bool trimEach, keepEmpty;
        std::vector<std::string> expected;
    };
    // A piece is trimmed before it is tested for being empty, so "a, " gives only "a" with
    // trimming but keeps " " without. When empty pieces are kept, a lone delimiter gives two of
    // them, yet an empty string gives none. Without delimiters the whole text is one piece.
    const Case cases[] = {
        {"a,,b", ",", false, false, {"a", "b"}},
        {"a,,b", ",", false, true, {"a", "", "b"}},
        {"a,b,", ",", false, true, {"a", "b", ""}},
        {"a,b,", ",", false, false, {"a", "b"}},
        {",a", ",", false, true, {"", "a"}},
        {"a, ", ",", true, false, {"a"}},
        {"a, ", ",", true, true, {"a", ""}},
        {"a, ", ",", false, false, {"a", " "}},
        {"a b", "", false, false, {"a b"}},
        {"", ",", false, true, {}},
        {"a;b,c", ";,", false, false, {"a", "b", "c"}},
        {" a , b ", ",", true, false, {"a", "b"}},
        {",", ",", false, true, {"", ""}},
        {",", ",", false, false, {}},
        {"a\0b"s, "\0"s, false, false, {"a", "b"}},
        {"\xC3\xA9,\xC3\x89", ",", false, false, {"\xC3\xA9", "\xC3\x89"}},
    };
    for (const auto& c : cases) {
        // The old entry shows that Split replaces the content of the vector and does not append to
        // it.
        kvStringVector parts = {kvString("stale")};
        EXPECT_EQ(kvString(c.text).Split(c.delimiters, parts, c.trimEach, c.keepEmpty), c.expected.size()) << c.text;
        EXPECT_EQ(Texts(parts), c.expected) << c.text << " by \"" << c.delimiters << "\" trim " << c.trimEach
                                            << " keep " << c.keepEmpty;
    }
}

TEST(KvStringEdit, SplitRunsOfEqualNeighbours) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    // Runs are made of equal bytes, not characters, so the two A9 bytes go together and C3 stands
    // alone.
    const Case cases[] = {
        {"aaabcc", {"aaa", "b", "cc"}}, {"", {}}, {"a", {"a"}}, {"abab", {"a", "b", "a", "b"}},
        {"aab\0cc"s, {"aa", "b"}},      {"\xC3\xA9\xA9", {"\xC3", "\xA9\xA9"}},
    };
    for (const auto& c : cases) {
        kvStringVector runs = {kvString("stale")};
        EXPECT_EQ(kvString(c.text).SplitRuns(runs), c.expected.size()) << c.text;
        EXPECT_EQ(Texts(runs), c.expected) << c.text;
    }
}

// ---- Cutting and inserting ------------------------------------------------------------------------

TEST(KvStringEdit, CutRemovesAndReturnsTheRange) {
    struct Case {
        std::string text;
        std::size_t position, count;
        std::string removed, left;
    };
    // A count that reaches past the end is cut down to what is left. With position 2 and count
    // npos - 1 the sum of both would wrap around to 0, so this row fails if the range end is
    // computed by plain addition. A position equal to the length removes nothing.
    const Case cases[] = {
        {"abcde", 1, 2, "bc", "ade"},  {"abcde", 3, npos, "de", "abc"},   {"abcde", 3, 9, "de", "abc"},
        {"abcde", 2, npos - 1, "cde", "ab"}, {"abcde", 5, 1, "", "abcde"}, {"abcde", 0, 0, "", "abcde"},
        {"", 0, 1, "", ""},            {"a\0b"s, 1, 1, "\0"s, "ab"},
    };
    for (const auto& c : cases) {
        kvString text(c.text);
        EXPECT_EQ(text.Cut(c.position, c.count), c.removed) << c.text << " " << c.position << " " << c.count;
        EXPECT_EQ(text, c.left) << c.text << " " << c.position << " " << c.count;
    }
}

TEST(KvStringEdit, InsertTheOtherStringOrAPartOfIt) {
    struct Case {
        std::string text;
        std::size_t position;
        std::string other;
        std::size_t start, end;
        std::string expected;
    };
    // A start of npos takes the whole other string, whatever the end says. Otherwise the start is
    // included and the end is not: 1 and 2 take "y" from "xyz". An empty range, or a position past
    // the end, leaves the text as it was.
    const Case cases[] = {
        {"ab", 1, "xyz", npos, npos, "axyzb"}, {"ab", 1, "xyz", npos, 0, "axyzb"},
        {"ab", 1, "xyz", 1, 2, "ayb"},         {"ab", 1, "xyz", 1, npos, "ayzb"},
        {"ab", 1, "xyz", 1, 9, "ayzb"},        {"ab", 3, "xyz", npos, npos, "ab"},
        {"ab", 2, "xyz", npos, npos, "abxyz"}, {"ab", 0, "xyz", 2, 3, "zab"},
        {"ab", 1, "xyz", 3, npos, "ab"},       {"ab", 1, "xyz", 2, 2, "ab"},
        {"ab", 1, "xyz", 2, 1, "ab"},          {"ab", 1, "", npos, npos, "ab"},
        {"", 0, "xy", npos, npos, "xy"},
    };
    for (const auto& c : cases) {
        kvString text(c.text);
        EXPECT_EQ(text.Insert(c.position, c.other, c.start, c.end), c.expected.size()) << c.other;
        EXPECT_EQ(text, c.expected) << c.text << " at " << c.position << " " << c.other << " " << c.start << "-"
                                    << c.end;
    }
    // Source and target are one object, so the characters to insert must not be disturbed while
    // the target is shifted: "a" + "ab" + "b".
    kvString self("ab");
    EXPECT_EQ(self.Insert(1, self), 4u);
    EXPECT_EQ(self, "aabb") << "the string into itself";
}

// ---- Parts, characters and digits -----------------------------------------------------------------

TEST(KvStringEdit, LeftRightAndTheSubstringUnderThreeNames) {
    const kvString text("abc");
    EXPECT_EQ(text.Left(2), "ab");
    EXPECT_EQ(text.Left(9), "abc");
    EXPECT_EQ(text.Left(0), "");
    EXPECT_EQ(text.Right(2), "bc");
    EXPECT_EQ(text.Right(npos), "abc");
    EXPECT_EQ(kvString("").Right(1), "");
    using Member = kvString (kvString::*)(kvString::size_type, kvString::size_type) const;
    // One pointer type serves the three names, so they must keep the same signature. A position
    // equal to the length gives an empty string; one past it throws.
    for (Member sub : {&kvString::Mid, &kvString::Substr, &kvString::SubString}) {
        EXPECT_EQ((text.*sub)(1, npos), "bc");
        EXPECT_EQ((text.*sub)(1, 1), "b");
        EXPECT_EQ((text.*sub)(3, npos), "");
        EXPECT_THROW((void)(text.*sub)(4, npos), std::out_of_range);
    }
}

TEST(KvStringEdit, GetAtAndGetDigits) {
    const kvString text("abc");
    EXPECT_EQ(text.GetAt(1), 'b');
    EXPECT_EQ(text.GetAt(3), '\0') << "the terminating zero";
    EXPECT_EQ(text.GetAt(99), '\0') << "nothing is read past the end";

    struct Case {
        std::string text;
        std::size_t start;
        std::string stops, expected;
    };
    // The scan begins at the given index, skips what is not an ASCII digit and ends at the first
    // stop character: "12-34;56" from 0 gives 12, passes over the dash, adds 34 and ends at the
    // semicolon. From index 3 only 34 is left.
    const Case cases[] = {
        {"12-34;56", 0, ";", "1234"}, {"12-34;56", 3, ";", "34"}, {"12-34;56", 8, ";", ""},
        {"12-34;56", 0, "", "123456"}, {"", 0, ";", ""},          {"a1\xD9\xA3" "2", 0, "", "12"},
        {";12", 0, ";", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kvString(c.text).GetDigits(c.start, c.stops), c.expected) << c.text;
}

TEST(KvStringEdit, ReverseAndFill) {
    struct ReverseCase {
        std::string text, expected;
    };
    // Bytes are reversed, not characters, so a two-byte UTF-8 character comes out with its bytes
    // swapped. What follows the first zero byte stays in place.
    const ReverseCase reversals[] = {
        {"abc", "cba"}, {"a", "a"}, {"ab\0cd"s, "ba\0cd"s}, {"\xC3\xA9", "\xA9\xC3"},
    };
    for (const auto& c : reversals) {
        kvString text(c.text);
        EXPECT_EQ(text.Reverse(), text.c_str());
        EXPECT_EQ(text, c.expected);
    }
    kvString empty;
    EXPECT_EQ(empty.Reverse(), nullptr);

    struct FillCase {
        std::string text;
        std::size_t first, last;
        std::string expected;
    };
    // Both ends are included, so 1 to 2 changes two characters. npos means the start as the first
    // index and the end as the last. A last index past the end is cut down; a first index at the
    // length or after the last one changes nothing.
    const FillCase fills[] = {
        {"abcd", 1, 2, "axxd"}, {"abcd", npos, npos, "xxxx"}, {"abcd", 2, 9, "abxx"}, {"abcd", 4, 9, "abcd"},
        {"abcd", 2, 1, "abcd"}, {"abcd", 3, 3, "abcx"},       {"", npos, npos, ""},   {"abcd", npos, 0, "xbcd"},
    };
    for (const auto& c : fills) {
        kvString text(c.text);
        EXPECT_EQ(&text.Fill('x', c.first, c.last), &text);
        EXPECT_EQ(text, c.expected) << c.text << " " << c.first << "-" << c.last;
    }
}

// ---- Emptying and wiping --------------------------------------------------------------------------

TEST(KvStringEdit, WipeZeroesEveryCharacterAndClearWithWipeLeavesZerosBehind) {
    kvString secret("a secret pass phrase, longer than the short-string buffer");
    const std::size_t length = secret.size();
    EXPECT_EQ(&secret.Wipe(), &secret);
    EXPECT_EQ(secret, std::string(length, '\0')) << "the length stays";

    kvString cleared("another secret pass phrase of some length");
    const std::size_t oldLength = cleared.size();
    const char* storage = cleared.data();
    EXPECT_EQ(&cleared.Clear(true), &cleared);
    EXPECT_TRUE(cleared.empty());
    // The loop below reads beyond the new size of 0, which tells something only while the old
    // buffer is in use and has room for the old length, so both are asserted first.
    ASSERT_EQ(cleared.data(), storage) << "clear keeps the buffer";
    ASSERT_GE(cleared.capacity(), oldLength);
    // Byte 0 would be zero after a plain clear too, as the terminator; the bytes after it show the
    // wipe.
    for (std::size_t i = 0; i < oldLength; ++i) EXPECT_EQ(storage[i], '\0') << "byte " << i;

    // Only the emptiness is checked for the call without an argument, not the bytes left behind.
    kvString kept("plain text");
    EXPECT_TRUE(kept.Clear().empty());
}

}  // namespace
