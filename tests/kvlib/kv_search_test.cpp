/*
 * Checks the searching, replacing and comparing calls of kvString, mostly with tables in which
 * each row holds a text, the options and the expected result. Short rows pin the edge cases: empty
 * texts, overlapping matches, zero bytes inside a text and bytes of 0x80 and above. Long
 * pseudo-random texts are then searched and replaced, and the results compared with those of the
 * simple search in plain_search. Texts with zero bytes are written with the s suffix, since a
 * plain literal would be cut at the first zero on its way into a std::string. The tests share no
 * changing state, so their order does not matter.
 */
#include "kvlib/kv_string.h"

#include "kvlib/kv_string_constants.h"
#include "tests/support/plain_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// In the tables npos stands both for "not found" and for "no limit" or "no start given", depending
// on the column.
constexpr auto npos = kvString::npos;

// ---- A plain reference for the text searches --------------------------------------------------------

// A fixed pseudo-random text over a small alphabet, so that matches are frequent and overlap.
std::string PseudoRandomText(std::size_t length, const std::string& alphabet, std::uint32_t seed) {
    std::string text(length, ' ');
    for (auto& c : text) {
        // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same text on
        // every platform and a failure can be repeated.
        seed = seed * 1664525u + 1013904223u;
        // The upper half of the seed is used because the low bits of such a generator repeat after
        // short cycles. From seed 0 the first step gives 1013904223; shifted by 16 that is 15470,
        // and modulo the 4 letters of "aAbB" it is 2, the letter b. The alphabet must not be
        // empty.
        c = alphabet[(seed >> 16) % alphabet.size()];
    }
    return text;
}

// ---- Find and FindInText --------------------------------------------------------------------------

struct FindCase {
    std::string text;
    std::string pattern;
    bool caseSensitive;
    // Counted from 1; occurrence 0 finds nothing, even when the pattern is there.
    std::size_t occurrence;
    // Counts the occurrences from the end of the text. A start position stays the lower bound: in
    // "abcabc" from 3 the first "bc" backward is at 4, and there is no second, because the one at
    // 1 lies before the start.
    bool reverse;
    std::size_t start;  // npos: the form without a start position
    std::size_t expected;
};

