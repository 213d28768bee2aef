/*
 * Checks the conversions between UTF-8 and wide text that two buffer classes do in their
 * constructors, by comparing the text and length each leaves behind. Tables cover valid, malformed
 * and counted input in both directions. Separate tests cover null, unterminated text, a round trip
 * through both classes and the appending of wide text to a string. The length excludes the closing
 * zero, so text holding zeros is compared by length and not as a C string.
 */
#include "kvlib/kv_buffers.h"
#include "kvlib/kv_string.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// As a count this means "up to the terminating zero": "a\0b" gives one character with it and three
// with a count of 3.
constexpr std::size_t kAll = std::string::npos;
constexpr wchar_t kBad = 0xFFFD;

// Copies by length, so zeros inside the text survive the comparison.
std::vector<wchar_t> Wide(const kvWideBuffer& buffer) {
    return std::vector<wchar_t>(buffer.m_Buffer.get(), buffer.m_Buffer.get() + buffer.m_Length);
}

static_assert(!std::is_copy_constructible_v<kvWideBuffer> && !std::is_copy_assignable_v<kvWideBuffer>);
static_assert(!std::is_copy_constructible_v<kvNarrowBuffer> && !std::is_copy_assignable_v<kvNarrowBuffer>);
static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 here");

struct WidenCase {
    const char* name;
    std::string bytes;
    std::size_t count;
    std::vector<wchar_t> expected;
};

