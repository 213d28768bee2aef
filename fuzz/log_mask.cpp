// One log entry as the writer masks it, on arbitrary bytes: the card fields, the client frames and
// spans, the administrative tran type, the card numbers anywhere and the control bytes. Card-number
// masking keeps the length, only ever turns digits into 'X' and changes nothing the second time; the
// shown texts hold no control byte that they are to show.
#include "core/card_mask.h"
#include "core/log_writer.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsFraming(unsigned char u) {
    return u == 0x1C || u == 0x02 || u == 0x03 || u == 0x11 || u == 0x12 || u == 0x1E || u == 0x1F;
}

// Whether text holds a control byte (or DEL) other than the framing bytes and, when allowed, the
// layout's TAB, LF and CR.
bool HoldsControl(const std::string& text, bool layoutAllowed) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0x7F) return true;
        if (u >= 0x20 || IsFraming(u)) continue;
        if (layoutAllowed && (c == '\t' || c == '\n' || c == '\r')) continue;
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz_support::Text(data, size);

    std::string numbers = input;
    MaskCardNumbers(numbers);
    Check(numbers.size() == input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        Check(numbers[i] == input[i] || (numbers[i] == 'X' && input[i] >= '0' && input[i] <= '9'));
    }
    std::string again = numbers;
    MaskCardNumbers(again);
    Check(again == numbers);

    const std::string safe = LogSafeText(input);
    Check(!HoldsControl(safe, false));
    if (!HoldsControl(input, false)) Check(safe == input);

    // The writer's whole pass over an entry.
    std::string entry = input;
    MaskCardData(entry, ECardValueEnd::LogEntry);
    MaskLogLine(entry);
    StripAdministrativeTranType(entry);
    MaskCardNumbers(entry);
    ShowForeignControls(entry);
    Check(!HoldsControl(entry, true));
    return 0;
}
