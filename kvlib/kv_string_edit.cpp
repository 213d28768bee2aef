// kvString's trimming, case, splitting and editing members. Case conversion and white space follow the
// library's "C" tables (kv_char_class.h): bytes of 0x80 and above are left as they are.
#include "kvlib/kv_char_class.h"
#include "kvlib/kv_string.h"
#include "kvlib/kv_string_constants.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

namespace {

using size_type = std::string::size_type;
constexpr size_type npos = std::string::npos;

// The length of the text up to its first zero byte.
size_type LengthToFirstZero(const std::string& text) {
    const size_type zero = text.find('\0');
    return zero == npos ? text.size() : zero;
}

// Replaces bytes from start up to the first zero byte, so text behind an embedded zero keeps its
// case. A start at or past size() maps from the beginning instead of doing nothing. For the five
// bytes "AB\0CD", start 0 changes only A and B, start 3 changes nothing because end is 2, and
// start 5 acts like 0.
template <typename Map>
void MapBytes(std::string& text, size_type start, Map map) {
    const size_type end = LengthToFirstZero(text);
    if (start >= text.size()) start = 0;
    for (size_type i = start; i < end; ++i) text[i] = map(text[i]);
}

}  // namespace

kvString& kvString::TrimLeft() { return TrimLeft(kvStrWhiteSpace, true); }

// With characterSet true, every leading byte found in characters goes; otherwise characters is one
// whole prefix, removed at most once. Trimming "xy" from "xyxyab" leaves "ab" in the first case
// and "xyab" in the second.
kvString& kvString::TrimLeft(const kvString& characters, bool characterSet) {
    if (empty() || characters.empty()) return *this;
    if (characterSet) {
        const kv_char::ByteSet members(characters);
        size_type first = 0;
        while (first < size() && members.Contains((*this)[first])) ++first;
        erase(0, first);
    } else if (StartsWith(characters)) {
        (void)Cut(0, characters.size());
    }
    return *this;
}

kvString& kvString::TrimRight() { return TrimRight(kvStrWhiteSpace, true); }

kvString& kvString::TrimRight(const kvString& characters, bool characterSet) {
    if (empty() || characters.empty()) return *this;
    if (characterSet) {
        const kv_char::ByteSet members(characters);
        size_type end = size();
        while (end > 0 && members.Contains((*this)[end - 1])) --end;
        erase(end);
    } else if (EndsWith(characters)) {
        // The subtraction relies on EndsWith holding only when this string is at least as long as
        // characters; a wrapped result would make erase throw.
        erase(size() - characters.size());
    }
    return *this;
}

kvString& kvString::Trim() { return TrimLeft().TrimRight(); }

kvString& kvString::Trim(const kvString& characters, bool characterSet) {
    return TrimLeft(characters, characterSet).TrimRight(characters, characterSet);
}

kvString kvString::TrimCopy(const kvString& text) {
    kvString copy(text);
    copy.Trim();
    return copy;
}

kvString kvString::TrimCopy(const kvString& text, const kvString& characters, bool characterSet) {
    kvString copy(text);
    copy.Trim(characters, characterSet);
    return copy;
}

kvString& kvString::MakeLower(size_type start) {
    MapBytes(*this, start, kv_char::Lower);
    return *this;
}

// Returns a pointer into this string, or null when it is empty, where MakeLower returns the string
// itself. The pointer is good only until the string is next changed.
const char* kvString::MakeUpper(size_type start) {
    MapBytes(*this, start, kv_char::Upper);
    return empty() ? nullptr : c_str();
}

kvString kvString::LowerCopy(const kvString& text, size_type start) {
    kvString copy(text);
    copy.MakeLower(start);
    return copy;
}

kvString kvString::UpperCopy(const kvString& text, size_type start) {
    kvString copy(text);
    (void)copy.MakeUpper(start);
    return copy;
}

// Empty text gives no parts, even with keepEmpty. Without delimiters the whole text becomes one
// part, untrimmed even with trimEach. Splitting "a,,b," at "," gives "a", "", "b", "" with
// keepEmpty and "a", "b" without. This string must not be an element of parts, which is cleared
// before the text is read.
kvString::size_type kvString::Split(const kvString& delimiters, kvStringVector& parts, bool trimEach,
                                    bool keepEmpty) const {
    parts.clear();
    if (empty()) return 0;
    if (delimiters.empty()) {
        parts.emplace_back(*this);
        return 1;
    }
    const kv_char::ByteSet members(delimiters);
    // Takes the half-open range from..to and trims a view of it, so this string stays unchanged.
    // Emptiness is tested after trimming: a part of blanks alone is dropped when trimEach is set
    // and keepEmpty is not.
    const auto addPart = [&](size_type from, size_type to) {
        std::string_view part(data() + from, to - from);
        if (trimEach) {
            while (!part.empty() && kv_char::IsSpace(part.front())) part.remove_prefix(1);
            while (!part.empty() && kv_char::IsSpace(part.back())) part.remove_suffix(1);
        }
        if (!part.empty() || keepEmpty) parts.emplace_back(part.data(), part.size());
    };
    size_type from = 0;
    if (delimiters.size() == 1) {
        // One delimiter: a byte scan finds it.
        for (size_type at = find(delimiters[0]); at != npos; at = find(delimiters[0], from)) {
            addPart(from, at);
            // After a trailing delimiter from equals size(); find then returns npos and the loop
            // ends.
            from = at + 1;
        }
    } else {
        for (size_type i = 0; i < size(); ++i) {
            if (members.Contains((*this)[i])) {
                addPart(from, i);
                from = i + 1;
            }
        }
    }
    addPart(from, size());  // the rest, empty when the last character was a delimiter
    return parts.size();
}