TEST(KvWideBuffer, DecodesUtf8AndEachByteOfAnInvalidSequenceBecomesTheReplacementCharacter) {
    // Each rejected byte yields its own replacement: the over-long C0 AF would decode to 0x2F, a
    // slash, but must give two U+FFFD. The literal before "A" is split because A is a hex digit
    // and would otherwise join the escape.
    const WidenCase cases[] = {
        {"ascii", "Az", kAll, {L'A', L'z'}},
        {"a lone Latin-1 byte is no UTF-8", "A\xE9", kAll, {L'A', kBad}},
        {"two-byte e acute", "A\xC3\xA9", kAll, {L'A', 0xE9}},
        {"three-byte euro sign", "\xE2\x82\xAC", kAll, {0x20AC}},
        {"four-byte emoji", "\xF0\x9F\x98\x80", kAll, {0x1F600}},
        {"a sequence cut short by the end", "\xE2\x82", kAll, {kBad, kBad}},
        {"a sequence broken by an ascii byte",
         "\xE2\x82"
         "A",
         kAll,
         {kBad, kBad, L'A'}},
        {"a stray continuation byte", "\x80x", kAll, {kBad, L'x'}},
        {"an over-long slash", "\xC0\xAF", kAll, {kBad, kBad}},
        {"an over-long three-byte form", "\xE0\x80\xAF", kAll, {kBad, kBad, kBad}},
        {"a surrogate", "\xED\xA0\x80", kAll, {kBad, kBad, kBad}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kAll, {kBad, kBad, kBad, kBad}},
        {"the byte 0xFF", "\xFF", kAll, {kBad}},
        {"a count inside a sequence", "\xC3\xA9xyz", 1, {kBad}},
        {"a count ending after a sequence", "\xC3\xA9xyz", 3, {0xE9, L'x'}},
        {"a count holding a zero", std::string("a\0b", 3), 3, {L'a', L'\0', L'b'}},
        {"npos stops at the zero", std::string("a\0b", 3), kAll, {L'a'}},
        {"count 0", "abc", 0, {}},
        {"empty text", "", kAll, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kvWideBuffer buffer(c.bytes.c_str(), c.count);
        // Count 0 and empty text must still allocate a buffer, unlike null text; the checks below
        // also dereference it.
        ASSERT_NE(buffer.m_Buffer, nullptr);
        EXPECT_EQ(Wide(buffer), c.expected);
        EXPECT_EQ(buffer.m_Length, c.expected.size());
        EXPECT_EQ(buffer.m_Buffer[buffer.m_Length], L'\0');
    }
}

struct NarrowCase {
    const char* name;
    std::vector<wchar_t> wide;
    std::size_t count;
    std::string expected;
};

TEST(KvNarrowBuffer, EncodesUtf8AndANonScalarValueBecomesTheReplacementCharacter) {
    // U+FFFD encodes as EF BF BD, the result expected for surrogates and for values outside the
    // Unicode range.
    const NarrowCase cases[] = {
        {"ascii and e acute", {L'A', 0xE9}, kAll, "A\xC3\xA9"},
        {"euro sign", {0x20AC}, kAll, "\xE2\x82\xAC"},
        {"emoji", {0x1F600}, kAll, "\xF0\x9F\x98\x80"},
        {"last code point", {0x10FFFF}, kAll, "\xF4\x8F\xBF\xBF"},
        {"a surrogate", {0xD800}, kAll, "\xEF\xBF\xBD"},
        {"above U+10FFFF", {0x110000}, kAll, "\xEF\xBF\xBD"},
        {"a negative value", {static_cast<wchar_t>(-1)}, kAll, "\xEF\xBF\xBD"},
        {"a count", {L'a', L'b', L'c'}, 2, "ab"},
        {"a count holding a zero", {L'a', L'\0', L'b'}, 3, std::string("a\0b", 3)},
        {"count 0", {L'a'}, 0, ""},
        {"empty text", {}, kAll, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector has no closing zero of its own, and the cases without a count need one to
        // stop at.
        std::vector<wchar_t> text = c.wide;
        text.push_back(L'\0');
        const kvNarrowBuffer buffer(text.data(), c.count);
        ASSERT_NE(buffer.m_Buffer, nullptr);
        EXPECT_EQ(std::string(buffer.m_Buffer.get(), buffer.m_Length), c.expected);
        // One wide character can take up to four bytes, as U+1F600 does, so this length differs
        // from the input's.
        EXPECT_EQ(buffer.m_Length, c.expected.size()) << "bytes, not characters";
        EXPECT_EQ(buffer.m_Buffer[buffer.m_Length], '\0');
    }
}

TEST(KvBuffers, ANullTextLeavesBothMembersEmpty) {
    const kvWideBuffer wide(nullptr);
    EXPECT_EQ(wide.m_Buffer, nullptr);
    EXPECT_EQ(wide.m_Length, 0u);
    // A count of 3 must not cause a read through the null pointer.
    const kvNarrowBuffer narrow(nullptr, 3);
    EXPECT_EQ(narrow.m_Buffer, nullptr);
    EXPECT_EQ(narrow.m_Length, 0u);
}

TEST(KvBuffers, AnUnterminatedTextIsReadOnlyUpToItsCount) {
    // Exactly sized heap blocks with no terminating zero: a read past them is an overrun that the
    // address sanitizer reports.
    const std::unique_ptr<char[]> bytes(new char[2]{'\xE2', '\x82'});
    // E2 announces three bytes but the count allows two, so the decoder has to check the count
    // before it fetches the third.
    const kvWideBuffer wide(bytes.get(), 2);
    EXPECT_EQ(Wide(wide), (std::vector<wchar_t>{kBad, kBad}));
    const std::unique_ptr<wchar_t[]> text(new wchar_t[2]{0x1F600, 0xE9});
    const kvNarrowBuffer narrow(text.get(), 2);
    EXPECT_EQ(std::string(narrow.m_Buffer.get(), narrow.m_Length), "\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(KvBuffers, ValidTextRoundTrips) {
    // The e is written as \x65 because a plain e is a hex digit and would be taken into the escape
    // before it.
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80";
    const kvWideBuffer wide(utf8.c_str());
    // No count is given, so this relies on the closing zero the wide buffer wrote.
    const kvNarrowBuffer narrow(wide.m_Buffer.get());
    EXPECT_EQ(std::string(narrow.m_Buffer.get(), narrow.m_Length), utf8);
    EXPECT_EQ(wide.m_Length, 9u) << "G r u-umlaut sharp-s e, blank, euro, blank, emoji";
}

TEST(KvBuffers, AppendingWideTextNarrowsItToUtf8) {
    kvString text("x");
    text += L"\u20AC!";
    EXPECT_EQ(text, "x\xE2\x82\xAC!");
    // The cast selects the wide overload; a null pointer appends nothing.
    text += static_cast<const wchar_t*>(nullptr);
    EXPECT_EQ(text, "x\xE2\x82\xAC!");
}

}  // namespace
