// kvString's search, comparison and replacement members.
//
// Every text search runs over the string's bytes by length, zero bytes included, and never takes more
// than one pass over the text: a pattern's occurrences are found one after the other, each search going
// on behind the previous match (non-overlapping), forward from the front or backward from the end.
// Case-insensitive searches compare bytes through the library's "C" case table; nothing is copied or
// lower-cased per step.
#include "kvlib/kv_char_class.h"
#include "kvlib/kv_string.h"
#include "kvlib/kv_string_constants.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

using size_type = std::string::size_type;
constexpr size_type npos = std::string::npos;

constexpr std::array<unsigned char, 256> kIdentityTable = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c);
    return table;
}();

const std::array<unsigned char, 256>& FoldTable(bool caseSensitive) {
    return caseSensitive ? kIdentityTable : kv_char::kLowerTable;
}

// The occurrences of a pattern in text[0, length), first to last, non-overlapping. A one-byte pattern
// is looked for byte by byte; a longer one with the C library's linear substring search (exact case) or
// with a Horspool search over case-folded bytes (either case). The text and the pattern must outlive
// the object.
class ForwardMatches {
public:
    ForwardMatches(const char* text, size_type length, std::string_view pattern, bool caseSensitive)
        : m_text(reinterpret_cast<const unsigned char*>(text)),
          m_length(text == nullptr ? 0 : length),
          m_pattern(reinterpret_cast<const unsigned char*>(pattern.data())),
          m_patternLength(pattern.size()),
          m_fold(FoldTable(caseSensitive).data()),
          m_caseSensitive(caseSensitive) {
        if (!m_caseSensitive && m_patternLength > 1) {
            m_shift.fill(m_patternLength);
            for (size_type i = 0; i + 1 < m_patternLength; ++i) m_shift[m_fold[m_pattern[i]]] = m_patternLength - 1 - i;
        }
    }

    // The next occurrence's position, or npos when there is none.
    size_type Next() {
        if (m_patternLength == 0 || m_next >= m_length || m_length - m_next < m_patternLength) return npos;
        const size_type found = m_patternLength == 1 ? NextByte() : (m_caseSensitive ? NextExact() : NextFolded());
        m_next = found == npos ? m_length : found + m_patternLength;
        return found;
    }

private:
    size_type NextByte() const {
        const unsigned char wanted = m_fold[m_pattern[0]];
        if (m_caseSensitive || kv_char::kUpperTable[wanted] == wanted) {
            const void* hit = std::memchr(m_text + m_next, wanted, m_length - m_next);
            return hit == nullptr ? npos : static_cast<const unsigned char*>(hit) - m_text;
        }
        for (size_type i = m_next; i < m_length; ++i) {
            if (m_fold[m_text[i]] == wanted) return i;
        }
        return npos;
    }

    // Short patterns: the standard search (a byte scan for the first character, then a compare), the
    // fastest here and linear for a bounded pattern length; longer ones: the C library's two-way search,
    // linear whatever the pattern.
    size_type NextExact() const {
        if (m_patternLength <= kShortPattern) {
            const std::string_view rest(reinterpret_cast<const char*>(m_text) + m_next, m_length - m_next);
            const size_type hit = rest.find(std::string_view(reinterpret_cast<const char*>(m_pattern), m_patternLength));
            return hit == npos ? npos : hit + m_next;
        }
        const void* hit = ::memmem(m_text + m_next, m_length - m_next, m_pattern, m_patternLength);
        return hit == nullptr ? npos : static_cast<const unsigned char*>(hit) - m_text;
    }
    static constexpr size_type kShortPattern = 32;

    size_type NextFolded() const {
        const size_type last = m_patternLength - 1;
        for (size_type s = m_next; m_length - s >= m_patternLength;) {
            const unsigned char tail = m_fold[m_text[s + last]];
            if (tail == m_fold[m_pattern[last]]) {
                size_type i = 0;
                while (i < last && m_fold[m_text[s + i]] == m_fold[m_pattern[i]]) ++i;
                if (i == last) return s;
            }
            s += m_shift[tail];
        }
        return npos;
    }

    const unsigned char* m_text;
    size_type m_length;
    const unsigned char* m_pattern;
    size_type m_patternLength;
    const unsigned char* m_fold;
    bool m_caseSensitive;
    std::array<size_type, 256> m_shift{};
    size_type m_next = 0;  // where the next search starts
};

