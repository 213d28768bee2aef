// The string class's replacement, searches, split and trims on arbitrary text, pattern and replacement,
// each checked against a plain reference. Input: one flag byte (bit 0 case-sensitive, bits 1-3 the
// maximum, 7 for no limit, bit 4 trim each part, bit 5 keep empty parts), the pattern's and the
// replacement's lengths (one byte each, modulo 16), the pattern, the replacement, then the text.
#include "fuzz/fuzz_support.h"
#include "kvlib/kv_string.h"
#include "kvlib/kv_string_constants.h"
#include "tests/support/plain_search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t npos = std::string::npos;

void Check(bool condition) {
    if (!condition) std::abort();
}

using plain_search::LowerByte;
using plain_search::Matches;

// Copies the stretch before each of the first count positions, then the replacement, and last the
// untouched rest. Needs ascending positions at least pattern.size() apart and count no larger than
// positions.size(); with overlaps, positions[i] - copied would wrap. With text "abcabc", pattern
// "b", replacement "XY", positions 1 and 4 and count 1, the result is "aXYcabc".
std::string ReplaceReference(const std::string& text, const std::string& pattern, const std::string& replacement,
                             const std::vector<std::size_t>& positions, std::size_t count) {
    std::string result;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < count; ++i) {
        result.append(text, copied, positions[i] - copied).append(replacement);
        copied = positions[i] + pattern.size();
    }
    return result.append(text, copied);
}

// Changes text in place and returns how many characters matched, not how many ended up different:
// 'a' to 'A' without case on "aA" counts 2. Equal characters return 0 at once, so 'a' to 'a'
// without case leaves "aA" alone.
std::size_t ReplaceCharReference(std::string& text, char character, char replacement, bool caseSensitive,
                                 std::size_t maximum) {
    if (character == replacement) return 0;
    std::size_t count = 0;
    for (char& c : text) {
        // Tested before the match, so a maximum of 0 changes nothing; npos is never reached.
        if (count == maximum) break;
        if (caseSensitive ? c == character : LowerByte(c) == LowerByte(character)) {
            c = replacement;
            ++count;
        }
    }
    return count;
}

bool IsWhiteSpace(char c) { return kvStrWhiteSpace.find(c) != npos; }

// For text that is all white space the first loop brings from up to to, the second does not run
// and the result is empty.
std::string TrimReference(const std::string& text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && IsWhiteSpace(text[from])) ++from;
    while (to > from && IsWhiteSpace(text[to - 1])) --to;
    return text.substr(from, to - from);
}

