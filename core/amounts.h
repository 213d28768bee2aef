#pragma once
// Checks and conversions of amount texts. Clients send dollars with two decimals, the processor takes and
// returns integer cents, and replies show dollars with two decimals again.

#include <cstdint>
#include <string>

// True for an amount text of 3 to 9 characters (at most 8 when it holds a '-') whose third character
// from the end is the only '.', made of digits, '.' and '-' only. A '-' may stand anywhere, repeatedly.
bool IsValidAmount(const std::string& text);
// The same check with three decimals: 4 to 7 characters, the fourth from the end the only '.'.
bool IsValidQuantity(const std::string& text);
// The amount in cents. Blanks and '+' are dropped; a 'C' or a '-' anywhere makes it negative. A text
// with '.' is cut (not rounded) to two decimals; a text without '.' is cents already. What is left is
// read as the C library's atol reads it and held within the 32-bit range.
std::int32_t AmountToCents(const std::string& text);
// The amount with exactly two decimals: a text without '.' is read as cents ("5" -> "0.05"), a text
// with '.' keeps its whole part ("10.5" -> "10.50"); negative as for AmountToCents.
std::string NormalizeAmount(const std::string& text);
// NormalizeAmount of the decimal text of a number of cents.
std::string CentsToAmount(std::int32_t cents);
