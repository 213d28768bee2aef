// The date parser on arbitrary text and format type: each parse ends with a valid date or a
// kvException that leaves the date unset, never a crash, a hang or an overrun.
#include "fuzz/fuzz_support.h"
#include "kvlib/kv_date.h"
#include "kvlib/kv_exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 256) return 0;
    // The first byte chooses the type: 0 to 35, or one beyond the last type.
    const unsigned type = data[0] % 37u;
    const kvString text(fuzz_support::Text(data + 1, size - 1));
    kvDate date(2000, 1, 1);
    try {
        date.Parse(text, type);
    } catch (const kvException& failure) {
        if (date.GetValue() != 0.0 || failure.m_Message.empty()) std::abort();
        return 0;
    }
    // A date that was read holds valid parts, which give the same value again.
    if (!(date.GetValue() > 0.0)) std::abort();
    kvDateParts parts;
    date.GetParts(parts);
    try {
        if (kvDate(parts).GetValue() != date.GetValue()) std::abort();
    } catch (const kvException&) {
        std::abort();
    }
    return 0;
}
