#include "kvlib/kv_string.h"

#include "kvlib/kv_c_locale.h"

#include "kvlib/kv_string_constants.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// ---- The length estimate ---------------------------------------------------------------------------
//
// The estimate models every argument as one slot of a 32-bit stack. Here each argument is read by its
// real C type instead: an int (also a character and a '*' width or precision), a long (an integer
// conversion with the prefix "l"), a pointer (strings, "%p", "%n"), a double, a long double (the
// prefix "L"). The estimate's walk and the C library's can take different arguments for the same
// conversion (conversions the estimate does not count, such as "%E" and "%ls", or prefixes it does
// not know, such as "ll" and "z"); from the first such conversion on, the walk reads no argument at
// all, so it never takes a number for a string pointer. It still counts what it can; the formatting
// then measures the real length, which wins.

enum class ArgKind { Int, Long, Pointer, Double, LongDouble };

struct ArgList {
    ArgKind kinds[4];
    int count = 0;
    void Add(ArgKind kind) {
        if (count < 4) kinds[count] = kind;
        ++count;
    }
    bool operator==(const ArgList& other) const {
        return count == other.count && count <= 4 && std::equal(kinds, kinds + count, other.kinds);
    }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at format[i...] as atoi reads them, held at INT_MAX; i moves past them.
long long ReadDigits(const char* format, std::size_t& i) {
    long long value = 0;
    while (IsDigit(format[i])) {
        value = std::min<long long>(value * 10 + (format[i] - '0'), INT_MAX);
        ++i;
    }
    return value;
}

// The arguments that the C library takes for the conversion that opens at format[start] ("%"), and
// the position after it; false for a conversion it does not take plainly (positional arguments, an
// unknown or unfinished conversion).
bool CLibraryConversion(const char* format, std::size_t start, std::size_t& end, ArgList& args) {
    std::size_t i = start + 1;
    // Positional arguments ("%1$d", "%*2$d") are not followed.
    auto positional = [&](std::size_t at) {
        while (IsDigit(format[at])) ++at;
        return format[at] == '$';
    };
    if (IsDigit(format[i]) && positional(i)) return false;
    while (format[i] != '\0' && std::strchr("-+ #0'I", format[i]) != nullptr) ++i;
    // A width or a precision: "*" takes an int argument, digits take none.
    auto number = [&]() {
        if (format[i] != '*') {
            while (IsDigit(format[i])) ++i;
            return true;
        }
        if (positional(i + 1)) return false;
        args.Add(ArgKind::Int);
        ++i;
        return true;
    };
    if (!number()) return false;
    if (format[i] == '.') {
        ++i;
        if (!number()) return false;
    }
    char size = '\0';
    bool wide = false;  // a 64-bit integer
    if (format[i] == 'h') {
        size = 'h';
        i += format[i + 1] == 'h' ? 2 : 1;
    } else if (format[i] == 'l') {
        size = 'l';
        wide = true;
        i += format[i + 1] == 'l' ? 2 : 1;
    } else if (format[i] != '\0' && std::strchr("qLjzZt", format[i]) != nullptr) {
        size = format[i];
        wide = true;
        ++i;
    }
    const char conversion = format[i];
    if (conversion == '\0') return false;
    switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': args.Add(wide ? ArgKind::Long : ArgKind::Int); break;
        case 'c':
        case 'C': args.Add(ArgKind::Int); break;
        case 's':
        case 'S':
        case 'p':
        case 'n': args.Add(ArgKind::Pointer); break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': args.Add(size == 'L' ? ArgKind::LongDouble : ArgKind::Double); break;
        case 'm':
        case '%': break;
        default: return false;
    }
    end = i + 1;
    return true;
}

// One conversion as the estimate reads it.
struct EstimateConversion {
    bool endsWalk = false;
    std::size_t end = 0;
    long long hashes = 0;
    int widthStars = 0;
    long long widthDigits = 0;
    bool precisionGiven = false;
    bool precisionStar = false;
    long long precisionDigits = 0;
    char prefix = '\0';  // the last size prefix seen: h, l, F, L or N
    char conversion = '\0';

