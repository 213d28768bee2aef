#include "kvlib/kv_exception.h"
#include "kvlib/kv_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cwchar>
#include <string>

namespace {

constexpr auto kAll = kvString::npos;

// Turns a variable argument list into the va_list that EstimateFormatLength takes. The function
// carries no printf attribute, so the compiler does not match its arguments against the format,
// and broken formats such as "x%" can be passed.
kvString::size_type Estimate(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const auto length = kvString::EstimateFormatLength(kvString(format), arguments);
    va_end(arguments);
    return length;
}

// The estimate is already computed when the table is built; expected includes one character for
// the terminating zero.
struct EstimateCase {
    const char* name;
    kvString::size_type actual;
    kvString::size_type expected;
};

TEST(KvStringFormat, TheEstimateWalksTheFormatAsTheLibraryCountsIt) {
    // A plain character counts the whole rest of the format from itself on, so "ab" is 2 + 1 + 1 =
    // 4. An integer counts 32, and "%f" counts 318 plus its precision, so "%5.2f" is 318 + 2 + 1 =
    // 321. Width can raise an item: "%40d" is 40 + 1. For "%100.50g" width and precision add up to
    // 150, above the 128 seen for "%e". A null string counts 6, the length of "(null)".
    const EstimateCase cases[] = {
        {"%d", Estimate("%d", 5), 33},
        {"%5.2f", Estimate("%5.2f", 1.0), 321},
        {"%s of null", Estimate("%s", static_cast<const char*>(nullptr)), 7},
        {"%c", Estimate("%c", 'x'), 3},
        {"%#x", Estimate("%#x", 1), 35},
        {"ab", Estimate("ab"), 4},
        {"empty", Estimate(""), 1},
        {"%%: counted from the second %", Estimate("%%"), 2},
        {"%s of an empty string", Estimate("%s", ""), 2},
        {"%s", Estimate("%s", "abc"), 4},
        {"%10s raised to the width", Estimate("%10s", "abc"), 11},
        {"%.5s raised to the precision", Estimate("%.5s", "abc"), 6},
        {"%5c", Estimate("%5c", 'x'), 6},
        {"%40d", Estimate("%40d", 1), 41},
        {"%*d", Estimate("%*d", 50, 1), 51},
        {"%-*d", Estimate("%-*d", 50, 1), 51},
        {"%.*f", Estimate("%.*f", 3, 1.0), 322},
        {"%400f", Estimate("%400f", 1.0), 401},
        {"%e", Estimate("%e", 1.0), 129},
        {"%100.50g", Estimate("%100.50g", 1.0), 151},
        {"%ld", Estimate("%ld", LONG_MAX), 33},
        {"%p", Estimate("%p", static_cast<const void*>(nullptr)), 33},
        {"%Lf", Estimate("%Lf", 1.0L), 319},
        {"%n counts nothing", Estimate("%n", static_cast<int*>(nullptr)), 1},
        {"%E counts nothing", Estimate("%E", 1.0), 1},
        {"%ls counts nothing", Estimate("%ls", L"abc"), 1},
        {"a format ending after %", Estimate("x%"), 3},
        {"a format ending inside the flags: x counts 3", Estimate("x%-"), 4},
        {"text after a conversion", Estimate("%dab", 1), 32 + 2 + 1 + 1},
        {"two strings", Estimate("%s%s", "ab", "cde"), 2 + 3 + 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(KvStringFormat, TheEstimateReadsAStringOnlyUpToItsPrecision) {
    // Exactly sized, with no terminating zero: printf reads three characters, so must the estimate.
    const std::unique_ptr<char[]> text(new char[3]{'a', 'b', 'c'});
    EXPECT_EQ(Estimate("%.3s", text.get()), 4u);
    EXPECT_EQ(kvString::Formatted("%.3s", text.get()), "abc");
    EXPECT_EQ(Estimate("%.2s", "abcdef"), 3u) << "bounded by the precision";
}

TEST(KvStringFormat, TheEstimateNeverTakesANumberForAStringPointer) {
    // Where the estimate's walk and the C library part ways ("%lld" is no conversion the estimate
    // knows, "%ls" one it takes no argument for), it stops reading arguments instead of taking the
    // number as the pointer of the following "%s".
    EXPECT_GE(Estimate("%lld %s", 1LL, "abc"), 1u);
    // Formatting has to read its arguments by the C library's rules even where the estimate gave
    // up on them, so the string after the number still comes out whole.
    EXPECT_EQ(kvString::Formatted("%lld %s", 1234567890123LL, "abc"), "1234567890123 abc");
    EXPECT_EQ(kvString::Formatted("%ls %d %s", L"w", 5, "abc"), "w 5 abc");
    EXPECT_EQ(kvString::Formatted("%zu %s", static_cast<std::size_t>(7), "x"), "7 x");
}

TEST(KvStringFormat, TheEstimateLeavesTheCallersArgumentListUntouched) {
    struct Probe {
        // Runs the estimate and the formatting on one and the same va_list. If
        // EstimateFormatLength consumed arguments from it, FormattedV would start behind them and
        // take the wrong values for "%s" and "%d".
        static kvString EstimateThenFormat(kvString::size_type& estimate, const char* format, ...)
            __attribute__((format(printf, 2, 3))) {
            va_list arguments;
            va_start(arguments, format);
            estimate = kvString::EstimateFormatLength(kvString(format), arguments);
            kvString text = kvString::FormattedV(format, arguments);
            va_end(arguments);
            return text;
        }
    };
    kvString::size_type estimate = 0;
    EXPECT_EQ(Probe::EstimateThenFormat(estimate, "%s=%d", "n", 7), "n=7");
    EXPECT_EQ(estimate, 1u + 3u + 32u + 1u) << "n, the text from = on, %d, the zero";
}

// Holds the finished text by value, so rows can be built from temporaries. The XML test uses the
// same type.
struct FormatCase {
    const char* name;
    kvString actual;
    const char* expected;
};

TEST(KvStringFormat, FormatsByTheCLibrarysRulesAndTheRealLengthWinsOverAShortEstimate) {
    const std::string longText(5000, 'q');
    const FormatCase cases[] = {
        {"%d", kvString::Formatted("%d", 42), "42"},
        {"%5.2f", kvString::Formatted("%5.2f", 3.14159), " 3.14"},
        {"%-5s|", kvString::Formatted("%-5s|", "ab"), "ab   |"},
        {"%c", kvString::Formatted("%c", 'x'), "x"},
        {"%#x", kvString::Formatted("%#x", 255), "0xff"},
        {"%%", kvString::Formatted("100%%"), "100%"},
        {"%ld", kvString::Formatted("%ld", LONG_MAX), "9223372036854775807"},
        // The estimate counts nothing for these; the measured length wins.
        {"%E", kvString::Formatted("%E", 12345.678), "1.234568E+04"},
        {"%a", kvString::Formatted("%a", 1.0), "0x1p+0"},
        {"%ls", kvString::Formatted("[%ls]", L"abc"), "[abc]"},
        {"%.400f beyond the estimate's floor", kvString::Formatted("%.0f", 1e300).substr(0, 2), "10"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(kvString::Formatted("%.0f", 1e300).size(), 301u) << "301 digits, more than the floor of 318 - 0";
    EXPECT_EQ(kvString::Formatted("<%s>", longText.c_str()), "<" + longText + ">");
    // Each "%E" writes 12 characters, 48 in all, although the estimate counts nothing for that
    // conversion. Space sized by the estimate alone would cut the text.
    EXPECT_EQ(kvString::Formatted("%E%E%E%E", 1.0, 2.0, 3.0, 4.0), "1.000000E+002.000000E+003.000000E+004.000000E+00");
}

// Narrow text is UTF-8: wide text and wide characters beyond ASCII are written as their UTF-8 bytes,
// and numbers keep their point.
TEST(KvStringFormat, WideTextIsWrittenAsUtf8) {
    kvString euro;
    EXPECT_EQ(euro.Format("[%ls]", L"\u20AC"), 5u);
    EXPECT_EQ(euro, "[\xE2\x82\xAC]");
    const FormatCase cases[] = {
        {"%lc", kvString::Formatted("%lc", static_cast<wint_t>(L'\u00E9')), "\xC3\xA9"},
        {"%ls beyond the first plane", kvString::Formatted("%ls", L"a\U0001F600b"),
         "a\xF0\x9F\x98\x80"
         "b"},
        {"%ls with a number", kvString::Formatted("%ls %.1f", L"\u00FC", 2.5), "\xC3\xBC 2.5"},
        {"%s keeps its bytes", kvString::Formatted("%s", "\xE2\x82\xAC"), "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(kvException("Price: %ls", L"12 \u20AC").Message(), "Price: 12 \xE2\x82\xAC");
}

TEST(KvStringFormat, FormatReplacesTheContentAndReturnsTheLength) {
    kvString s("old text");
    EXPECT_EQ(s.Format("%d-%s", 7, "x"), 3u);
    EXPECT_EQ(s, "7-x");
    const char* noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat"
    EXPECT_EQ(s.Format(noFormat), 0u);
#pragma GCC diagnostic pop
    EXPECT_EQ(s, "") << "a null format empties the string";
    EXPECT_EQ(kvString::Formatted("%s", "only"), "only");
}

// With round false the surplus decimals are cut off towards zero; an empty separator turns
// grouping off.
struct NumberCase {
    double value;
    std::uint16_t decimals;
    bool round;
    const char* separator;
    const char* prefix;
    const char* suffix;
    const char* expected;
};

TEST(KvStringFormat, FormatNumberGroupsRoundsOrTruncatesAndAddsPrefixAndSuffix) {
    // The prefix goes before the sign, as in "$-1,234,567.89". With a separator, a result of one
    // character gets a blank in front: 5 becomes " 5", and "$ 5" with a prefix, while 999 and
    // "1.00" get none. Decimals stop at 15, so asking for 20 on 12.5 gives fifteen. A separator
    // may be longer than one character.
    const NumberCase cases[] = {
        {1234567.891, 2, true, ",", "$", "", "$1,234,567.89"},
        {-1234.5, 0, false, ",", "", "", "-1,234"},
        {999, 0, true, ",", "", "", "999"},
        {999, 0, false, ",", "", "", "999"},
        {0.125, 2, false, "", "", "", "0.12"},
        {1234567, 0, true, ". ", "", "", "1. 234. 567"},
        {1234567, 0, true, "", "", "", "1234567"},
        {5, 0, true, ",", "$", "", "$ 5"},
        {5, 0, true, ",", "", "", " 5"},
        {1234.5678, 2, true, ",", "", " EUR", "1,234.57 EUR"},
        {-1234567.891, 2, true, ",", "$", "", "$-1,234,567.89"},
        {0.999, 2, true, ",", "", "", "1.00"},
        {0.999, 2, false, ",", "", "", "0.99"},
        {12.5, 20, false, ",", "", "", "12.500000000000000"},
        {123456, 1, false, ",", "", "", "123,456.0"},
        {1e20, 0, true, ",", "", "", "100,000,000,000,000,000,000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kvString::FormatNumber(c.value, c.decimals, c.round, c.separator, c.prefix, c.suffix), c.expected)
            << c.value << " decimals " << c.decimals << (c.round ? " rounded" : " truncated");
    }
}

TEST(KvStringFormat, PadFillsToTheWidthOnEitherSide) {
    struct Case {
        const char* text;
        bool left;
        const char* pad;
        kvString::size_type width;
        const char* expected;
    };
    // The width is the final length, not the number of characters added. "ab" to 7 needs five
    // more, so "xy" is repeated and its last copy cut: "xyxyx". Text already at or over the width
    // stays whole, and an empty pad adds nothing.
    const Case cases[] = {
        {"7", true, "0", 3, "007"},      {"ab", false, "xy", 7, "abxyxyx"}, {"ab", true, "xy", 6, "xyxyab"},
        {"abc", true, "0", 2, "abc"},    {"abc", true, "", 9, "abc"},       {"", false, "-", 3, "---"},
        {"ab", false, "xyz", 4, "abxy"}, {"abc", false, "0", 3, "abc"},
    };
    for (const auto& c : cases) {
        kvString s(c.text);
        EXPECT_EQ(s.Pad(c.left, c.pad, c.width), c.expected) << c.text << " to " << c.width << " with " << c.pad;
    }
}

TEST(KvStringFormat, ReplicateRepeatsTheText) {
    struct Case {
        const char* text;
        kvString::size_type count;
        const char* expected;
    };
    // A count of 0 empties the text, and an empty text stays empty whatever the count.
    const Case cases[] = {{"ab", 3, "ababab"}, {"ab", 0, ""}, {"", 5, ""}, {"x", 1, "x"}};
    for (const auto& c : cases) {
        kvString s(c.text);
        EXPECT_EQ(s.Replicate(c.count), c.expected);
        EXPECT_EQ(kvString::ReplicateCopy(c.text, c.count), c.expected);
    }
    kvString s("ab");
    // Two characters times npos exceeds the range of the size type, so the call must throw instead
    // of working with a wrapped length.
    EXPECT_THROW(s.Replicate(kAll), std::length_error);
}

TEST(KvStringFormat, ToHexWritesTwoUpperCaseDigitsPerByte) {
    // 0x00 checks that leading zeros are kept, and 0xAB that the letters are upper case.
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    kvString out("previous");
    kvString::ToHex(bytes, 3, out);
    EXPECT_EQ(out, "00AB7F");
    kvString::ToHex(bytes, 0, out);
    EXPECT_EQ(out, "");
    // The text is filled again because the previous call left it empty; otherwise a call that
    // ignored the null pointer without clearing the output would pass too.
    out = "previous";
    kvString::ToHex(nullptr, 3, out);
    EXPECT_EQ(out, "");
}

TEST(KvStringFormat, XmlBuildersJoinReadyTextWithTabsAndLineEnds) {
    // Depth is the number of leading tabs, and a negative one counts as 0. The flag adds CR LF at
    // the end. Values go in unchanged, so a caller has to escape "<", "&" and quotes beforehand.
    // An attribute brings its own leading space, ready to follow a tag name.
    const FormatCase cases[] = {
        {"element", kvString::XmlElement("a", "1", true, 2), "\t\t<a>1</a>\r\n"},
        {"element at depth 0", kvString::XmlElement("a", "1", false, 0), "<a>1</a>"},
        {"negative depth", kvString::XmlElement("a", "", false, -3), "<a></a>"},
        {"nothing escaped", kvString::XmlElement("a", "<&\">", false, 0), "<a><&\"></a>"},
        {"open tag", kvString::XmlOpenTag("b", true, 1), "\t<b>\r\n"},
        {"close tag", kvString::XmlCloseTag("b", false, 0), "</b>"},
        {"close tag with line end", kvString::XmlCloseTag("b", true, 3), "\t\t\t</b>\r\n"},
        {"attribute", kvString::XmlAttribute("n", "v"), " n=\"v\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
