// The arithmetic evaluator on any statement, with and without variables: it ends with a value or one
// of its two failures, never a crash, a hang or an overrun.
#include "kvlib/kv_math.h"
#include "fuzz/fuzz_support.h"
#include "kvlib/kv_exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Deeply nested groups are worked in quadratic time by design; long inputs only slow the search.
    if (size > 512) return 0;
    const kvString statement(fuzz_support::Text(data, size));
    const kvMathVariables variables{{kvString("x"), 3.0}, {kvString("rate"), -0.5}, {kvString(""), 1.0}};
    for (const kvMathVariables* list : {static_cast<const kvMathVariables*>(nullptr), &variables}) {
        kvString text;
        try {
            (void)statement.ProcessMathStatement(list, &text);
            // The result text is "%+2.15f" of the value: always signed, infinities and NaN included.
            if (text.empty() || (text[0] != '+' && text[0] != '-')) std::abort();
        } catch (const kvException& failure) {
            if (failure.m_Message != "Failed to process math statement: divide by zero." &&
                failure.m_Message != "Failed to process math statement: unbalanced parenthesis.") {
                std::abort();
            }
        }
    }
    return 0;
}