    // The arguments this reading takes, by their C types on this platform.
    ArgList Arguments() const {
        ArgList args;
        for (int i = 0; i < widthStars; ++i) args.Add(ArgKind::Int);
        if (precisionStar) args.Add(ArgKind::Int);
        switch (conversion) {
            case 'c':
            case 'C': args.Add(ArgKind::Int); break;
            case 's':
            case 'S':
                if (prefix != 'l') args.Add(ArgKind::Pointer);
                break;
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X': args.Add(prefix == 'l' ? ArgKind::Long : ArgKind::Int); break;
            case 'p':
            case 'n': args.Add(ArgKind::Pointer); break;
            case 'e':
            case 'g':
            case 'G':
            case 'f': args.Add(prefix == 'L' ? ArgKind::LongDouble : ArgKind::Double); break;
            default: break;
        }
        return args;
    }
};

EstimateConversion ReadEstimateConversion(const char* format, std::size_t start) {
    EstimateConversion c;
    std::size_t i = start + 1;
    // Flags; a format that ends here ends the walk.
    for (;; ++i) {
        const char f = format[i];
        if (f == '\0') {
            c.endsWalk = true;
            return c;
        }
        if (f == '#') {
            c.hashes += 2;
        } else if (f == '*') {
            ++c.widthStars;
        } else if (f != '-' && f != '+' && f != '0' && f != ' ') {
            break;
        }
    }
    if (c.widthStars == 0) c.widthDigits = ReadDigits(format, i);
    if (format[i] == '.') {
        c.precisionGiven = true;
        ++i;
        if (format[i] == '*') {
            c.precisionStar = true;
            ++i;
        } else {
            c.precisionDigits = ReadDigits(format, i);
        }
    }
    if (format[i] == 'h' || format[i] == 'l' || format[i] == 'F' || format[i] == 'L' || format[i] == 'N') {
        c.prefix = format[i];
        ++i;
    }
    // A format that ends inside a conversion ends the walk: nothing lies past its terminating zero.
    if (format[i] == '\0') {
        c.endsWalk = true;
        return c;
    }
    c.conversion = format[i];
    c.end = i + 1;
    return c;
}

// total + item, both unsigned, held at a bound far below the address space instead of wrapping.
std::size_t AddLength(std::size_t total, long long item) {
    constexpr std::size_t kBound = SIZE_MAX / 4;
    if (item <= 0) return total;
    const auto add = static_cast<std::size_t>(item);
    return add >= kBound - std::min(total, kBound) ? kBound : total + add;
}

