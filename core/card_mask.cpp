#include "core/card_mask.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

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

// The Luhn check, fed the digits from the rightmost one leftwards: every second digit is doubled (less 9
// when that is above 9); the sum of all must end in 0.
class CLuhnSum {
public:
    void Add(char c) {
        unsigned digit = static_cast<unsigned>(c - '0');
        if (m_bDoubled) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        m_nSum += digit;
        m_bDoubled = !m_bDoubled;
    }
    bool Passes() const { return m_nSum % 10 == 0; }

private:
    unsigned m_nSum = 0;
    bool m_bDoubled = false;
};

// The Luhn check over the digits [begin, end).
bool PassesLuhn(const std::string& text, std::size_t begin, std::size_t end) {
    CLuhnSum sum;
    for (std::size_t i = end; i > begin; --i) sum.Add(text[i - 1]);
    return sum.Passes();
}

constexpr std::size_t kLongestGroup = 6;
// What stands in for a masked digit; a digit run right after it is the rest of a masked number.
constexpr char kMasked = 'X';

bool IsGroupSeparator(char c) { return c == ' ' || c == '-' || c == '.'; }

// One group of a number written in groups: the digits [begin, end), and the separator before it (none
// for the first group of a chain).
struct SDigitGroup {
    std::size_t begin;
    std::size_t end;
    char separator;
};

// The end of the run of digits that starts at pos.
std::size_t RunEnd(const std::string& text, std::size_t pos) {
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    return pos;
}

// The group after the one that ends at end, when a single separator and a run of at most six digits
// follow it.
bool NextGroup(const std::string& text, std::size_t end, SDigitGroup& next) {
    if (end + 1 >= text.size() || !IsGroupSeparator(text[end]) || !IsDigit(text[end + 1])) return false;
    const std::size_t runEnd = RunEnd(text, end + 1);
    if (runEnd - (end + 1) > kLongestGroup) return false;
    next = {end + 1, runEnd, text[end]};
    return true;
}

// The Luhn check over the digits of groups [first, last].
bool GroupsPassLuhn(const std::string& text, const std::vector<SDigitGroup>& groups, std::size_t first,
                    std::size_t last) {
    CLuhnSum sum;
    for (std::size_t g = last + 1; g > first; --g) {
        for (std::size_t i = groups[g - 1].end; i > groups[g - 1].begin; --i) sum.Add(text[i - 1]);
    }
    return sum.Passes();
}

// Every digit of groups [first, last] but the last four becomes 'X'; the separators stay.
void MaskGroupsButLastFour(std::string& text, const std::vector<SDigitGroup>& groups, std::size_t first,
                           std::size_t last) {
    std::size_t kept = 0;
    for (std::size_t g = last + 1; g > first; --g) {
        for (std::size_t i = groups[g - 1].end; i > groups[g - 1].begin; --i) {
            if (kept < 4) {
                ++kept;
            } else {
                text[i - 1] = kMasked;
            }
        }
    }
}

// The chain of groups that starts with the run [begin, end): runs of one to six digits joined by single
// separators. Every stretch of consecutive groups with one separator throughout and 13 to 19 digits in
// all is a card number when it passes the Luhn check; all of them are looked at on the digits as they
// were, then masked. Returns where the chain ends.
std::size_t MaskGroupedNumbers(std::string& text, std::size_t begin, std::size_t end) {
    // Most chains are amounts, dates, times and addresses: too few digits, found without storing them.
    std::size_t digits = end - begin;
    SDigitGroup group{begin, end, '\0'};
    while (digits < kShortestCardNumber && NextGroup(text, group.end, group)) digits += group.end - group.begin;
    if (digits < kShortestCardNumber) return group.end;

    // Kept by each thread from call to call, so that the writer thread does not allocate them per entry.
    thread_local std::vector<SDigitGroup> groups;
    thread_local std::vector<std::pair<std::size_t, std::size_t>> numbers;
    groups.assign(1, {begin, end, '\0'});
    numbers.clear();
    while (NextGroup(text, groups.back().end, group)) groups.push_back(group);
    for (std::size_t first = 0; first + 1 < groups.size(); ++first) {
        const char separator = groups[first + 1].separator;
        std::size_t count = groups[first].end - groups[first].begin;
        for (std::size_t last = first + 1; last < groups.size() && groups[last].separator == separator; ++last) {
            count += groups[last].end - groups[last].begin;
            if (count > kLongestCardNumber) break;
            if (count >= kShortestCardNumber && GroupsPassLuhn(text, groups, first, last)) {
                numbers.emplace_back(first, last);
            }
        }
    }
    for (const auto& [first, last] : numbers) MaskGroupsButLastFour(text, groups, first, last);
    return groups.back().end;
}

}  // namespace

void MaskCardNumbers(std::string& text) {
    // One scan from left to right, run by run; only runs of card-number length, and chains of groups
    // with enough digits, are read a second time. Masking writes 'X' and never joins two runs or two
    // groups. A masked number leaves at most four digits of its own behind; a run right after an 'X' is
    // such a rest and starts no chain, so a second pass finds no number that the first one did not.
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while (pos < size) {
        if (!IsDigit(text[pos])) {
            ++pos;
            continue;
        }
        const std::size_t begin = pos;
        pos = RunEnd(text, pos);
        const std::size_t length = pos - begin;
        if (length >= kShortestCardNumber && length <= kLongestCardNumber && PassesLuhn(text, begin, pos)) {
            MaskAllButLastFour(text, begin, pos);
        } else if (length <= kLongestGroup && (begin == 0 || text[begin - 1] != kMasked)) {
            pos = MaskGroupedNumbers(text, begin, pos);
        }
    }
}