TEST(KvStringSearch, FindTheNthOccurrenceForwardAndBackwardWithAndWithoutCase) {
    // Matches do not overlap, and the direction decides which ones count. In "aaa" the pattern
    // "aa" is found at 0 going forward and at 1 going backward; either way a single "a" is left
    // over, so there is no second occurrence.
    const FindCase cases[] = {
        {"abcabc", "bc", true, 1, false, npos, 1},
        {"abcabc", "bc", true, 2, false, npos, 4},
        {"abcabc", "bc", true, 3, false, npos, npos},
        {"abcabc", "bc", true, 1, true, npos, 4},
        {"abcabc", "bc", true, 2, true, npos, 1},
        {"abcabc", "bc", true, 3, true, npos, npos},
        // Non-overlapping from the front, and from the end in reverse.
        {"aaaa", "aa", true, 2, false, npos, 2},
        {"aaaa", "aa", true, 3, false, npos, npos},
        {"aaa", "aa", true, 1, false, npos, 0},
        {"aaa", "aa", true, 2, false, npos, npos},
        {"aaa", "aa", true, 1, true, npos, 1},
        {"aaa", "aa", true, 2, true, npos, npos},
        {"aaaa", "aa", true, 2, true, npos, 0},
        // With a start position; the result counts from the string's start.
        {"abcabc", "bc", true, 1, false, 3, 4},
        {"abcabc", "bc", true, 1, false, 6, npos},
        {"abcabc", "bc", true, 1, false, 99, npos},
        {"abcabc", "bc", true, 2, false, 1, 4},
        {"abcabc", "bc", true, 1, true, 3, 4},
        {"abcabc", "bc", true, 2, true, 3, npos},
        // Case.
        {"abcabc", "BC", false, 1, false, npos, 1},
        {"abcabc", "BC", true, 1, false, npos, npos},
        {"xAbCxabc", "ABC", false, 1, true, npos, 5},
        {"xAbCxabc", "ABC", false, 2, true, npos, 1},
        {"xAbCxabc", "aBc", false, 2, false, npos, 5},
        // One-character patterns count characters.
        {"banana", "a", true, 3, false, npos, 5},
        {"banana", "a", true, 1, true, npos, 5},
        {"banana", "a", true, 3, true, npos, 1},
        {"banana", "A", false, 2, false, npos, 3},
        {"bAnana", "a", false, 1, true, npos, 5},
        {"bAnana", "a", true, 1, false, npos, 3},
        {"b1n", "1", false, 1, false, npos, 1},
        // Nothing to find.
        {"abc", "", true, 1, false, npos, npos},
        {"", "a", true, 1, false, npos, npos},
        {"ab", "abc", true, 1, false, npos, npos},
        {"abc", "abc", true, 0, false, npos, npos},
        {"abc", "abc", true, 1, true, npos, 0},
        // Zero bytes inside the text: the search goes on behind them, and no match spans one.
        {"ab\0abc\0bc"s, "bc", true, 1, false, npos, 4},
        {"ab\0abc\0bc"s, "bc", true, 2, false, npos, 7},
        {"ab\0abc\0bc"s, "bc", true, 1, true, npos, 7},
        {"ab\0abc\0bc"s, "BC", false, 2, true, npos, 4},
        {"ab\0abc\0bc"s, "b", true, 3, false, npos, 7},
        {"ab\0abc\0bc"s, "\0"s, true, 2, false, npos, 6},
        {"a\0b"s, "ab", true, 1, false, npos, npos},
        {"a\0b"s, "a\0b"s, true, 1, false, npos, 0},
        // Bytes of 0x80 and above have no case: E-acute in UTF-8 does not match its capital.
        {"\xC3\xA9", "\xC3\x89", false, 1, false, npos, npos},
        {"x\xC3\xA9", "\xC3\xA9", false, 1, false, npos, 1},
        {"x\xC3\xA9", "\xA9", false, 1, true, npos, 2},
        {"\xE1\xC1", "\xC1", false, 1, false, npos, 1},
    };
    for (const auto& c : cases) {
        // Built from a std::string, which carries its length, so the text keeps the zero bytes
        // inside it.
        const kvString text(c.text);
        const std::size_t found = c.start == npos
                                      ? text.Find(c.pattern, c.caseSensitive, c.occurrence, c.reverse)
                                      : text.Find(c.start, c.pattern, c.caseSensitive, c.occurrence, c.reverse);
        EXPECT_EQ(found, c.expected) << "text \"" << c.text << "\" pattern \"" << c.pattern << "\" case "
                                     << c.caseSensitive << " occurrence " << c.occurrence << " reverse " << c.reverse
                                     << " start " << c.start;
    }
}

TEST(KvStringSearch, FindInTextSearchesOnlyTheGivenLengthAndRefusesANullText) {
    // The length is passed separately, and a match must fit into it whole. With 4 only "abca" is
    // searched, so the "bc" at 4 is out of reach and the last match backward is the one at 1.
    const char text[] = "abcabc";
    EXPECT_EQ(kvString::FindInText(text, 4, "bc", true, 2, false), npos);
    EXPECT_EQ(kvString::FindInText(text, 6, "bc", true, 2, false), 4u);
    EXPECT_EQ(kvString::FindInText(text, 4, "bc", true, 1, true), 1u);
    EXPECT_EQ(kvString::FindInText(nullptr, 6, "bc", true, 1, false), npos);
    EXPECT_EQ(kvString::FindInText(text, 0, "a", true, 1, false), npos);
}