std::size_t EstimateLength(const char* format, va_list arguments) {
    const std::size_t length = std::strlen(format);
    if (length == 0) return 1;

    va_list args;
    va_copy(args, arguments);
    bool argumentsInStep = true;  // false once the walk and the C library part ways

    struct Value {
        bool known = false;
        long long integer = 0;
        const void* pointer = nullptr;
    };
    auto take = [&](ArgKind kind) {
        Value v;
        if (!argumentsInStep) return v;
        v.known = true;
        switch (kind) {
            case ArgKind::Int: v.integer = va_arg(args, int); break;
            case ArgKind::Long: v.integer = va_arg(args, long); break;
            case ArgKind::Pointer: v.pointer = va_arg(args, const void*); break;
            case ArgKind::Double: (void)va_arg(args, double); break;
            case ArgKind::LongDouble: (void)va_arg(args, long double); break;
        }
        return v;
    };

    std::size_t total = 0;
    std::size_t i = 0;
    while (i < length) {
        if (format[i] != '%') {
            total = AddLength(total, static_cast<long long>(length - i));
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            total = AddLength(total, static_cast<long long>(length - (i + 1)));
            i += 2;
            continue;
        }
        const EstimateConversion c = ReadEstimateConversion(format, i);
        if (c.endsWalk) break;

        const ArgList mine = c.Arguments();
        if (argumentsInStep) {
            std::size_t libraryEnd = 0;
            ArgList library;
            if (!CLibraryConversion(format, i, libraryEnd, library) || libraryEnd != c.end || !(library == mine)) {
                argumentsInStep = false;
            }
        }

        total = AddLength(total, c.hashes);
        long long width = c.widthDigits;
        for (int s = 0; s < c.widthStars; ++s) width = take(ArgKind::Int).integer;
        long long precision = c.precisionDigits;
        if (c.precisionStar) precision = take(ArgKind::Int).integer;

        long long item = 0;
        auto raise = [&] {
            if (c.precisionGiven && precision >= item) item = precision;
            if (width >= item) item = width;
        };
        switch (c.conversion) {
            case 'c':
            case 'C':
                take(ArgKind::Int);
                item = 2;
                raise();
                break;
            case 's':
            case 'S':
                if (c.prefix != 'l') {
                    const Value v = take(ArgKind::Pointer);
                    if (v.known) {
                        if (v.pointer == nullptr) {
                            item = 6;
                        } else {
                            // A precision bounds how far a string is read, as it bounds printf: the
                            // text need not be terminated within it.
                            const bool bounded = c.precisionGiven && precision >= 0;
                            const auto limit = bounded ? static_cast<std::size_t>(precision) : SIZE_MAX;
                            // "%S" is a wide string on this platform.
                            const std::size_t n = c.conversion == 'S' && c.prefix != 'h'
                                                      ? wcsnlen(static_cast<const wchar_t*>(v.pointer), limit)
                                                      : strnlen(static_cast<const char*>(v.pointer), limit);
                            item = n == 0 ? 1 : static_cast<long long>(n);
                        }
                    }
                    raise();
                }
                break;
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
            case 'p':
                take(c.conversion == 'p' ? ArgKind::Pointer : c.prefix == 'l' ? ArgKind::Long : ArgKind::Int);
                item = std::max(32LL, width + precision);
                break;
            case 'e':
            case 'g':
            case 'G':
                take(c.prefix == 'L' ? ArgKind::LongDouble : ArgKind::Double);
                item = std::max(128LL, width + precision);
                break;
            case 'f':
                take(c.prefix == 'L' ? ArgKind::LongDouble : ArgKind::Double);
                item = std::max(318 + precision, width);
                break;
            case 'n': take(ArgKind::Pointer); break;
            default: break;
        }
        total = AddLength(total, item);
        i = c.end;
    }
    va_end(args);
    return total + 1;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The value as "%2.<precision>f", measured first (a large value has hundreds of digits).
std::string PrintFixed(int precision, double value) {
    const kvCLocaleScope point;
    const int length = std::snprintf(nullptr, 0, "%2.*f", precision, value);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%2.*f", precision, value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string Tabs(int depth) { return depth > 0 ? std::string(static_cast<std::size_t>(depth), '\t') : std::string(); }

}  // namespace

// ---- printf-style formatting -----------------------------------------------------------------------

kvString::size_type kvString::Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const size_type length = FormatV(format, arguments);
    va_end(arguments);
    return length;
}

kvString::size_type kvString::FormatV(const char* format, va_list arguments) {
    clear();
    if (format == nullptr) return 0;

    // The caller's list is only ever copied, never read itself. Numbers are written with a point.
    const kvCLocaleScope point;
    const size_type estimate = EstimateLength(format, arguments);
    va_list measureArguments;
    va_copy(measureArguments, arguments);
    const int measured = std::vsnprintf(nullptr, 0, format, measureArguments);
    va_end(measureArguments);
    if (measured < 0) return 0;

    // One zeroed buffer of the estimated size plus one; the real length wins where the estimate falls
    // short. Should the estimate be more than memory allows, the real length is enough.
    const size_type needed = static_cast<size_type>(measured) + 1;
    size_type bufferSize = std::max(estimate + 1, needed);
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::calloc(bufferSize, 1)));
    if (!buffer && bufferSize > needed) {
        bufferSize = needed;
        buffer.reset(static_cast<char*>(std::calloc(bufferSize, 1)));
    }
    if (!buffer) return 0;

    va_list formatArguments;
    va_copy(formatArguments, arguments);
    const int written = std::vsnprintf(buffer.get(), bufferSize, format, formatArguments);
    va_end(formatArguments);
    if (written < 0) return 0;
    try {
        assign(buffer.get());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return size();
}

kvString::size_type kvString::FormatArgList(const char* format, va_list arguments) {
    return FormatV(format, arguments);
}

kvString kvString::Formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    kvString text;
    text.FormatV(format, arguments);
    va_end(arguments);
    return text;
}

