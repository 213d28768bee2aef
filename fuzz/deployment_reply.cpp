// The deployment service's messages: the message layer's split and parse, the parameter reply read
// into a parameter map, and the log masking of the same text.
#include "deployment/krds_channel.h"
#include "deployment/param_reply.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz_support::Text(data, size);

    std::vector<std::string> lines;
    std::string body;
    (void)SplitReply(text, lines, body);
    (void)IsKrdsReplyComplete(text);

    CKrdsReply reply;
    (void)reply.Parse(text);

    CParamReplyResult result;
    CParamMap output;
    (void)result.ParseParameterReply(text, output);
    if (!reply.m_strBody.empty()) {
        CParamReplyResult fromBody;
        CParamMap bodyOutput;
        (void)fromBody.ParseParameterReply(reply.m_strBody, bodyOutput);
    }

    (void)MaskPasswordRecords(text);
    (void)UrlEncode(text);
    return 0;
}