// Long texts where the searches' skip tables matter, against the plain reference.
TEST(KvStringSearch, EveryOccurrenceMatchesAPlainReferenceOnLongTexts) {
    // The alphabet has six characters, one of them the zero byte, and mixes both cases of a and b,
    // so searches with and without case give different results.
    const std::string text = PseudoRandomText(5000, "aAbB\0c"s, 7);
    // From one character up to six, with patterns such as "aaaa" and "abab" that overlap
    // themselves, and one that begins with a zero byte.
    const std::string patterns[] = {"a", "B", "ab", "aA", "AbA", "abab", "bAcA", "aaaa", "cBaAbc", "\0a"s};
    for (const auto& pattern : patterns) {
        for (bool caseSensitive : {true, false}) {
            for (bool reverse : {false, true}) {
                // For a reverse search the list runs from the last match to the first, the order
                // in which rising occurrence numbers return them.
                const auto expected = plain_search::Matches(text, pattern, caseSensitive, reverse);
                std::vector<std::size_t> found;
                // Asks for occurrence 1, 2, 3 and so on until Find reports none, which collects
                // the whole list through the single-result call.
                for (std::size_t n = 1;; ++n) {
                    const std::size_t at = kvString(text).Find(pattern, caseSensitive, n, reverse);
                    if (at == npos) break;
                    found.push_back(at);
                    // Ends the loop if Find never answers npos. One match too many is let through,
                    // so that the comparison below can show it.
                    ASSERT_LE(n, expected.size() + 1);
                }
                EXPECT_EQ(found, expected)
                    << "pattern \"" << pattern << "\" case " << caseSensitive << " reverse " << reverse;
                // FindAll and Count are called without a direction, so they are compared with the
                // forward list only.
                if (!reverse) {
                    std::vector<int> all;
                    EXPECT_EQ(kvString(text).FindAll(pattern, all, caseSensitive), expected.size());
                    // FindAll delivers int positions; they are widened to compare them with the
                    // reference.
                    EXPECT_EQ(std::vector<std::size_t>(all.begin(), all.end()), expected);
                    EXPECT_EQ(kvString(text).Count(pattern, caseSensitive), expected.size());
                }
            }
        }
    }
}

// ---- FindAll and Count ----------------------------------------------------------------------------

TEST(KvStringSearch, FindAllAppendsEveryPositionFirstToLast) {
    struct Case {
        std::string text, pattern;
        bool caseSensitive;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"abcabc", "bc", true, {99, 1, 4}}, {"aaaa", "aa", true, {99, 0, 2}}, {"aXax", "x", false, {99, 1, 3}},
        {"a\0a"s, "a", true, {99, 0, 2}},   {"abc", "", true, {99}},          {"", "a", true, {99}},
    };
    for (const auto& c : cases) {
        // The 99 is there beforehand to show that FindAll adds to the vector and does not clear
        // it. That is why the expected return value is one less than the expected size.
        std::vector<int> positions = {99};
        EXPECT_EQ(kvString(c.text).FindAll(c.pattern, positions, c.caseSensitive), c.expected.size() - 1) << c.text;
        EXPECT_EQ(positions, c.expected) << c.text << " / " << c.pattern;
    }
}

TEST(KvStringSearch, CountStopsAtTheMaximumAndGivesTheFirstPosition) {
    struct Case {
        std::string text, pattern;
        bool caseSensitive;
        std::size_t maximum;
        std::size_t expected;
        // A position of 0 is a real result, as in "aaaa", so a negative number marks the variable
        // as untouched. That is the case when nothing is found and also when the maximum is 0.
        int first;  // -7: left as it was
    };
    const Case cases[] = {
        {"banana", "a", true, 2, 2, 1},          {"banana", "a", true, npos, 3, 1}, {"banana", "an", true, npos, 2, 1},
        {"bAnAna", "a", false, npos, 3, 1},      {"bAnAna", "a", true, npos, 1, 5}, {"banana", "x", true, npos, 0, -7},
        {"banana", "a", true, 0, 0, -7},         {"", "a", true, npos, 0, -7},      {"aaaa", "aa", true, npos, 2, 0},
        {"x\0yx\0y"s, "\0y"s, true, npos, 2, 1},
    };
    for (const auto& c : cases) {
        int first = -7;
        EXPECT_EQ(kvString(c.text).Count(c.pattern, c.caseSensitive, c.maximum, &first), c.expected) << c.text;
        EXPECT_EQ(first, c.first) << c.text << " / " << c.pattern;
    }
    EXPECT_EQ(kvString("banana").Count("a"), 3u) << "without a pointer for the first position";
}

