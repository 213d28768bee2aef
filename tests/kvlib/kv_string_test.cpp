/*
 * Checks the string class from creation to conversion: making it from numbers, characters and
 * pointers, assigning, appending, reading it back as a number or boolean, and its static text
 * producers, with the library exception beside them. Many tests are tables whose rows hold an
 * input and the exact text or value expected; a loop or ExpectAll runs the rows, so a new case is
 * a new row. The tests share no state and can run in any order. The expected integer limits take
 * long to be 64 bits wide.
 */
#include "kvlib/kv_string.h"
#include "kvlib/kv_exception.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// As a count this means the rest of the text: up to the closing zero of a pointer, or to the end
// of a string.
constexpr auto kAll = kvString::npos;

struct TextCase {
    const char* name;
    kvString actual;
    std::string expected;
};

void ExpectAll(std::initializer_list<TextCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(KvStringConstruction, FromNumbersBooleansAndCharacters) {
    // An unsigned char is taken as a number and a plain char as a character: 200 gives "200" while
    // 'A' gives "A". Floating values carry a sign, zero included, and fifteen decimals. The style
    // picks the boolean's pair of words: true/false for 1, 1/0 for 2, Y/N for 3; style 4 has no
    // words and gives an empty text.
    ExpectAll({
        {"unsigned int max", kvString(4294967295u), "4294967295"},
        {"unsigned long 4294967295", kvString(4294967295ul), "4294967295"},
        {"unsigned long beyond 32 bits", kvString(ULONG_MAX), "18446744073709551615"},
        {"long min", kvString(LONG_MIN), "-9223372036854775808"},
        {"int -1", kvString(-1), "-1"},
        {"short min", kvString(static_cast<short>(-32768)), "-32768"},
        {"unsigned short max", kvString(static_cast<unsigned short>(65535)), "65535"},
        {"unsigned byte 200", kvString(static_cast<unsigned char>(200)), "200"},
        {"unsigned byte 0", kvString(static_cast<unsigned char>(0)), "0"},
        {"character A", kvString('A'), "A"},
        {"double 2.5", kvString(2.5), "+2.500000000000000"},
        {"double -0.25", kvString(-0.25), "-0.250000000000000"},
        {"double 0", kvString(0.0), "+0.000000000000000"},
        {"float 2.5", kvString(2.5f), "+2.500000000000000"},
        {"bool style 1", kvString(true, 1), "true"},
        {"bool style 2", kvString(false, 2), "0"},
        {"bool style 3", kvString(false, 3), "N"},
        {"bool style 4", kvString(true, 4), ""},
    });
}

TEST(KvStringConstruction, FromTextCountsAndRepetition) {
    const kvString source("abc");
    const unsigned char bytes[] = {'x', 'y', 'z', 0};
    ExpectAll({
        {"null text", kvString(static_cast<const char*>(nullptr)), ""},
        {"null text with a count", kvString(static_cast<const char*>(nullptr), kvString::size_type{5}), ""},
        {"npos up to the zero", kvString("hello", kAll), "hello"},
        {"a count", kvString("hello", kvString::size_type{2}), "he"},
        {"unsigned bytes", kvString(bytes), "xyz"},
        {"unsigned bytes with a count", kvString(bytes, kvString::size_type{1}), "x"},
        {"pointer to a string", kvString(&source), "abc"},
        {"null pointer to a string", kvString(static_cast<const kvString*>(nullptr)), ""},
        {"fill", kvString(3, 'x'), "xxx"},
        {"repeated", kvString(kvString("ab"), kvString::size_type{3}), "ababab"},
        {"repeated 0 times", kvString(kvString("ab"), kvString::size_type{0}), ""},
        {"empty repeated", kvString(kvString(""), kvString::size_type{5}), ""},
        {"standard string", kvString(std::string("std")), "std"},
    });
    EXPECT_THROW(kvString(kAll, 'x'), std::length_error);
    // With a 64-bit size, kAll / 2 + 1 is 2^63, and two characters times 2^63 is 2^64, which wraps
    // to 0. An unchecked product would quietly give an empty string instead of length_error.
    EXPECT_THROW(kvString(kvString("ab"), kAll / 2 + 1), std::length_error) << "the product must not wrap";
}

TEST(KvStringAssignment, NullEmptiesAndRangesFollowTheStandardRules) {
    kvString s("old");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s, "");
    s = "new";
    s.Assign(static_cast<const kvString*>(nullptr));
    EXPECT_EQ(s, "");
    s.Assign("abcdef", 3);
    EXPECT_EQ(s, "abc");
    s.Assign(static_cast<const char*>(nullptr), 3);
    EXPECT_EQ(s, "");
    s = "0123456789";
    // Source and target share one buffer here, so the three characters from index 2 have to
    // survive being moved to the front.
    s.Assign(s, 2, 3);
    EXPECT_EQ(s, "234") << "a range of the string itself";
    s.Assign(kvString("abc"), 1, kAll);
    EXPECT_EQ(s, "bc");
    EXPECT_THROW(s.Assign(kvString("abc"), 4, 1), std::out_of_range);
}