kvString kvString::FormattedV(const char* format, va_list arguments) {
    kvString text;
    text.FormatV(format, arguments);
    return text;
}

kvString::size_type kvString::EstimateFormatLength(const kvString& format, va_list arguments) {
    return EstimateLength(format.c_str(), arguments);
}

// ---- Numbers ---------------------------------------------------------------------------------------

kvString kvString::FormatNumber(double value, std::uint16_t decimals, bool round, const kvString& separator,
                                const kvString& prefix, const kvString& suffix) {
    const bool negative = value < 0;
    // Without rounding fifteen decimals are printed and cut, so the value is truncated, not rounded.
    const std::string text = PrintFixed(round ? decimals : 15, value);
    const size_type point = text.rfind(kvStrPeriod);
    std::string integerPart = point == npos ? text : text.substr(0, point);
    std::string fractionPart;
    if (decimals > 0 && point != npos) {
        fractionPart = text.substr(point + 1);
        if (!round && fractionPart.size() > decimals) fractionPart.resize(decimals);
    }
    if (negative && integerPart.size() > 1) integerPart.erase(0, 1);

    kvString result;
    if (!integerPart.empty()) {
        if (separator.empty()) {
            result = integerPart;
        } else {
            // Groups of three counted from the right; none stands before the first.
            const size_type n = integerPart.size();
            for (size_type i = 0; i < n; ++i) {
                if (i > 0 && (n - i) % 3 == 0) result += separator;
                result += integerPart[i];
            }
        }
        if (!fractionPart.empty()) {
            result += kvStrPeriod;
            result += fractionPart;
        }
        if (negative) result.insert(0, kvStrDash);
    }
    if (!result.empty()) {
        if (!suffix.empty()) result += suffix;
        result.insert(0, prefix);
    }
    return result;
}

// ---- Padding and repetition ------------------------------------------------------------------------

kvString& kvString::Pad(bool left, const kvString& padText, size_type width) {
    if (size() >= width || padText.empty()) return *this;
    const size_type need = width - size();
    std::string padding;
    if (padText.size() == 1) {
        padding.assign(need, padText[0]);
    } else {
        const size_type k = padText.size();
        const size_type times = need / k + (need % k == 0 ? 0 : 1);
        padding.reserve(need);
        for (size_type i = 0; i < times; ++i) padding.append(padText, 0, std::min(k, need - padding.size()));
    }
    if (left) {
        insert(0, padding);
    } else {
        append(padding);
    }
    return *this;
}

kvString& kvString::Replicate(size_type count) {
    *this = kvString(*this, count);
    return *this;
}

kvString kvString::ReplicateCopy(const kvString& text, size_type count) { return kvString(text, count); }

void kvString::ToHex(const unsigned char* bytes, size_type count, kvString& output) {
    output.clear();
    if (bytes == nullptr || count == 0) return;
    if (count > output.max_size() / 2) throw std::length_error("kvString::ToHex: too many bytes");
    static constexpr char kDigits[] = "0123456789ABCDEF";
    output.reserve(count * 2);
    for (size_type i = 0; i < count; ++i) {
        output += kDigits[bytes[i] >> 4];
        output += kDigits[bytes[i] & 0x0F];
    }
}

// ---- XML text (the caller passes ready text: nothing is escaped) -----------------------------------

kvString kvString::XmlAttribute(const kvString& name, const kvString& value) {
    return kvStrSpace + name + kvStrAttrAssign + kvStrAttrQuote + value + kvStrAttrQuote;
}

kvString kvString::XmlElement(const kvString& name, const kvString& value, bool lineEnd, int depth) {
    kvString text(Tabs(depth));
    text += "<" + name + ">" + value + "</" + name + ">";
    if (lineEnd) text += kvStrCRLF;
    return text;
}

kvString kvString::XmlOpenTag(const kvString& name, bool lineEnd, int depth) {
    kvString text(Tabs(depth));
    text += "<" + name + ">";
    if (lineEnd) text += kvStrCRLF;
    return text;
}

kvString kvString::XmlCloseTag(const kvString& name, bool lineEnd, int depth) {
    kvString text(Tabs(depth));
    text += "</" + name + ">";
    if (lineEnd) text += kvStrCRLF;
    return text;
}
