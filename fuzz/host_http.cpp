// The processor's HTTP reply as it arrives: the completeness test on every prefix length the reader
// can see, then the reply record.
#include "processor/host_http.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz_support::Text(data, size);

    (void)IsHttpReplyComplete(text);
    (void)AnnouncesLongerBody(text);
    (void)IsLengthFramedComplete(text, static_cast<long long>(size / 2));
    (void)IsLengthFramedComplete(text, -1);

    std::vector<std::string> lines;
    std::string body;
    (void)CHostHttpReply::SplitLines(text, lines, body);
    for (const std::string& line : lines) {
        if (IsContentLengthHeader(line)) (void)GetContentLengthValue(line);
    }
    (void)GetContentLengthValue(text);

    CHostHttpReply reply;
    (void)reply.Parse(text);
    return 0;
}
