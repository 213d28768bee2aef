// The utility library's text producers with values chosen by the fuzzer: number formatting, padding,
// hexadecimal and XML text, the width buffers and printf-style formatting. The formats themselves are
// fixed: only their arguments come from the input. Checks that nothing overruns (the sanitizers) and
// that each result keeps its simple invariants.
#include "kvlib/kv_buffers.h"
#include "kvlib/kv_string.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Hands out the input piece by piece; past its end every piece is zero or empty.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    std::uint64_t Bits() {
        std::uint64_t bits = 0;
        // Lowest byte first: 01 02 and then zeros give 0x0201, which is 513.
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(Byte()) << (8 * i);
        return bits;
    }
    double Double() {
        const std::uint64_t bits = Bits();
        double value = 0;
        // Any bit pattern can come out, so the tests also meet infinities, NaN and subnormal
        // numbers; memcpy takes the bits over without breaking the aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A piece of up to maximum bytes, its length taken from the input.
    std::string Text(std::size_t maximum) {
        const std::size_t length = std::min<std::size_t>(Byte() % (maximum + 1), m_size - m_pos);
        std::string text(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += length;
        return text;
    }
    std::string Rest() {
        std::string text(reinterpret_cast<const char*>(m_data + m_pos), m_size - m_pos);
        m_pos = m_size;
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The text names the rule that should hold, not the failure. The abort is what makes the fuzzer
// report and keep the input.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// What the C library prints, for comparison.
std::string Reference(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Reference(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The first vsnprintf only measures, but it uses up its argument list, so it works on a copy
    // and leaves the original for the second one.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length >= 0) {
        // vsnprintf also writes a terminating zero: a text of 5 characters gets 6 places here and
        // is cut back to 5 below. A negative length, which means an error, leaves the text empty.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
        text.resize(std::strlen(text.c_str()));  // the library keeps the zero-terminated text
    }
    va_end(arguments);
    return text;
}

kvString::size_type Estimate(const char* format, ...) __attribute__((format(printf, 1, 2)));
kvString::size_type Estimate(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const auto length = kvString::EstimateFormatLength(kvString(format), arguments);
    va_end(arguments);
    return length;
}

void FuzzNumbers(Input& in) {
    const double value = in.Double();
    // Up to 399 decimals give very long texts: 1e308 with 399 decimals has 309 digits, the point
    // and 399 more digits, 709 characters.
    const std::uint16_t decimals = in.Word() % 400;
    const bool round = (in.Byte() & 1) != 0;
    const kvString separator(in.Text(3));
    const kvString prefix(in.Text(3));
    const kvString suffix(in.Text(3));
    const kvString text = kvString::FormatNumber(value, decimals, round, separator, prefix, suffix);
    if (!text.empty()) {
        Check(text.compare(0, prefix.size(), prefix) == 0, "FormatNumber starts with the prefix");
        Check(text.size() >= prefix.size() + suffix.size(), "FormatNumber holds prefix and suffix");
    }
    if (std::isfinite(value)) {
        // Rounded, without separator, prefix or suffix, the text is printf's; with a comma, the text
        // without its commas is.
        const std::string printed = Reference("%2.*f", static_cast<int>(decimals), value);
        // printf always rounds, so true is passed here instead of the fuzzed flag. The width of 2
        // counts as well: 5 without decimals has to come out with a space in front.
        Check(kvString::FormatNumber(value, decimals, true, "", "", "") == printed, "FormatNumber is printf's text");
        std::string grouped = kvString::FormatNumber(value, decimals, true, ",", "", "");
        std::string digits;
        for (char c : grouped)
            if (c != ',') digits += c;
        Check(digits == printed, "FormatNumber's groups hold printf's digits");
    }
}

void FuzzPadding(Input& in) {
    const kvString original(in.Text(40));
    const kvString padText(in.Text(5));
    const kvString::size_type width = in.Byte() % 100;
    const bool left = (in.Byte() & 1) != 0;
    kvString padded(original);
    padded.Pad(left, padText, width);
    if (padText.empty() || original.size() >= width) {
        Check(padded == original, "Pad leaves the text alone");
    } else {
        // The fill may end inside the pad text: 4 characters padded to width 9 with a text of 3
        // need one whole pad text and 2 characters of the next. Padded on the left, the original
        // then starts at 9 - 4 = 5.
        Check(padded.size() == width, "Pad reaches the width exactly");
        Check(left ? padded.compare(width - original.size(), kvString::npos, original) == 0
                   : padded.compare(0, original.size(), original) == 0,
              "Pad keeps the text");
    }
    const kvString::size_type count = in.Byte() % 8;
    Check(kvString::ReplicateCopy(original, count).size() == original.size() * count, "ReplicateCopy's length");
}

void FuzzHexAndXml(Input& in) {
    const std::string bytes = in.Text(64);
    // Starts with old content, so the length check fails if ToHex appends instead of replacing.
    kvString hex("stale");
    kvString::ToHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hex);
    Check(hex.size() == 2 * bytes.size(), "ToHex writes two digits per byte");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, since strtoul gives 0 to 255 here and a plain char of 0xFF could compare as
        // -1.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        Check(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16) == byte, "ToHex's digits give the byte back");
    }

    const kvString name(in.Text(16));
    const kvString value(in.Text(32));
    const bool lineEnd = (in.Byte() & 1) != 0;
    // The remainder keeps its sign, so the depth runs from -19 to 19: -128 gives -8. Zero and
    // negative depths must add no tabs.
    const int depth = static_cast<int>(static_cast<std::int8_t>(in.Byte())) % 20;
    const std::size_t tabs = depth > 0 ? static_cast<std::size_t>(depth) : 0;
    const std::size_t end = lineEnd ? 2 : 0;
    // The 5 are four angle brackets and a slash. Name "ab", value "x", depth 1 and a line end make
    // 1 + 4 + 1 + 5 + 2 = 13. The sum leaves no room for escapes, so name and value must keep
    // their length.
    Check(kvString::XmlElement(name, value, lineEnd, depth).size() == tabs + 2 * name.size() + value.size() + 5 + end,
          "XmlElement's length");
    Check(kvString::XmlOpenTag(name, lineEnd, depth).size() == tabs + name.size() + 2 + end, "XmlOpenTag's length");
    Check(kvString::XmlCloseTag(name, lineEnd, depth).size() == tabs + name.size() + 3 + end, "XmlCloseTag's length");
    Check(kvString::XmlAttribute(name, value).size() == name.size() + value.size() + 4, "XmlAttribute's length");
}

void FuzzFormat(Input& in) {
    const int number = static_cast<int>(in.Word()) - 32768;
    const auto wide = static_cast<long>(in.Bits());
    const double real = in.Double();
    // The lowest bit is set because a zero character would end the text in the middle of the
    // format.
    const char character = static_cast<char>(in.Byte() | 1);
    const int width = static_cast<int>(in.Word() % 1001);
    // 0 to 255 against a text of at most 200 bytes, so the precision sometimes cuts the text and
    // sometimes exceeds it.
    const int precision = static_cast<int>(in.Byte());
    const std::string text = in.Text(200);

    // Formats the estimate counts: it must hold the whole result.
    const kvString counted = kvString::Formatted("%d|%5.2f|%s|%c|%#x|%*d|%.*s", number, real, text.c_str(), character,
                                                 number, width, number, precision, text.c_str());
    Check(counted == Reference("%d|%5.2f|%s|%c|%#x|%*d|%.*s", number, real, text.c_str(), character, number, width,
                               number, precision, text.c_str()),
          "Format gives printf's text");
    // The 1 is for the terminating zero. Large doubles matter here: 1e308 under %5.2f takes 309
    // digits, the point and 2 decimals, 312 characters.
    Check(Estimate("%d|%5.2f|%s|%c|%#x|%*d|%.*s", number, real, text.c_str(), character, number, width, number,
                   precision, text.c_str()) >= counted.size() + 1,
          "the estimate holds what it counts");

    // Where the estimate falls short (conversions it does not count, a negative "*" width, which
    // printf takes as left alignment in that many characters), the real length wins.
    Check(kvString::Formatted("%E|%ld|%lld|%*d|%s", real, wide, static_cast<long long>(wide), -width, number,
                              text.c_str()) ==
              Reference("%E|%ld|%lld|%*d|%s", real, wide, static_cast<long long>(wide), -width, number, text.c_str()),
          "Format gives printf's text where the estimate falls short");

    // A string of exactly the precision, without terminating zero: nothing past it is read.
    const std::string rest = in.Rest();
    const std::unique_ptr<char[]> exact(new char[rest.size() + 1]);
    std::memcpy(exact.get(), rest.data(), rest.size());
    const int length = static_cast<int>(rest.size());
    const kvString bounded = kvString::Formatted("[%.*s]", length, exact.get());
    // The text may be shorter, because a zero byte in the input ends it early; the 2 are the
    // square brackets.
    Check(bounded.size() <= rest.size() + 2, "a precision bounds the string");

    const kvWideBuffer widened(rest.data(), rest.size());
    Check(widened.m_Buffer != nullptr && widened.m_Length <= rest.size(),
          "widening gives at most a character per byte");
    const kvNarrowBuffer narrowed(widened.m_Buffer.get(), widened.m_Length);
    Check(narrowed.m_Buffer != nullptr, "narrowing gives a buffer");
    // The comparison starts from the widened text and not from the input, so bytes that the first
    // widening could not keep do not count as a failure.
    const kvWideBuffer again(narrowed.m_Buffer.get(), narrowed.m_Length);
    // The lengths are compared first, because wmemcmp may read that many characters only if both
    // buffers hold them.
    Check(again.m_Length == widened.m_Length &&
              std::wmemcmp(again.m_Buffer.get(), widened.m_Buffer.get(), widened.m_Length) == 0,
          "widened text survives a round trip");
}

}  // namespace

// All four functions take from one Input, so their order and each read in them decide which bytes
// mean what; another read shifts everything after it and changes what saved inputs test.
// FuzzFormat comes last because its Rest() leaves nothing for later readers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    FuzzNumbers(in);
    FuzzPadding(in);
    FuzzHexAndXml(in);
    FuzzFormat(in);
    return 0;
}
