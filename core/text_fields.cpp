/*
 * Cuts texts by position or by separator and formats numbers, without keeping any state. Positions
 * and widths out of range give a clamped or empty result instead of an exception. FormatZeroPadded
 * passes the text from FormatInt to ZeroPad, which asks LeadingNumber whether it counts as zero.
 */
#include "core/text_fields.h"

#include <cctype>
#include <limits>

std::string MidFrom(std::string text, std::int64_t start) {
    if (start < 0) start = 0;
    if (start >= static_cast<std::int64_t>(text.size())) return {};
    return text.substr(static_cast<std::size_t>(start));
}

std::string MidRange(std::string text, std::int64_t start, std::int64_t count) {
    if (start < 0) start = 0;
    const auto length = static_cast<std::int64_t>(text.size());
    if (start >= length) return {};
    if (count <= 0) return {};
    // Comparing with length - start avoids the overflow that start + count could cause. With
    // length 5, start 3 and count 9, 9 exceeds 2 and the last two characters are returned.
    if (count > length - start) return MidFrom(std::move(text), start);
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

bool SplitFields(char separator, std::string text, CFieldMap& fields) {
    // The text is the function's own copy, so a caller may pass one of this map's fields.
    fields.clear();
    if (text.empty()) return false;
    std::int32_t number = 1;
    std::string current;
    for (char c : text) {
        if (c == separator) {
            fields[number++] = std::move(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // For "a,,b," split at the comma, fields 1 to 3 are "a", "" and "b"; nothing follows the last
    // comma, so there is no field 4.
    if (!current.empty()) fields[number] = std::move(current);
    return true;
}

std::string GetField(const CFieldMap& fields, std::int32_t n) {
    auto it = fields.find(n);
    return it == fields.end() ? std::string() : it->second;
}

std::string FormatInt(std::int32_t number) { return std::to_string(number); }

std::int64_t LeadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Saturates instead of overflowing, as the C library does for an out-of-range value.
    std::int64_t value = 0;
    // At this limit one more digit still fits, even a 9. Above it the value sticks at the maximum
    // while the remaining digits are skipped.
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10 - 1;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > limit) {
            value = std::numeric_limits<std::int64_t>::max();
            continue;
        }
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::string ZeroPad(std::string text, std::int32_t width) {
    if (LeadingNumber(text) == 0) text = "0";
    if (width <= 0) return {};
    const auto w = static_cast<std::size_t>(width);
    // With width 3, "12345" becomes "345", "7" becomes "007" and "AB" becomes "000". A minus sign
    // counts as a character: "-5" at width 4 gives "00-5".
    if (text.size() >= w) return text.substr(text.size() - w);
    text.insert(0, w - text.size(), '0');
    return text;
}

std::string FormatZeroPadded(std::int32_t number, std::int32_t width) { return ZeroPad(FormatInt(number), width); }