// ---- Replacement ----------------------------------------------------------------------------------

TEST(KvStringSearch, ReplaceTextsFirstToLastUpToTheMaximum) {
    struct Case {
        std::string text, pattern, replacement;
        bool caseSensitive;
        std::size_t maximum;
        std::string expected;
        std::size_t count;
    };
    // Replaced text is not searched again: "ab" to "abab" is one replacement and does not go on
    // forever. With a maximum of 2, "ababab" becomes "xxab". A replacement equal to the pattern
    // counts as 0, but when case is ignored "aAb" with a to A counts 2, although the second letter
    // was A already.
    const Case cases[] = {
        {"aaa", "a", "a", true, npos, "aaa", 0},
        {"abab", "ab", "ab", true, npos, "abab", 0},
        {"ababab", "ab", "x", true, 2, "xxab", 2},
        {"aa", "a", "bb", true, npos, "bbbb", 2},
        {"aaa", "aa", "b", true, npos, "ba", 1},
        {"xabcyabc", "abc", "", true, npos, "xy", 2},
        {"xabcyabc", "abc", "12345", true, npos, "x12345y12345", 2},
        {"aBabAB", "AB", "x", false, npos, "xxx", 3},
        {"aBabAB", "AB", "x", true, npos, "aBabx", 1},
        {"abc", "", "x", true, npos, "abc", 0},
        {"", "a", "x", true, npos, "", 0},
        {"abc", "x", "yy", true, npos, "abc", 0},
        {"abab", "ab", "cd", true, 0, "abab", 0},
        {"ab", "ab", "abab", true, npos, "abab", 1},
        {"a\0b\0"s, "\0"s, "--", true, npos, "a--b--", 2},
        {"a\0bc\0bc"s, "bc", "X", true, npos, "a\0X\0X"s, 2},
        {"\xC3\xA9\xC3\x89", "\xC3\xA9", "e", false, npos, "e\xC3\x89", 1},
        // Both one character: the character form.
        {"aAb", "a", "A", false, npos, "AAb", 2},
        {"banana", "a", "o", true, 2, "bonona", 2},
    };
    for (const auto& c : cases) {
        // Replace changes the object in place, so each row works on its own copy and c.text stays
        // fresh for ReplaceCopy below.
        kvString text(c.text);
        EXPECT_EQ(text.Replace(c.pattern, c.replacement, c.caseSensitive, c.maximum), c.count)
            << c.text << " / " << c.pattern;
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.pattern;
        EXPECT_EQ(kvString::ReplaceCopy(c.text, c.pattern, c.replacement, c.caseSensitive, c.maximum), c.expected);
    }
}

TEST(KvStringSearch, ReplaceCharactersUpToTheMaximum) {
    struct Case {
        std::string text;
        char character, replacement;
        bool caseSensitive;
        std::size_t maximum;
        std::string expected;
        std::size_t count;
    };
    // The character form works on single bytes. Replacing 0xA9 in a two-byte UTF-8 letter leaves
    // its first byte 0xC3 standing, and 0x89 does not match 0xA9 even with case ignored.
    const Case cases[] = {
        {"banana", 'a', 'b', true, npos, "bbnbnb", 3},
        {"banana", 'a', 'b', true, 1, "bbnana", 1},
        {"banana", 'a', 'a', true, npos, "banana", 0},
        {"aAa", 'A', 'x', false, npos, "xxx", 3},
        {"aAa", 'A', 'x', true, npos, "axa", 1},
        {"a\0a"s, '\0', '-', true, npos, "a-a", 1},
        {"", 'a', 'b', true, npos, "", 0},
        {"\xC3\xA9", '\xA9', 'e', false, npos,
         "\xC3"
         "e",
         1},
        {"\xC3\xA9", '\x89', 'e', false, npos, "\xC3\xA9", 0},
    };
    for (const auto& c : cases) {
        kvString text(c.text);
        EXPECT_EQ(text.Replace(c.character, c.replacement, c.caseSensitive, c.maximum), c.count) << c.text;
        EXPECT_EQ(text, c.expected) << c.text;
        EXPECT_EQ(kvString::ReplaceCopy(c.text, c.character, c.replacement, c.caseSensitive, c.maximum), c.expected);
    }
}

