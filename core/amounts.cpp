/*
 * Checks and converts decimal text without floating point. Both converters set the sign aside,
 * force two decimals and remove the point, which leaves a string of cent digits. AmountToCents
 * reads that as a number, while NormalizeAmount puts the point back. Neither calls the validity
 * checks.
 */
#include "core/amounts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include "core/text_fields.h"

namespace {

// The cast is needed because isdigit is undefined for negative char values other than EOF.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

void RemoveAll(std::string& text, char c) { text.erase(std::remove(text.begin(), text.end(), c), text.end()); }

// Digits, '.' and '-' only, with exactly one '.' at the given distance from the end.
bool HasDecimalForm(const std::string& text, std::size_t decimals) {
    const std::size_t n = text.size();
    // The length test comes first, so the unsigned index cannot wrap below zero.
    if (n < decimals + 1 || text[n - decimals - 1] != '.') return false;
    if (std::count(text.begin(), text.end(), '.') != 1) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '.' || c == '-'; });
}

// Drops blanks, 'C', '-' and '+'; true when a 'C' or a '-' marked the amount negative.
bool StripSigns(std::string& text) {
    RemoveAll(text, ' ');
    bool negative = false;
    if (text.find('C') != std::string::npos) {
        RemoveAll(text, 'C');
        negative = true;
    }
    if (text.find('-') != std::string::npos) {
        RemoveAll(text, '-');
        negative = true;
    }
    RemoveAll(text, '+');
    return negative;
}

// Exactly two decimals after the first '.', padded with '0' or cut (never rounded).
void FixTwoDecimals(std::string& text) {
    const std::size_t p = text.find('.');
    // Text without a point already counts as cents: "1250" stays 12.50, while "12.5" becomes
    // "12.50" and "1.239" becomes "1.23".
    if (p == std::string::npos) return;
    text.resize(p + 3, '0');
}

}  // namespace

bool IsValidAmount(const std::string& text) {
    const std::size_t n = text.size();
    if (n < 3 || n > 9) return false;
    // A minus sign costs one digit: "999999.99" passes, but "-9999.99" is the longest negative
    // form.
    if (text.find('-') != std::string::npos && n > 8) return false;
    return HasDecimalForm(text, 2);
}

bool IsValidQuantity(const std::string& text) {
    const std::size_t n = text.size();
    if (n < 4 || n > 7) return false;
    return HasDecimalForm(text, 3);
}

std::int32_t AmountToCents(const std::string& text) {
    std::string work = text;
    const bool negative = StripSigns(work);
    // Empty text, or signs alone, counts as zero.
    if (work.empty()) work = ".00";
    FixTwoDecimals(work);
    RemoveAll(work, '.');
    if (negative) work.insert(0, 1, '-');
    const std::int64_t value = LeadingNumber(work);
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    // Out-of-range values stop at the 32-bit limits instead of wrapping.
    return static_cast<std::int32_t>(std::clamp(value, lowest, highest));
}

std::string NormalizeAmount(const std::string& text) {
    std::string work = text;
    const bool negative = StripSigns(work);
    FixTwoDecimals(work);
    RemoveAll(work, '.');
    // Padding guarantees a digit before the point: -5 cents goes "5", "005", "0.05", then "-0.05".
    if (work.size() < 3) work.insert(0, 3 - work.size(), '0');
    work.insert(work.size() - 2, 1, '.');
    if (negative) work.insert(0, 1, '-');
    return work;
}

std::string CentsToAmount(std::int32_t cents) { return NormalizeAmount(std::to_string(cents)); }