TEST(KvStringAppending, EveryFormAppendsItsText) {
    kvString s;
    s += std::string("a");
    s += kvString("b");
    s += "c";
    s += static_cast<const char*>(nullptr);
    s += 'd';
    s += static_cast<unsigned char>(200);
    s += static_cast<short>(-3);
    s += static_cast<unsigned short>(7);
    s += -12;
    s += 4294967295u;
    s += -5l;
    s += 18446744073709551615ul;
    s += true;
    s += false;
    // The pieces stand without separators: "200" is the unsigned char as a number, "-37" is -3
    // followed by 7, and the null pointer added nothing between "c" and "d".
    EXPECT_EQ(s, "abcd200-37-124294967295-518446744073709551615truefalse");
    kvString d;
    d += 2.5;
    d += 1.5f;
    EXPECT_EQ(d, "+2.500000000000000+1.500000000000000");
}

TEST(KvStringAppending, AppendAndPrependWithCountsAndRanges) {
    kvString s("mid");
    s.Append("xyz", 2).Append(kvString("!")).Append(kvString("0123"), 2, 10);
    EXPECT_EQ(s, "midxy!23") << "a count past the end is cut to it";
    s.Prepend("abc", 1).Prepend(kvString("<")).Prepend(kvString("0123"), 3, kAll);
    EXPECT_EQ(s, "3<amidxy!23");
    s.Append(static_cast<const char*>(nullptr), 3).Prepend(static_cast<const char*>(nullptr), 3);
    EXPECT_EQ(s, "3<amidxy!23");
    EXPECT_THROW(s.Append(kvString("ab"), 3, 1), std::out_of_range);
    EXPECT_THROW(s.Prepend(kvString("ab"), 3, 1), std::out_of_range);
}

struct NumberCase {
    const char* text;
    long asLong;
    unsigned long asULong;
    unsigned int asUInt;
    int asInt;
};

