#pragma once
// Messages framed by header lines and a Content-Length, as both the processor's host (HTTP) and the
// deployment service send them: header lines up to the first empty line, then a body whose length
// the last Content-Length line gives.

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view HTTP_CONTENT_LENGTH_HEADER = "CONTENT-LENGTH:";

// The text's lines up to the first empty one (carriage returns dropped) and the body after it; the
// number of lines.
int SplitHeaderLines(const std::string& raw, std::vector<std::string>& lines, std::string& body);
// Scans header lines up to the first empty line after which exactly the Content-Length's number of
// bytes follows ('\n' ends a line, '\r' is dropped; a later Content-Length replaces an earlier one);
// `expected` is the length a reply without a Content-Length line must have (0: complete at once).
bool IsLengthFramedComplete(const std::string& text, long long expected);
// True when the line starts with "Content-Length:" in any letter case.
bool IsContentLengthHeader(const std::string& line);
// The decimal number that starts one character after the header's colon; 0 when there is none.
long long GetContentLengthValue(const std::string& line);