// Cuts the text into stretches of one repeated byte, stopping at the first zero byte: "aaabb"
// gives "aaa" and "bb". A run is stored when a different byte follows it, so the last one is added
// after the loop.
kvString::size_type kvString::SplitRuns(kvStringVector& runs) const {
    runs.clear();
    const size_type end = LengthToFirstZero(*this);
    size_type runStart = 0;
    for (size_type i = 1; i < end; ++i) {
        if ((*this)[i] != (*this)[runStart]) {
            runs.emplace_back(data() + runStart, i - runStart);
            runStart = i;
        }
    }
    if (end > runStart) runs.emplace_back(data() + runStart, end - runStart);
    return runs.size();
}

kvString kvString::Cut(size_type position, size_type count) {
    kvString removed;
    if (empty() || position >= size()) return removed;
    try {
        // The check above keeps size() - position from wrapping. Cutting 10 characters at position
        // 3 of "abcde" takes min(10, 2) = 2, returns "de" and leaves "abc".
        const size_type length = std::min(count, size() - position);
        removed.assign(*this, position, length);
        erase(position, length);
    } catch (const std::exception&) {
        // Out of memory for the copy: nothing was removed, and the caller gets what was copied.
    }
    return removed;
}

// Returns the resulting size, which is the old one when nothing is inserted. A start of npos takes
// all of other and ignores end; otherwise end is exclusive. Inserting "wxyz" with start 1 and end
// 3 at position 1 of "abc" gives "axybc" and returns 5. A position equal to size() appends.
kvString::size_type kvString::Insert(size_type position, const kvString& other, size_type start, size_type end) {
    if (position > size() || other.empty()) return size();
    size_type from = 0;
    size_type to = other.size();
    if (start != npos) {
        if (start >= other.size()) return size();
        from = start;
        to = std::min(end, other.size());
        // An empty or reversed range must stop here, or to - from would wrap to a huge count.
        if (to <= from) return size();
    }
    try {
        insert(position, other, from, to - from);
    } catch (const std::exception&) {
        // Too long or out of memory: the string stays as it was.
    }
    return size();
}

kvString kvString::Left(size_type count) const { return kvString(substr(0, std::min(count, size()))); }

kvString kvString::Right(size_type count) const {
    // Capping the length keeps the subtraction below from wrapping, so a count beyond the size
    // returns the whole text.
    const size_type length = std::min(count, size());
    return kvString(substr(size() - length));
}

// Unlike Left and Right, the position is not capped: substr throws std::out_of_range when it lies
// past size(), and gives an empty text when it equals size().
kvString kvString::Mid(size_type position, size_type count) const { return kvString(substr(position, count)); }

kvString kvString::Substr(size_type position, size_type count) const { return Mid(position, count); }

kvString kvString::SubString(size_type position, size_type count) const { return Mid(position, count); }

// A position out of range yields a zero byte, which a caller cannot tell from a zero byte stored
// in the text.
char kvString::GetAt(size_type position) const { return position < size() ? (*this)[position] : '\0'; }

// Collects digits across other characters, which are skipped, until a byte of stops appears:
// "12-34;56" with stops ";" gives "1234".
kvString kvString::GetDigits(size_type start, const kvString& stops) const {
    kvString digits;
    if (empty() || start >= size()) return digits;
    const kv_char::ByteSet stopSet(stops);
    for (size_type i = start; i < size(); ++i) {
        const char c = (*this)[i];
        // Tested before the digit check, so a digit listed in stops ends the scan and is not
        // collected.
        if (stopSet.Contains(c)) break;
        if (kv_char::IsDigit(c)) digits.push_back(c);
    }
    return digits;
}

const char* kvString::Reverse() {
    // Only the part before the first zero byte is turned round; that byte and whatever follows
    // keep their places.
    std::reverse(begin(), begin() + static_cast<difference_type>(LengthToFirstZero(*this)));
    return empty() ? nullptr : c_str();
}

// Overwrites first to last, both inclusive, and never changes the length: filling 2 to 3 of
// "abcdef" with '*' gives "ab**ef". npos stands for the first or the last character respectively.
kvString& kvString::Fill(char character, size_type first, size_type last) {
    if (empty()) return *this;
    if (first == npos) first = 0;
    if (last == npos || last >= size()) last = size() - 1;
    if (first >= size() || last < first) return *this;
    std::fill(begin() + static_cast<difference_type>(first), begin() + static_cast<difference_type>(last) + 1,
              character);
    return *this;
}

kvString& kvString::Clear(bool wipe) {
    // Must come before clear(), which sets the size to zero and would leave Wipe nothing to
    // overwrite.
    if (wipe) Wipe();
    clear();
    return *this;
}

// The length stays as it was, so the string then holds size() zero bytes; Clear(true) also empties
// it.
kvString& kvString::Wipe() {
    // explicit_bzero is a write the optimiser must keep even when the bytes are never read again.
    if (!empty()) ::explicit_bzero(data(), size());
    return *this;
}
