// The processor's XML reply read for every kind of processor operation, and the element readers on
// the same text.
#include "processor/host_reply.h"
#include "core/log_writer.h"
#include "core/request.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Every reply read logs the reply document; writing those entries would take most of the time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    GetLog().Stop();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz_support::Text(data, size);

    for (std::int32_t op = 0; op <= 8; ++op) {
        CRequest request;
        request.m_nEnvelope = ENVELOPE_OK;
        request.m_nHostOp = op;
        request.m_strHostReply = text;
        request.ParseHostReply();
    }

    static const char* const kElements[] = {"newOrder", "balanceInquiry", "close", "voidOrderById", "timeoutReversal"};
    for (const char* element : kElements) {
        (void)GetElementStatus(text, element);
        (void)GetElementReason(text, element);
        (void)GetAmountForCurrency(text, element);
        (void)GetActualForCurrency(text, element);
    }
    (void)GetXmlAttribute(text, "status");
    (void)GetXmlAttribute(text, "orderId");
    (void)GetOrderId(text);
    (void)GetValueStoreBalance(text);
    (void)StripXmlUnsafe(text);
    return 0;
}