TEST(KvStringSearch, ReplaceTakesThePatternOrReplacementFromTheStringItself) {
    kvString text("abc");
    // The pattern is the very string being changed, so Replace must not go on reading it after the
    // first change to the text.
    EXPECT_EQ(text.Replace(text, "xy"), 1u);
    EXPECT_EQ(text, "xy");
    kvString grow("ab");
    // Here the replacement is the string itself. Its old value "ab" has to be inserted: "a"
    // followed by "ab" gives "aab".
    EXPECT_EQ(grow.Replace("b", grow), 1u);
    EXPECT_EQ(grow, "aab");
    const kvString source("abab");
    EXPECT_EQ(kvString::ReplaceCopy(source, "b", "cc"), "accacc");
    EXPECT_EQ(source, "abab") << "the source stays as it was";
}

TEST(KvStringSearch, ReplaceOnALongTextMatchesAPlainReference) {
    const std::string text = PseudoRandomText(20000, "aAbB", 11);
    for (bool caseSensitive : {true, false}) {
        // The four pairs make the text longer, remove the match, make it shorter, and insert
        // something that contains the pattern when case is ignored.
        for (const auto& [pattern, replacement] :
             {std::pair<std::string, std::string>{"ab", "xyz"}, {"aBa", ""}, {"bb", "c"}, {"AbAb", "-ABAB-"}}) {
            const auto positions = plain_search::Matches(text, pattern, caseSensitive, false);
            std::string expected;
            std::size_t copied = 0;
            for (std::size_t at : positions) {
                // Copies the stretch between the previous match and this one, then the
                // replacement. With "ab" to "xyz", "babBab" has matches at 1 and 4 and grows as
                // "b", "xyz", "B", "xyz".
                expected.append(text, copied, at - copied).append(replacement);
                copied = at + pattern.size();
            }
            // Adds the rest behind the last match, or the whole text when there was none.
            expected.append(text, copied);
            kvString replaced(text);
            EXPECT_EQ(replaced.Replace(pattern, replacement, caseSensitive), positions.size()) << pattern;
            EXPECT_EQ(replaced, expected) << pattern << " case " << caseSensitive;
        }
    }
}

// ---- Set and class searches -----------------------------------------------------------------------

TEST(KvStringSearch, FindFirstOfAndNotOfASet) {
    struct Case {
        std::string text, set;
        // Forward, the search runs from here to the end. In reverse it runs from here down to 0,
        // and a start past the end counts as the last character: in "abcabc" 99 finds the a at 3,
        // while 2 finds the one at 0. This differs from Find, where the start is the lower bound
        // in both directions.
        std::size_t start;
        // With notOf the result is the first character outside the set. Ignoring case applies
        // there too: for the set "a", "aAb" gives 2.
        bool caseSensitive, reverse, notOf;
        std::size_t expected;
    };
    // A set is a collection of bytes, not of letters: the UTF-8 capital E-acute matches the small
    // one at 1 because both begin with 0xC3. An empty set matches nothing.
    const Case cases[] = {
        {"  x", kvStrWhiteSpace, 0, true, false, true, 2},
        {"\t\r\n\v\f x", kvStrWhiteSpace, 0, true, false, true, 6},
        {"abc", "c", 0, true, false, false, 2},
        {"abc", "c", npos, true, true, false, 2},
        {"abc", "c", 1, true, true, false, npos},
        {"abc", "c", 3, true, false, false, npos},
        {"abcabc", "a", npos, true, true, false, 3},
        {"abcabc", "a", 99, true, true, false, 3},
        {"abcabc", "a", 2, true, true, false, 0},
        {"abcabc", "ca", 2, true, false, false, 2},
        {"abc", "C", 0, false, false, false, 2},
        {"ABC", "c", 0, false, false, false, 2},
        {"abc", "C", 0, true, false, false, npos},
        {"abc", "", 0, true, false, false, npos},
        {"", "a", 0, true, false, false, npos},
        {"aab", "a", 0, true, false, true, 2},
        {"baa", "a", npos, true, true, true, 0},
        {"aAb", "a", 0, false, false, true, 2},
        {"aaa", "a", 0, true, false, true, npos},
        {"a\0b"s, "\0"s, 0, true, false, false, 1},
        {"a\xC3\xA9", "\xC3\x89", 0, false, false, false, 1},
        {"a\xC3\xA9", "\xC3", 0, false, false, true, 0},
    };
    for (const auto& c : cases) {
        const kvString text(c.text);
        const std::size_t found = c.notOf ? text.FindFirstNotOf(c.set, c.start, c.caseSensitive, c.reverse)
                                          : text.FindFirstOf(c.set, c.start, c.caseSensitive, c.reverse);
        EXPECT_EQ(found, c.expected) << "text \"" << c.text << "\" set \"" << c.set << "\" start " << c.start
                                     << " reverse " << c.reverse << " not " << c.notOf;
    }
}

