#include "core/system_error_text.h"

#include "platform/crypt.h"

#include <cstring>

std::string GetSystemErrorText(std::uint32_t code) {
    if (const char* text = platform::CryptErrorText(code)) return text;
    // errno values are small positive numbers; strerrordesc_np knows no text for an unknown one.
    if (code > 0 && code < 4096) {
        if (const char* text = strerrordesc_np(static_cast<int>(code))) return text;
    }
    return {};
}