// The occurrences of a pattern in text[0, length), last to first, non-overlapping counted from the end:
// after a match the search goes on in front of it. A Horspool search that moves its window towards the
// front, over case-folded bytes when asked.
class BackwardMatches {
public:
    BackwardMatches(const char* text, size_type length, std::string_view pattern, bool caseSensitive)
        : m_text(reinterpret_cast<const unsigned char*>(text)),
          m_end(text == nullptr ? 0 : length),
          m_pattern(reinterpret_cast<const unsigned char*>(pattern.data())),
          m_patternLength(pattern.size()),
          m_fold(FoldTable(caseSensitive).data()) {
        m_shift.fill(m_patternLength);
        for (size_type i = m_patternLength; i-- > 1;) m_shift[m_fold[m_pattern[i]]] = i;
    }

    // The previous occurrence's position, or npos when there is none.
    size_type Previous() {
        if (m_patternLength == 0 || m_end < m_patternLength) return npos;
        const unsigned char first = m_fold[m_pattern[0]];
        for (size_type s = m_end - m_patternLength;;) {
            const unsigned char head = m_fold[m_text[s]];
            if (head == first) {
                size_type i = 1;
                while (i < m_patternLength && m_fold[m_text[s + i]] == m_fold[m_pattern[i]]) ++i;
                if (i == m_patternLength) {
                    m_end = s;
                    return s;
                }
            }
            const size_type shift = m_shift[head];
            if (s < shift) break;
            s -= shift;
        }
        m_end = 0;
        return npos;
    }

private:
    const unsigned char* m_text;
    size_type m_end;  // every further match lies before this position
    const unsigned char* m_pattern;
    size_type m_patternLength;
    const unsigned char* m_fold;
    std::array<size_type, 256> m_shift{};
};

