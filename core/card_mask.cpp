#include "core/card_mask.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace {

constexpr char kFieldSeparator = '\x1C';

enum class EMaskRule { KeepLastFour, Track2, All };

struct CCardField {
    std::string_view name;
    EMaskRule rule;
};

// The names start with different letters, so at most one of them can begin at any position.
// PIN blocks, derived keys and MAC values are key material: never shown, not even in part.
constexpr std::array<CCardField, 7> kCardFields{{
    {"Track2=", EMaskRule::Track2},
    {"AcctNo=", EMaskRule::KeepLastFour},
    {"ExpDate=", EMaskRule::All},
    {"CVVData=", EMaskRule::All},
    {"PINBlock=", EMaskRule::All},
    {"DervdKey=", EMaskRule::All},
    {"MACValue=", EMaskRule::All},
}};

bool EndsValue(char c, ECardValueEnd valueEnd) {
    if (c == kFieldSeparator) return true;
    if (valueEnd == ECardValueEnd::FieldSeparator) return false;
    return c == ']' || static_cast<unsigned char>(c) < 0x20;
}

// Replaces characters [begin, end) by 'X', except the last four of that range.
void MaskAllButLastFour(std::string& text, std::size_t begin, std::size_t end) {
    if (end - begin <= 4) return;
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(begin), text.begin() + static_cast<std::ptrdiff_t>(end - 4),
              'X');
}

void MaskAll(std::string& text, std::size_t begin, std::size_t end) {
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(begin), text.begin() + static_cast<std::ptrdiff_t>(end), 'X');
}

void MaskValue(std::string& text, std::size_t begin, std::size_t end, EMaskRule rule) {
    switch (rule) {
        case EMaskRule::KeepLastFour: MaskAllButLastFour(text, begin, end); break;
        case EMaskRule::All: MaskAll(text, begin, end); break;
        case EMaskRule::Track2: {
            const std::size_t equals = text.find('=', begin);
            if (equals == std::string::npos || equals >= end) {
                MaskAllButLastFour(text, begin, end);
            } else {
                MaskAllButLastFour(text, begin, equals);
                MaskAll(text, equals + 1, end);
            }
            break;
        }
    }
}

}  // namespace

void MaskCardData(std::string& text, ECardValueEnd valueEnd) {
    // One scan from left to right: the earliest field name wins and the scan goes on after its value, so
    // a name that stands inside another field's value is masked as part of that value. Masking only ever
    // writes 'X', which none of the names contains, so a second pass finds the same fields and values.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nameAt = std::string::npos;
        const CCardField* field = nullptr;
        for (const auto& candidate : kCardFields) {
            const std::size_t at = text.find(candidate.name, pos);
            if (at < nameAt) {
                nameAt = at;
                field = &candidate;
            }
        }
        if (field == nullptr) return;
        const std::size_t begin = nameAt + field->name.size();
        std::size_t end = begin;
        while (end < text.size() && !EndsValue(text[end], valueEnd)) ++end;
        MaskValue(text, begin, end, field->rule);
        pos = end;
    }
}

namespace {

constexpr std::size_t kShortestCardNumber = 13;
constexpr std::size_t kLongestCardNumber = 19;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The Luhn check over the digits [begin, end): from the rightmost digit, every second digit is doubled
// (less 9 when that is above 9); the sum of all must end in 0.
bool PassesLuhn(const std::string& text, std::size_t begin, std::size_t end) {
    unsigned sum = 0;
    bool doubled = false;
    for (std::size_t i = end; i > begin; --i) {
        unsigned digit = static_cast<unsigned>(text[i - 1] - '0');
        if (doubled) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

}  // namespace

void MaskCardNumbers(std::string& text) {
    // One scan from left to right, run by run; only runs of card-number length are read a second time.
    // Masking writes 'X' inside a run and never joins two runs, so a masked run leaves four digits
    // behind, too few to be masked again.
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while (pos < size) {
        if (!IsDigit(text[pos])) {
            ++pos;
            continue;
        }
        const std::size_t begin = pos;
        while (pos < size && IsDigit(text[pos])) ++pos;
        const std::size_t length = pos - begin;
        if (length >= kShortestCardNumber && length <= kLongestCardNumber && PassesLuhn(text, begin, pos)) {
            MaskAllButLastFour(text, begin, pos);
        }
    }
}
