#pragma once
// The one implementation of cutting texts into parts and padding numbers, used by every part of the
// system so that out-of-range positions, empty fields and padding behave the same everywhere.

#include <cstdint>
#include <map>
#include <string>

// Fields numbered from 1, as SplitFields fills them.
using CFieldMap = std::map<std::int32_t, std::string>;

// The characters from start to the end; empty when start is at or past the end; a negative start is 0.
std::string MidFrom(std::string text, std::int64_t start);
// At most count characters from start; empty for a start at or past the end or a negative count.
std::string MidRange(std::string text, std::int64_t start, std::int64_t count);
// Splits at the separator: empty fields between separators (and before a leading one) are kept, an
// empty last field after a trailing separator is not. False, with an empty map, for an empty text.
bool SplitFields(char separator, std::string text, CFieldMap& fields);
// Field n, or empty text when there is none.
std::string GetField(const CFieldMap& fields, std::int32_t n);
// The decimal text of a number ("%d").
std::string FormatInt(std::int32_t number);
// The text padded on the left with '0' and cut to its rightmost width characters; a text whose leading
// number reads as 0 (or that has none) becomes width zeros.
std::string ZeroPad(std::string text, std::int32_t width);
// ZeroPad of the decimal text of a number.
std::string FormatZeroPadded(std::int32_t number, std::int32_t width);
// The leading decimal number of a text as the C library's atol reads it (blanks, a sign, digits).
std::int64_t LeadingNumber(const std::string& text);
