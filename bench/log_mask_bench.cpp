// The log writer's masking of one entry, as its thread runs it on every entry: the card fields, the
// client frames and spans, the administrative tran type, then the card numbers anywhere in the text and
// the control bytes that the server's own entries never hold.

#include "core/card_mask.h"
#include "core/log_writer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A request line as the client connection logs it, about 300 characters, with the Memo between.
std::string RequestEntry(const std::string& memo) {
    return "[14:15:16]Request ->[TStream=Transaction\x1c"
           "MerchantID=M100\x1c"
           "TranType=PrePaid\x1c"
           "InvoiceNo=INV1\x1c"
           "RefNo=20240709141516000123\x1c"
           "TranCode=Sale\x1c"
           "OperatorID=op1\x1c"
           "AcctNo=6000123456789012\x1c"
           "ExpDate=1225\x1c"
           "CVVData=987\x1c"
           "Purchase=12.34\x1c"
           "Memo=" +
           memo + "\x1cSequenceNo=0001234567] from 127.0.0.1:0001";
}

const std::string kRequestEntry = RequestEntry("card 6006494444444448 thank you");
// The same line with a card number typed in groups into the Memo, beside a date and an amount.
const std::string kGroupedEntry = RequestEntry("6006 4944 4444 4448 on 2024-07-09 12.34");

void MaskFieldsFramesAndSpans(std::string& entry) {
    MaskCardData(entry, ECardValueEnd::LogEntry);
    MaskLogLine(entry);
    StripAdministrativeTranType(entry);
}

void BM_MaskLogEntryWithoutCardNumbers(benchmark::State& state) {
    for (auto _ : state) {
        std::string entry = kRequestEntry;
        MaskFieldsFramesAndSpans(entry);
        benchmark::DoNotOptimize(entry);
    }
}
BENCHMARK(BM_MaskLogEntryWithoutCardNumbers);

void BM_MaskLogEntry(benchmark::State& state) {
    for (auto _ : state) {
        std::string entry = kRequestEntry;
        MaskFieldsFramesAndSpans(entry);
        MaskCardNumbers(entry);
        ShowForeignControls(entry);
        benchmark::DoNotOptimize(entry);
    }
}
BENCHMARK(BM_MaskLogEntry);

void BM_MaskLogEntryWithGroupedCardNumber(benchmark::State& state) {
    for (auto _ : state) {
        std::string entry = kGroupedEntry;
        MaskFieldsFramesAndSpans(entry);
        MaskCardNumbers(entry);
        ShowForeignControls(entry);
        benchmark::DoNotOptimize(entry);
    }
}
BENCHMARK(BM_MaskLogEntryWithGroupedCardNumber);

}  // namespace
