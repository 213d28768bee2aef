#pragma once
// The utility library's one exception type. Every failure that a caller must not overlook is thrown as
// a kvException by value, with a printf-formatted message that ends with the offending value in
// parentheses ("Failed to open file: (%s)."). Queries that merely find nothing return false, npos, 0
// or the empty text and throw nothing; the standard string's own length and range errors pass through
// unchanged.

#include "kvlib/kv_string.h"

class kvException {
public:
    // The message, formatted as kvString::Format formats.
    explicit kvException(const char* format, ...) __attribute__((format(printf, 2, 3)));
    kvException(const kvException& other) = default;
    kvException& operator=(const kvException& other) = default;
    ~kvException() = default;

    // The message, for a catcher.
    const kvString& Message() const { return m_Message; }

    kvString m_Message;
};
