#pragma once
// A plain reference for the utility library's text searches, shared by its tests and its fuzz target:
// every non-overlapping occurrence of a pattern, byte by byte, with ASCII-only case folding.

#include <cstddef>
#include <string>
#include <vector>

namespace plain_search {

inline char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool MatchesAt(const std::string& text, std::size_t at, const std::string& pattern, bool caseSensitive) {
    if (at + pattern.size() > text.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char a = text[at + i];
        const char b = pattern[i];
        if (caseSensitive ? a != b : LowerByte(a) != LowerByte(b)) return false;
    }
    return true;
}

// Every non-overlapping occurrence, first to last (forward) or last to first (backward).
inline std::vector<std::size_t> Matches(const std::string& text, const std::string& pattern, bool caseSensitive,
                                        bool reverse) {
    std::vector<std::size_t> found;
    if (pattern.empty() || pattern.size() > text.size()) return found;
    if (!reverse) {
        for (std::size_t at = 0; at + pattern.size() <= text.size();) {
            if (MatchesAt(text, at, pattern, caseSensitive)) {
                found.push_back(at);
                at += pattern.size();
            } else {
                ++at;
            }
        }
    } else {
        for (std::size_t end = text.size(); end >= pattern.size();) {
            const std::size_t at = end - pattern.size();
            if (MatchesAt(text, at, pattern, caseSensitive)) {
                found.push_back(at);
                end = at;
            } else {
                --end;
            }
        }
    }
    return found;
}

}  // namespace plain_search