std::string_view WithoutTrailingWhiteSpace(std::string_view text) {
    size_type end = text.size();
    while (end > 0 && kv_char::IsSpace(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string_view UpToFirstZero(std::string_view text) {
    const size_type zero = text.find('\0');
    return zero == npos ? text : text.substr(0, zero);
}

// Where a set or class search begins, or npos when it finds nothing: forward from the start; backward
// from the start, or from the last byte when the start lies at or past the end and pastEndIsLast is set.
size_type SearchStart(size_type length, size_type start, bool reverse, bool pastEndIsLast) {
    if (length == 0) return npos;
    if (start < length) return start;
    return reverse && pastEndIsLast ? length - 1 : npos;
}

template <typename Predicate>
size_type FindByte(const std::string& text, size_type from, bool reverse, Predicate matches) {
    if (from == npos) return npos;
    if (reverse) {
        for (size_type i = from + 1; i-- > 0;) {
            if (matches(text[i])) return i;
        }
        return npos;
    }
    for (size_type i = from; i < text.size(); ++i) {
        if (matches(text[i])) return i;
    }
    return npos;
}

bool EqualBytes(std::string_view a, std::string_view b, bool caseSensitive) {
    if (a.size() != b.size()) return false;
    if (caseSensitive) return a == b;
    for (size_type i = 0; i < a.size(); ++i) {
        if (kv_char::Upper(a[i]) != kv_char::Upper(b[i])) return false;
    }
    return true;
}

}  // namespace

kvString::size_type kvString::FindInText(const char* text, size_type length, const kvString& pattern,
                                         bool caseSensitive, size_type occurrence, bool reverse) {
    if (text == nullptr || pattern.empty() || length == 0 || pattern.size() > length || occurrence == 0) return npos;
    size_type found = npos;
    if (reverse) {
        BackwardMatches matches(text, length, pattern, caseSensitive);
        for (size_type n = 0; n < occurrence; ++n) {
            found = matches.Previous();
            if (found == npos) break;
        }
    } else {
        ForwardMatches matches(text, length, pattern, caseSensitive);
        for (size_type n = 0; n < occurrence; ++n) {
            found = matches.Next();
            if (found == npos) break;
        }
    }
    return found;
}

kvString::size_type kvString::Find(const kvString& pattern, bool caseSensitive, size_type occurrence,
                                   bool reverse) const {
    return FindInText(data(), size(), pattern, caseSensitive, occurrence, reverse);
}

kvString::size_type kvString::Find(size_type start, const kvString& pattern, bool caseSensitive,
                                   size_type occurrence, bool reverse) const {
    if (start >= size()) return npos;
    const size_type found = FindInText(data() + start, size() - start, pattern, caseSensitive, occurrence, reverse);
    return found == npos ? npos : found + start;
}

kvString::size_type kvString::FindAll(const kvString& pattern, std::vector<int>& positions,
                                      bool caseSensitive) const {
    size_type appended = 0;
    ForwardMatches matches(data(), size(), pattern, caseSensitive);
    for (size_type found = matches.Next(); found != npos && found <= static_cast<size_type>(INT_MAX);
         found = matches.Next()) {
        positions.push_back(static_cast<int>(found));
        ++appended;
    }
    return appended;
}

kvString::size_type kvString::Count(const kvString& pattern, bool caseSensitive, size_type maximum,
                                    int* first) const {
    size_type count = 0;
    ForwardMatches matches(data(), size(), pattern, caseSensitive);
    while (count < maximum) {
        const size_type found = matches.Next();
        if (found == npos) break;
        if (count == 0 && first != nullptr) *first = found <= static_cast<size_type>(INT_MAX) ? static_cast<int>(found) : -1;
        ++count;
    }
    return count;
}

kvString::size_type kvString::Replace(const kvString& pattern, const kvString& replacement, bool caseSensitive,
                                      size_type maximum) {
    if (pattern.empty() || empty()) return 0;
    if (pattern == replacement) return 0;
    if (pattern.size() == 1 && replacement.size() == 1) return Replace(pattern[0], replacement[0], caseSensitive, maximum);

    // One pass: the text between the matches and the replacements go into a new text, which then takes
    // this one's place (the pattern or the replacement may be this string itself).
    ForwardMatches matches(data(), size(), pattern, caseSensitive);
    std::string result;
    size_type count = 0;
    size_type copied = 0;  // the text before this position is in result
    while (count < maximum) {
        const size_type found = matches.Next();
        if (found == npos) break;
        if (count == 0) result.reserve(size() + (replacement.size() > pattern.size() ? size() / 8 : 0));
        result.append(data() + copied, found - copied);
        result.append(replacement);
        copied = found + pattern.size();
        ++count;
    }
    if (count == 0) return 0;
    result.append(data() + copied, size() - copied);
    std::string::swap(result);
    return count;
}

kvString::size_type kvString::Replace(char character, char replacement, bool caseSensitive, size_type maximum) {
    if (character == replacement) return 0;
    size_type count = 0;
    const char wanted = caseSensitive ? character : kv_char::Lower(character);
    for (size_type i = 0; i < size() && count < maximum; ++i) {
        const char c = caseSensitive ? (*this)[i] : kv_char::Lower((*this)[i]);
        if (c == wanted) {
            (*this)[i] = replacement;
            ++count;
        }
    }
    return count;
}

kvString kvString::ReplaceCopy(const kvString& source, const kvString& pattern, const kvString& replacement,
                               bool caseSensitive, size_type maximum) {
    kvString copy(source);
    (void)copy.Replace(pattern, replacement, caseSensitive, maximum);
    return copy;
}

kvString kvString::ReplaceCopy(const kvString& source, char character, char replacement, bool caseSensitive,
                               size_type maximum) {
    kvString copy(source);
    (void)copy.Replace(character, replacement, caseSensitive, maximum);
    return copy;
}

kvString::size_type kvString::FindFirstOf(const kvString& set, size_type start, bool caseSensitive,
                                          bool reverse) const {
    if (set.empty()) return npos;
    const kv_char::ByteSet members(set, !caseSensitive);
    return FindByte(*this, SearchStart(size(), start, reverse, true), reverse,
                    [&members](char c) { return members.Contains(c); });
}

kvString::size_type kvString::FindFirstNotOf(const kvString& set, size_type start, bool caseSensitive,
                                             bool reverse) const {
    if (set.empty()) return npos;
    const kv_char::ByteSet members(set, !caseSensitive);
    return FindByte(*this, SearchStart(size(), start, reverse, true), reverse,
                    [&members](char c) { return !members.Contains(c); });
}

kvString::size_type kvString::FindCharOfClass(unsigned classMask, size_type start, bool reverse) const {
    return FindByte(*this, SearchStart(size(), start, reverse, start == npos), reverse,
                    [classMask](char c) { return (kv_char::Class(c) & classMask) != 0; });
}

kvString::size_type kvString::FindCharNotOfClass(unsigned classMask, size_type start, bool reverse) const {
    return FindByte(*this, SearchStart(size(), start, reverse, start == npos), reverse,
                    [classMask](char c) { return (kv_char::Class(c) & classMask) == 0; });
}

const char* kvStrIStr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    if (*pattern == '\0') return text;
    const char first = kv_char::Lower(*pattern);
    for (const char* start = text; *start != '\0'; ++start) {
        if (kv_char::Lower(*start) != first) continue;
        size_type i = 1;
        while (pattern[i] != '\0' && start[i] != '\0' && kv_char::Lower(start[i]) == kv_char::Lower(pattern[i])) ++i;
        if (pattern[i] == '\0') return start;
        if (start[i] == '\0') return nullptr;  // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

bool kvString::StartsWith(const kvString& text, bool caseSensitive, bool skipWhiteSpace) const {
    if (text.empty()) return empty();
    if (size() < text.size()) return false;
    size_type from = 0;
    if (skipWhiteSpace) {
        while (from < size() && kv_char::IsSpace((*this)[from])) ++from;
        if (size() - from < text.size()) return false;
    }
    return EqualBytes(std::string_view(*this).substr(from, text.size()), text, caseSensitive);
}

bool kvString::EndsWith(const kvString& text, bool caseSensitive, bool skipWhiteSpace) const {
    if (text.empty()) return empty();
    if (size() < text.size()) return false;
    std::string_view rest(*this);
    if (skipWhiteSpace) {
        rest = WithoutTrailingWhiteSpace(rest);
        if (rest.size() < text.size()) return false;
    }
    return EqualBytes(rest.substr(rest.size() - text.size()), text, caseSensitive);
}

int kvString::EnclosedBy(const kvString& set, int ends) const {
    if (empty() || set.empty()) return 0;
    const kv_char::ByteSet members(set);
    int result = 0;
    if ((ends & 1) != 0 && members.Contains(front())) result |= 1;
    if ((ends & 2) != 0 && members.Contains(back())) result |= 2;
    return result;
}

int kvString::Compare(const kvString& other, bool caseSensitive, bool shorterLength,
                      bool ignoreTrailingWhiteSpace) const {
    std::string_view mine(*this);
    std::string_view theirs(other);
    if (ignoreTrailingWhiteSpace) {
        mine = WithoutTrailingWhiteSpace(mine);
        theirs = WithoutTrailingWhiteSpace(theirs);
    }
    if (mine.empty() || theirs.empty()) {
        return mine.size() < theirs.size() ? -1 : (mine.size() > theirs.size() ? 1 : 0);
    }
    // Byte by byte up to each text's first zero byte, as the C library's string comparisons go; with
    // shorterLength only the first n bytes count, n being the shorter length.
    const size_type limit = shorterLength ? std::min(mine.size(), theirs.size()) : npos;
    mine = UpToFirstZero(mine).substr(0, limit);
    theirs = UpToFirstZero(theirs).substr(0, limit);
    const unsigned char* fold = FoldTable(caseSensitive).data();
    const size_type common = std::min(mine.size(), theirs.size());
    for (size_type i = 0; i < common; ++i) {
        const unsigned char a = fold[static_cast<unsigned char>(mine[i])];
        const unsigned char b = fold[static_cast<unsigned char>(theirs[i])];
        if (a != b) return a < b ? -1 : 1;
    }
    return mine.size() < theirs.size() ? -1 : (mine.size() > theirs.size() ? 1 : 0);
}

int kvString::CompareTo(const kvString& other, bool caseSensitive, bool shorterLength,
                        bool ignoreTrailingWhiteSpace) const {
    return Compare(other, caseSensitive, shorterLength, ignoreTrailingWhiteSpace);
}

bool kvString::IsNumeric(bool digitsOnly) const {
    if (empty()) return false;
    if (digitsOnly) return std::all_of(begin(), end(), [](char c) { return kv_char::IsDigit(c); });
    size_type i = 0;
    while (i < size() && (*this)[i] == ' ') ++i;
    if (i == size()) return false;
    bool sign = false;
    bool point = false;
    bool digit = false;
    for (; i < size(); ++i) {
        const char c = (*this)[i];
        if (kv_char::IsDigit(c)) {
            digit = true;
        } else if (c == '+' || c == '-') {
            if (sign || digit || point) return false;
            sign = true;
        } else if (c == '.') {
            if (point) return false;
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

bool kvString::IsEmpty(bool whiteSpaceIsEmpty) const {
    if (empty()) return true;
    if (!whiteSpaceIsEmpty) return false;
    return find_first_not_of(kvStrWhiteSpace) == npos;
}
