/*
 * Splits header-framed messages and tells when one has arrived whole. Both scans gather a line
 * byte by byte, drop '\r' and treat an empty line as the end of the headers. The completeness scan
 * takes its length from lines the header test accepts.
 */
#include "channel/length_framing.h"

#include "core/text_fields.h"

#include <cctype>
#include <cstdint>

bool IsContentLengthHeader(const std::string& line) {
    if (line.empty() || (line[0] != 'c' && line[0] != 'C')) return false;
    if (line.size() < HTTP_CONTENT_LENGTH_HEADER.size()) return false;
    for (std::size_t i = 0; i < HTTP_CONTENT_LENGTH_HEADER.size(); ++i) {
        // The constant is upper case, so only the line is converted; toupper is undefined for
        // negative char values, hence the cast.
        if (std::toupper(static_cast<unsigned char>(line[i])) != HTTP_CONTENT_LENGTH_HEADER[i]) return false;
    }
    return true;
}

long long GetContentLengthValue(const std::string& line) {
    return LeadingNumber(MidFrom(line, static_cast<std::int64_t>(HTTP_CONTENT_LENGTH_HEADER.size()) + 1));
}

int SplitHeaderLines(const std::string& raw, std::vector<std::string>& lines, std::string& body) {
    lines.clear();
    body.clear();
    std::string line;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.empty()) {
            body = raw.substr(i + 1);
            return static_cast<int>(lines.size());
        }
        lines.push_back(line);
        line.clear();
    }
    // Without an empty line the body stays empty, and a last line lacking its '\n' still counts.
    if (!line.empty()) lines.push_back(line);
    return static_cast<int>(lines.size());
}

bool IsLengthFramedComplete(const std::string& text, long long expected) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty()) {
            if (IsContentLengthHeader(line)) expected = GetContentLengthValue(line);
            line.clear();
            continue;
        }
        if (expected == 0) return true;
        // After "Content-Length: 5" and an empty line, "hello" completes the message; with 4 or 6
        // bytes the scan goes on to the next empty line.
        if (static_cast<long long>(text.size() - (i + 1)) == expected) return true;
    }
    return false;
}
