// The launcher's requests as they arrive on the pipe: any bytes of one message (up to the pipe's
// buffer) become the request text and get an answer that is zero-terminated inside the reply buffer;
// a traffic answer holds whole lines, newest first, and never ends with a separator.
#include "supervisor/pipe_server.h"
#include "supervisor/velmar_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers made of the input itself: the caption is the whole input, the traffic lines its pieces.
class CInputAnswers : public IVelmarAnswers {
public:
    explicit CInputAnswers(const std::string& input) : m_strInput(input) {
        std::size_t start = 0;
        for (std::size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1)
            m_Lines.push_back(input.substr(start, end - start));
        m_Lines.push_back(input.substr(start));
        // Enough lines to fill the reply.
        while (m_Lines.size() < 200) m_Lines.push_back(std::string(m_Lines.size() % 97, 'L'));
    }
    std::string MainWindowCaption() override { return m_strInput; }
    std::vector<std::string> TrafficLines() override { return m_Lines; }
    std::string SnapshotFolder() override { return {}; }  // no file is ever written
    ESnapshotResult SaveSettingsSnapshot(const std::string&) override { std::abort(); }
    std::string LogFolder() override { return m_strInput + m_strInput; }

    std::string m_strInput;
    std::vector<std::string> m_Lines;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > PIPE_BUFFER_SIZE) return 0;
    const std::string request = PipeRequestText(reinterpret_cast<const char*>(data), size);
    if (request.size() > size || request.find('\0') != std::string::npos) std::abort();
    CInputAnswers answers(request);
    for (const std::size_t replySize : {PIPE_BUFFER_SIZE, std::size_t{1}, std::size_t{17}}) {
        std::vector<char> reply(replySize, 'x');
        AnswerVelmarRequest(answers, request.c_str(), reply.data(), reply.size());
        const void* zero = std::memchr(reply.data(), '\0', reply.size());
        if (!zero) std::abort();
        const std::string answer(reply.data());
        if (request == "COMMAND\x1e" "APP VIEW" && !answer.empty()) {
            if (answer.back() == VELMAR_LINE_SEPARATOR) std::abort();
            // Whole lines, newest first.
            std::size_t start = 0, line = 0;
            for (std::size_t end;; start = end + 1, ++line) {
                end = answer.find(VELMAR_LINE_SEPARATOR, start);
                const std::string piece = answer.substr(start, end == std::string::npos ? end : end - start);
                if (line >= answers.m_Lines.size() || piece != answers.m_Lines[line]) std::abort();
                if (end == std::string::npos) break;
            }
        }
        if (request.rfind("COMMAND\x1e", 0) != 0 && !answer.empty()) std::abort();
    }
    return 0;
}