TEST(KvStringSearch, FindCharactersOfAClassInTheCLocale) {
    struct Case {
        std::string text;
        // The bits can be combined, and a character needs only one of the classes: 0x02 | 0x08
        // finds the 1 in "a1 B" before it comes to the B.
        unsigned mask;
        // In reverse only npos means "from the end". A start equal to the length finds nothing, as
        // the row with "12ab" and 4 shows, whereas the set search above falls back to the last
        // character.
        std::size_t start;
        bool reverse, notOf;
        std::size_t expected;
    };
    // The mask 0x7F joins all the bits used in the other rows, and bytes of 0x80 and above still
    // do not match it. The opposite search therefore stops at them: in "ab" followed by 0xC3 it
    // returns 2.
    const Case cases[] = {
        {"ab12", 0x02, 0, false, false, 2},
        {"12ab", 0x02, npos, true, false, 1},
        {"12ab", 0x02, 2, true, false, 1},
        {"12ab", 0x02, 4, true, false, npos},
        {"ab12", 0x02, 4, false, false, npos},
        {"", 0x02, npos, true, false, npos},
        {"a\vb", 0x01, 0, false, false, 1},
        {"xyzF", 0x04, 0, false, false, 3},
        {"abC", 0x08, 0, false, false, 2},
        {"ABc", 0x10, 0, false, false, 2},
        {"a\x7F", 0x20, 0, false, false, 1},
        {"\x01\x80 ", 0x40, 0, false, false, 2},
        {"a1 B", 0x02 | 0x08, 0, false, false, 1},
        // Bytes of 0x80 and above belong to no class.
        {"\xC3\xA9"
         "a",
         0x10, 0, false, false, 2},
        {"\xC3\xA9"
         "a",
         0x7F, 0, false, false, 2},
        {"ab\xC3", 0x7F, 0, false, true, 2},
        {"\xC3"
         "ab",
         0x7F, npos, true, true, 0},
        {"  x ", 0x01, 0, false, true, 2},
        {"  x ", 0x01, npos, true, true, 2},
        {"aaa", 0x10, 0, false, true, npos},
    };
    for (const auto& c : cases) {
        const kvString text(c.text);
        const std::size_t found = c.notOf ? text.FindCharNotOfClass(c.mask, c.start, c.reverse)
                                          : text.FindCharOfClass(c.mask, c.start, c.reverse);
        EXPECT_EQ(found, c.expected) << "text \"" << c.text << "\" mask " << c.mask << " start " << c.start
                                     << " reverse " << c.reverse << " not " << c.notOf;
    }
}

