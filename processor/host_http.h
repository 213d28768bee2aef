#pragma once
// The HTTP exchange with the processor's host: one POST of the processor XML per connection and one
// reply, read until its Content-Length is reached, the host ends the session, or the reply budget is
// spent. The reply record keeps the status, the body of a 200 reply and the two error headers of a 412
// reply. The processor's settings (its two host names, port, CA file and XML namespace) live here too.

#include "channel/length_framing.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct ProcessorSettings;
}

// The processor's hosts: the primary is tried first, then the backup, both on g_ProcessorPort.
extern std::string g_PrimaryHostName;
extern std::string g_BackupHostName;
extern int g_ProcessorPort;
// The CA certificates (PEM) the processor's certificate must chain to; empty: the system's trust store.
extern std::string g_ProcessorCaFile;

// Puts the [processor] settings in force: host names, port, CA file and g_ProcessorXmlNamespace. Run
// at start-up before any processor thread starts.
void ApplyProcessorSettings(const platform::ProcessorSettings& settings);

inline constexpr std::string_view HTTP_ERROR_CODE_HEADER = "Error-Code:";
inline constexpr std::string_view HTTP_ERROR_REASON_HEADER = "Error-Reason:";

class CHostHttpReply {
public:
    CHostHttpReply() = default;
    virtual ~CHostHttpReply() = default;
    CHostHttpReply(const CHostHttpReply&) = default;
    CHostHttpReply& operator=(const CHostHttpReply&) = default;

    // Status 0 and the timed-out flag cleared; the header texts stay.
    void Reset();
    // The raw reply's lines up to the first empty one (carriage returns dropped) and the body after
    // it; the number of lines (SplitHeaderLines, channel/length_framing.h).
    static int SplitLines(const std::string& raw, std::vector<std::string>& lines, std::string& body);
    // Reads the status line, the error headers of a 412 reply and the body of a 200 reply.
    bool Parse(const std::string& raw);

    int m_nStatus = 0;
    std::string m_strBody;
    std::string m_strErrorReason;
    std::string m_strErrorCode;
    // The request was sent but no reply was read.
    bool m_bTimedOut = false;
};

// True when the reply text read so far is a complete reply: its header lines end with an empty line
// and the text after it is exactly as long as the last Content-Length header says (a Content-Length
// of 0 completes it at the empty line). Without a Content-Length header a reply is never complete.
bool IsHttpReplyComplete(const std::string& text);
// True when the text has a Content-Length header and what follows its header lines is shorter.
bool AnnouncesLongerBody(const std::string& text);
