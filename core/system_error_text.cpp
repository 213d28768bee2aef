#include "core/system_error_text.h"

#include "kvlib/kv_string.h"
#include "platform/crypt.h"

std::string GetSystemErrorText(std::uint32_t code) {
    if (const char* text = platform::CryptErrorText(code)) return text;
    // errno values are small positive numbers; the utility library holds the one errno lookup.
    if (code > 0 && code < 4096) return kvString::SystemErrorText(static_cast<int>(code), false);
    return {};
}