TEST(KvStringSearch, IStrFindsTheFirstCaseInsensitiveMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        long expected;  // offset into text, -1 for none
    };
    // An empty pattern matches at the start, even in an empty text, while Find reports npos for
    // it. "aab" with "AB" needs a fresh try at 1 after the attempt at 0 fails on its second
    // letter.
    const Case cases[] = {
        {"Hello World", "WORLD", 6},
        {"abc", "", 0},
        {"abc", "abcd", -1},
        {"ab", "B", 1},
        {"aab", "AB", 1},
        {"", "", 0},
        {"", "a", -1},
        {"\xC3\xA9", "\xC3\x89", -1},
        {"x\xC3\xA9", "\xC3\xA9", 1},
        {"abab", "bab", 1},
    };
    for (const auto& c : cases) {
        const char* found = kvStrIStr(c.text, c.pattern);
        // The null check comes first, since only a pointer into the text may be subtracted from
        // it.
        EXPECT_EQ(found == nullptr ? -1 : found - c.text, c.expected) << c.text << " / " << c.pattern;
    }
    EXPECT_EQ(kvStrIStr(nullptr, "a"), nullptr);
    EXPECT_EQ(kvStrIStr("a", nullptr), nullptr);
}

// ---- Prefixes, suffixes and ends ------------------------------------------------------------------

TEST(KvStringSearch, StartsWithAndEndsWith) {
    struct Case {
        std::string text, part;
        // With skip, white space is passed over at the end being tested: leading for StartsWith,
        // trailing for EndsWith. "abc \r\n" ends with "bc" only when skip is set.
        bool caseSensitive, skip, starts, ends;
    };
    // An empty part matches only an empty text; "abc" neither starts nor ends with it. The byte
    // 0x01 is not white space, so skipping does not get past it.
    const Case cases[] = {
        {"abc", "", true, false, false, false},
        {"", "", true, false, true, true},
        {"", "a", true, false, false, false},
        {"abc", "AB", false, false, true, false},
        {"abc", "AB", true, false, false, false},
        {"abc", "BC", false, false, false, true},
        {"abc", "abc", true, false, true, true},
        {"ab", "abc", true, false, false, false},
        {" abc", "abc", true, true, true, true},
        {" abc", "abc", true, false, false, true},
        {"abc \r\n", "bc", true, true, false, true},
        {"abc \r\n", "bc", true, false, false, false},
        {"\t\n\v\f\r abc", "ABC", false, true, true, true},
        {"  a", "ab", true, true, false, false},
        {"\x01"
         "abc",
         "abc", true, true, false, true},
        {"\xC3\xA9"
         "a",
         "\xC3\x89", false, false, false, false},
    };
    for (const auto& c : cases) {
        const kvString text(c.text);
        EXPECT_EQ(text.StartsWith(c.part, c.caseSensitive, c.skip), c.starts) << c.text << " / " << c.part;
        EXPECT_EQ(text.EndsWith(c.part, c.caseSensitive, c.skip), c.ends) << c.text << " / " << c.part;
    }
}

