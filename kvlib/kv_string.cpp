#include "kvlib/kv_string.h"

#include <cstring>

// The constructor from text that every other module needs; the rest of the class's construction,
// assignment and conversions live beside it.
kvString::kvString(const char* text, size_type count) {
    if (text == nullptr) return;
    if (count == npos) {
        assign(text);
    } else {
        assign(text, count);
    }
}