TEST(KvStringConversions, NumbersStopAtTheFirstForeignCharacterAndAreNeverCutSilently) {
    // Values too large for the target stop at its limit: 4294967296 gives UINT_MAX and INT_MAX. A
    // minus sign before an unsigned target wraps as strtoul does, so -7 becomes 2^64 - 7 as
    // unsigned long and 2^32 - 7 = 4294967289 as unsigned int. -2147483649 still wraps, to
    // 2147483647, but -4294967296 is too large in size for 32 bits and gives UINT_MAX.
    const NumberCase cases[] = {
        {"", 0, 0, 0, 0},
        {"12abc", 12, 12, 12, 12},
        {"abc", 0, 0, 0, 0},
        {"  +15", 15, 15, 15, 15},
        {" -7", -7, ULONG_MAX - 6, 4294967289u, -7},
        {"4294967295", 4294967295l, 4294967295ul, 4294967295u, INT_MAX},
        {"4294967296", 4294967296l, 4294967296ul, UINT_MAX, INT_MAX},
        {"-4294967296", -4294967296l, ULONG_MAX - 4294967295ul, UINT_MAX, INT_MIN},
        {"2147483648", 2147483648l, 2147483648ul, 2147483648u, INT_MAX},
        {"-2147483649", -2147483649l, ULONG_MAX - 2147483648ul, 2147483647u, INT_MIN},
        {"99999999999999999999", LONG_MAX, ULONG_MAX, UINT_MAX, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const kvString s(c.text);
        EXPECT_EQ(s.ToLong(), c.asLong);
        EXPECT_EQ(static_cast<long>(s), c.asLong);
        EXPECT_EQ(s.ToULong(), c.asULong);
        EXPECT_EQ(static_cast<unsigned long>(s), c.asULong);
        EXPECT_EQ(s.ToUInt(), c.asUInt);
        EXPECT_EQ(s.ToInt(), c.asInt);
    }
    EXPECT_DOUBLE_EQ(kvString("2.5x").ToDouble(), 2.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(kvString(" -1e3")), -1000.0);
    EXPECT_DOUBLE_EQ(kvString("x").ToDouble(), 0.0);
}

TEST(KvStringConversions, ToBoolTakesOnlyTheWholeTrueWords) {
    struct Case {
        const char* text;
        bool expected;
    };
    // Case is ignored, but the whole text has to match one of the true words: a blank before or
    // after makes it false, and "2" is false because the text is not read as a number.
    const Case cases[] = {{"yes", true},   {"On", true}, {"t", true},   {"1", true},
                          {"TRUE", true},  {"y", true},  {"2", false},  {"true ", false},
                          {" yes", false}, {"", false},  {"no", false}, {"truex", false}};
    for (const auto& c : cases) EXPECT_EQ(kvString(c.text).ToBool(), c.expected) << '"' << c.text << '"';
}

TEST(KvStringProducers, SetBoolAndDoubleToText) {
    kvString s("keep");
    // Style 4 has no words, and SetBool then keeps the old text, whereas the constructor with the
    // same style gives an empty string.
    s.SetBool(true, 4);
    EXPECT_EQ(s, "keep");
    s.SetBool(false, 3);
    EXPECT_EQ(s, "N");
    s.SetBool(true, 1);
    EXPECT_EQ(s, "true");
    s.SetBool(true, 2);
    EXPECT_EQ(s, "1");

    kvString t("x");
    EXPECT_EQ(t.DoubleToText(1.0), "+1.000000000000000");
    EXPECT_EQ(t, "x") << "without the store flag the string stays";
    EXPECT_EQ(t.DoubleToText(-3.0, true), "-3.000000000000000");
    EXPECT_EQ(t, "-3.000000000000000");
    const kvString big = t.DoubleToText(1e300);
    EXPECT_EQ(big.size(), 1u + 301u + 1u + 15u) << "sign, 301 digits, point, 15 decimals; nothing cut";
    EXPECT_EQ(big.substr(0, 3), "+10");
}

TEST(KvStringProducers, IntToRadixWritesUnsignedDigits) {
    struct Case {
        std::uint32_t value;
        int radix;
        const char* expected;
    };
    const Case cases[] = {
        {4294967295u, 16, "ffffffff"},
        {0, 10, "0"},
        {35, 36, "z"},
        {255, 16, "ff"},
        {10, 10, "10"},
        {4294967295u, 2, "11111111111111111111111111111111"},
        {5, 1, ""},
        {5, 37, ""},
        {5, 0, ""},
        {4294967295u, 10, "4294967295"},
    };
    for (const auto& c : cases) {
        // Radix 2 needs the most room: 32 digits and the closing zero.
        char buffer[33];
        // The filler shows a missing closing zero, and that a refused radix, one outside 2 to 36,
        // still writes an empty text instead of leaving the buffer as it was.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(kvString::IntToRadix(c.value, buffer, c.radix), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.value << " radix " << c.radix;
    }
}

TEST(KvStringProducers, NewUuidIsARandomVersion4UuidInLowerCase) {
    const kvString first = kvString::NewUuid();
    const kvString second = kvString::NewUuid();
    for (const kvString& uuid : {first, second}) {
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        for (std::size_t i = 0; i < uuid.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(uuid[i], '-') << uuid;
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i])) &&
                            !std::isupper(static_cast<unsigned char>(uuid[i])))
                    << uuid;
            }
        }
        EXPECT_EQ(uuid[14], '4') << "version 4";
        // The variant sets the top two bits of this digit to 10, which leaves 8, 9, a or b.
        EXPECT_NE(kvString("89ab").find(uuid[19]), kvString::npos) << "RFC 4122 variant";
    }
    EXPECT_NE(first, second);
}

TEST(KvStringProducers, SystemErrorTextGivesTheSystemsTextsForErrorNumbers) {
    struct Case {
        int code;
        bool trim;
        const char* expected;
    };
    // Numbers the system does not know give an empty text rather than the C library's "Unknown
    // error" message.
    const Case cases[] = {
        {2, true, "No such file or directory"},
        {2, false, "No such file or directory"},
        {13, true, "Permission denied"},
        {99999, true, ""},
        {-1, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kvString::SystemErrorText(c.code, c.trim), c.expected) << c.code;
}

TEST(KvException, TheMessageIsFormattedAndCopied) {
    const kvException error("Failed to open file: (%s).", "a.txt");
    EXPECT_EQ(error.m_Message, "Failed to open file: (a.txt).");
    const kvException copy(error);
    EXPECT_EQ(copy.Message(), "Failed to open file: (a.txt).");
    try {
        throw kvException("Value %d out of range: (%s).", 42, "x");
    } catch (const kvException& caught) {
        EXPECT_EQ(caught.m_Message, "Value 42 out of range: (x).");
    }
}

}  // namespace

TEST(KvString, TextWithAnIntCountIsTextAndABoolWithAStyleIsABoolean) {
    // A pointer also converts to bool, so this call could be taken for a boolean with style 2 and
    // give "1"; the int count must not lead it there.
    EXPECT_EQ(kvString("text", 2), "te");
    EXPECT_EQ(kvString(true, 3), "Y");
    EXPECT_EQ(kvString(false, 1), "false");
}