TEST(KvStringSearch, EnclosedByTellsWhichEndsBelongToTheSet) {
    struct Case {
        std::string text, set;
        // Both numbers are bit sets: 1 for the front and 2 for the back. The first says which ends
        // to test, the second which of them belong to the set, so "(a)" asked with 2 answers 2.
        int ends, expected;
    };
    // A single character is both the front and the back, so "x" gives 3. An empty text or an empty
    // set gives 0, and so does asking for no end at all.
    const Case cases[] = {
        {"(a)", "()", 3, 3}, {"(a", "()", 3, 1}, {"a)", "()", 3, 2}, {"(a)", "()", 1, 1}, {"(a)", "()", 2, 2},
        {"a", "()", 3, 0},   {"", "()", 3, 0},   {"x", "x", 3, 3},   {"(a)", "", 3, 0},   {"\"a\"", "\"", 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(kvString(c.text).EnclosedBy(c.set, c.ends), c.expected) << c.text;
    EXPECT_EQ(kvString("[a]").EnclosedBy("[]"), 3) << "both ends by default";
}

// ---- Comparison -----------------------------------------------------------------------------------

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

TEST(KvStringSearch, CompareWithItsOptions) {
    struct Case {
        std::string a, b;
        // With shorter, only as many characters are compared as the shorter text has, so "abc"
        // equals "ab". With trim, trailing white space is ignored but leading white space is not:
        // " abc" stays below "abc", as a space sorts before a.
        bool caseSensitive, shorter, trim;
        int expected;  // the sign
    };
    // Comparison ends at a zero byte, unlike the searches, so the texts that differ only behind it
    // are equal. Bytes compare as unsigned: 0xC3 is above "a". The last row fixes how case is
    // ignored: "[" is 0x5B, below "a" (0x61) but above "A" (0x41), so letters have to be folded to
    // lower case for the result to be negative.
    const Case cases[] = {
        {"abc", "ab", true, false, false, 1},
        {"abc", "ab", true, true, false, 0},
        {"ab", "abc", true, false, false, -1},
        {"abc", "abd", true, true, false, -1},
        {"", "x", true, false, false, -1},
        {"x", "", true, false, false, 1},
        {"", "", true, false, false, 0},
        {"abc", "ABC", false, false, false, 0},
        {"abc", "ABD", false, false, false, -1},
        {"abc", "ABC", true, false, false, 1},
        {"ABCD", "abc", false, true, false, 0},
        {"abc  \t", "abc", true, false, true, 0},
        {"abc  \t", "abc", true, false, false, 1},
        {" abc", "abc", true, false, true, -1},
        {"   ", "", true, false, true, 0},
        {"   ", "", true, false, false, 1},
        {"ab\0x"s, "ab\0y"s, true, false, false, 0},
        {"\xC3", "a", true, false, false, 1},
        {"\xC3\xA9", "\xC3\x89", false, false, false, 1},
        {"[", "a", false, false, false, -1},
    };
    for (const auto& c : cases) {
        // Only the sign is compared, so the size of the result is left open. Compare and CompareTo
        // must agree on each row.
        EXPECT_EQ(Sign(kvString(c.a).Compare(c.b, c.caseSensitive, c.shorter, c.trim)), c.expected)
            << c.a << " / " << c.b;
        EXPECT_EQ(Sign(kvString(c.a).CompareTo(c.b, c.caseSensitive, c.shorter, c.trim)), c.expected)
            << c.a << " / " << c.b;
    }
    EXPECT_EQ(kvString("").Compare("x"), -1);
}

// ---- Numbers and blank texts ----------------------------------------------------------------------

TEST(KvStringSearch, IsNumericAndIsEmpty) {
    struct NumericCase {
        std::string text;
        // digitsOnly allows nothing but digits: the sign in "-12" and the point in "12.5" are both
        // refused.
        bool digitsOnly, expected;
    };
    // Without digitsOnly the form is leading spaces, one optional sign, then digits with at most
    // one point among or beside them. At least one digit is needed, so "-" and "." fail. A leading
    // tab is not skipped, and nothing may follow the number, not even a space.
    const NumericCase numeric[] = {
        {"-.5", false, true},  {"+3", false, true},   {"5.", false, true},   {"  12.5", false, true},
        {"125", true, true},   {"5-", false, false},  {"1e5", false, false}, {"1.2.3", false, false},
        {"3 ", false, false},  {"-", false, false},   {"12.5", true, false}, {"", false, false},
        {"", true, false},     {"   ", false, false}, {".", false, false},   {"+-3", false, false},
        {".5-", false, false}, {"\t5", false, false}, {"-12", true, false},  {"\xD9\xA3", false, false},
    };
    for (const auto& c : numeric) EXPECT_EQ(kvString(c.text).IsNumeric(c.digitsOnly), c.expected) << c.text;

    struct EmptyCase {
        std::string text;
        // When this is false, only a text of length zero counts as empty.
        bool whiteSpaceIsEmpty, expected;
    };
    // The no-break space, 0xC2 0xA0 in UTF-8, does not count as white space, and neither does the
    // control byte 0x01.
    const EmptyCase blank[] = {
        {"", false, true},     {"", true, true},   {" \t\r\n\v\f", true, true}, {" \t", false, false},
        {"\x01", true, false}, {"a", true, false}, {"\xC2\xA0", true, false},
    };
    for (const auto& c : blank) EXPECT_EQ(kvString(c.text).IsEmpty(c.whiteSpaceIsEmpty), c.expected) << c.text;
}

}  // namespace