// Each byte of delimiters separates by itself: "a,,b" split at "," gives "a", "", "b" with
// keepEmpty and "a", "b" without. Empty text gives no parts even with keepEmpty, and empty
// delimiters give the whole text untrimmed even with trimEach.
std::vector<std::string> SplitReference(const std::string& text, const std::string& delimiters, bool trimEach,
                                        bool keepEmpty) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (delimiters.empty()) return {text};
    std::string current;
    const auto add = [&] {
        // Trimming comes before the empty test, so with trimEach a part of blanks alone is dropped
        // unless keepEmpty is set.
        const std::string part = trimEach ? TrimReference(current) : current;
        if (!part.empty() || keepEmpty) parts.push_back(part);
        current.clear();
    };
    for (char c : text) {
        if (delimiters.find(c) != npos) {
            add();
        } else {
            current += c;
        }
    }
    // The last part has no delimiter after it, so it is added here; "a," thus ends with an empty
    // part when those are kept.
    add();
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // For example, flags 0x2D mean case-sensitive, a maximum of 6, no trimming and empty parts
    // kept.
    const unsigned flags = data[0];
    const bool caseSensitive = (flags & 1) != 0;
    const unsigned maximumCode = (flags >> 1) & 7;
    const std::size_t maximum = maximumCode == 7 ? npos : maximumCode;
    const bool trimEach = (flags & 0x10) != 0;
    const bool keepEmpty = (flags & 0x20) != 0;
    const std::string input = fuzz_support::Text(data + 3, size - 3);
    // Both lengths are cut to what is left, the pattern first. A length byte of 37 asks for 5
    // bytes; with only 3 in the input the pattern takes them all, and replacement and text are
    // empty.
    const std::size_t patternLength = std::min<std::size_t>(data[1] % 16, input.size());
    const std::size_t replacementLength = std::min<std::size_t>(data[2] % 16, input.size() - patternLength);
    const std::string pattern = input.substr(0, patternLength);
    const std::string replacement = input.substr(patternLength, replacementLength);
    const std::string text = input.substr(patternLength + replacementLength);
    const kvString subject(text);

    // Searches: every occurrence forward and backward, counting and listing.
    const auto forward = Matches(text, pattern, caseSensitive, false);
    const auto backward = Matches(text, pattern, caseSensitive, true);
    // n counts from 1. With up to four matches the last round asks for one more than exist, where
    // Find has to return npos; with more matches it still hits a real one.
    for (std::size_t n = 1; n <= std::min<std::size_t>(forward.size(), 4) + 1; ++n) {
        Check(subject.Find(pattern, caseSensitive, n, false) == (n <= forward.size() ? forward[n - 1] : npos));
    }
    for (std::size_t n = 1; n <= std::min<std::size_t>(backward.size(), 4) + 1; ++n) {
        Check(subject.Find(pattern, caseSensitive, n, true) == (n <= backward.size() ? backward[n - 1] : npos));
    }
    int first = -1;
    const std::size_t counted = subject.Count(pattern, caseSensitive, maximum, &first);
    Check(counted == std::min(forward.size(), maximum));
    // A maximum of 0 also gives a count of 0, so first has to be -1 then even if the text holds
    // matches.
    Check(counted == 0 ? first == -1 : first == static_cast<int>(forward[0]));
    std::vector<int> all;
    Check(subject.FindAll(pattern, all, caseSensitive) == forward.size());
    // The form of std::equal with both ends also compares the lengths.
    Check(std::equal(all.begin(), all.end(), forward.begin(), forward.end(),
                     [](int a, std::size_t b) { return static_cast<std::size_t>(a) == b; }));

    // Replacement of texts: the count equals Count with the same maximum, and the text is the
    // reference's; the character form when both are one character long.
    kvString replaced(text);
    const std::size_t count = replaced.Replace(pattern, replacement, caseSensitive, maximum);
    // In these cases nothing may be replaced, although counted can be above zero when pattern and
    // replacement are equal.
    if (pattern.empty() || text.empty() || pattern == replacement) {
        Check(count == 0 && replaced == text);
    } else if (pattern.size() == 1 && replacement.size() == 1) {
        std::string expected = text;
        Check(count == ReplaceCharReference(expected, pattern[0], replacement[0], caseSensitive, maximum));
        Check(replaced == expected);
    } else {
        // The maximum takes the earliest matches, so the first count entries of forward are the
        // ones replaced.
        Check(count == counted);
        Check(replaced.size() == text.size() + count * replacement.size() - count * pattern.size());
        Check(replaced == ReplaceReference(text, pattern, replacement, forward, count));
    }
    Check(kvString::ReplaceCopy(subject, pattern, replacement, caseSensitive, maximum) == replaced);

    // Replacement of characters.
    if (!pattern.empty() && !replacement.empty()) {
        // Only the first character of each is used, so longer patterns and replacements reach the
        // character form too.
        kvString characters(text);
        std::string expected = text;
        const std::size_t expectedCount =
            ReplaceCharReference(expected, pattern[0], replacement[0], caseSensitive, maximum);
        Check(characters.Replace(pattern[0], replacement[0], caseSensitive, maximum) == expectedCount);
        Check(characters == expected);
    }

    // Split by the pattern's characters.
    kvStringVector parts;
    const auto expectedParts = SplitReference(text, pattern, trimEach, keepEmpty);
    Check(subject.Split(pattern, parts, trimEach, keepEmpty) == expectedParts.size());
    Check(std::equal(parts.begin(), parts.end(), expectedParts.begin(), expectedParts.end(),
                     [](const kvString& a, const std::string& b) { return a == b; }));

    // Trims: white space, and the pattern as a set and as a text.
    Check(kvString::TrimCopy(subject) == TrimReference(text));
    if (!pattern.empty()) {
        // When every character is in the set, or the text is empty, both searches give npos; the
        // test below then expects "" and avoids a substr that would throw.
        const std::size_t from = text.find_first_not_of(pattern);
        const std::size_t last = text.find_last_not_of(pattern);
        Check(kvString::TrimCopy(subject, pattern, true) == (from == npos ? "" : text.substr(from, last - from + 1)));
        std::string expected = text;
        // As a text, the pattern goes at most once from each end: "xxaxx" with "x" becomes "xax",
        // while the set form above gives "a". The front goes first, so "aaa" with "aa" leaves "a",
        // which is too short for a second removal.
        if (expected.compare(0, pattern.size(), pattern) == 0) expected.erase(0, pattern.size());
        if (expected.size() >= pattern.size() &&
            expected.compare(expected.size() - pattern.size(), npos, pattern) == 0) {
            expected.erase(expected.size() - pattern.size());
        }
        Check(kvString::TrimCopy(subject, pattern, false) == expected);
    }
    return 0;
}
