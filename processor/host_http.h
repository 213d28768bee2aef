#pragma once
// The HTTP exchange with the processor's host: one POST of the processor XML per connection and one
// reply, read until its Content-Length is reached, the host ends the session, or the reply budget is
// spent. The reply record keeps the status, the body of a 200 reply and the two error headers of a 412
// reply. The processor's settings (its two host names, port, CA file and XML namespace) live here too.

#include "channel/length_framing.h"
#include "platform/settings_file.h"

#include <string>
#include <string_view>
#include <vector>

// The processor's hosts: the primary is tried first, then the backup, both on the port of the
// processor link.
extern std::string g_PrimaryHostName;
extern std::string g_BackupHostName;

// How the processor's hosts are reached: handed to the processing thread where it is made, and from it
// to every channel it makes.
struct SProcessorLink {
    // The port of both hosts.
    int m_nPort = platform::PROCESSOR_DEFAULT_PORT;
    // The CA certificates (PEM) the processor's certificate must chain to; empty: the system's trust
    // store.
    std::string m_strCaFile;
};

// The port and CA file of the [processor] settings.
SProcessorLink ProcessorLinkOf(const platform::ProcessorSettings& settings);

// Puts the [processor] host names and g_ProcessorXmlNamespace in force. Run at start-up before any
// processor thread starts.
void ApplyProcessorSettings(const platform::ProcessorSettings& settings);

inline constexpr std::string_view HTTP_ERROR_CODE_HEADER = "Error-Code:";
inline constexpr std::string_view HTTP_ERROR_REASON_HEADER = "Error-Reason:";

class CHostHttpReply {
public:
    CHostHttpReply() = default;
    virtual ~CHostHttpReply() = default;
    CHostHttpReply(const CHostHttpReply&) = default;
    CHostHttpReply& operator=(const CHostHttpReply&) = default;

    // Status 0 and the timed-out flags cleared; the header texts stay.
    void Reset();
    // The raw reply's lines up to the first empty one (carriage returns dropped) and the body after
    // it; the number of lines (SplitHeaderLines, channel/length_framing.h).
    static int SplitLines(const std::string& raw, std::vector<std::string>& lines, std::string& body);
    // Reads the status line, the error headers of a 412 reply and the body of a 200 reply.
    [[nodiscard]] bool Parse(const std::string& raw);

    int m_nStatus = 0;
    std::string m_strBody;
    std::string m_strErrorReason;
    std::string m_strErrorCode;
    // The request was sent but no reply was read.
    bool m_bTimedOut = false;
    // Of a timed-out exchange: the server's stop (g_ShutdownEvent) ended the wait for the reply before
    // its budget was spent; the host may still act on the request.
    bool m_bCutByStop = false;
};

// True when the reply text read so far is a complete reply: its header lines end with an empty line
// and the text after it is exactly as long as the last Content-Length header says (a Content-Length
// of 0 completes it at the empty line). Without a Content-Length header a reply is never complete.
bool IsHttpReplyComplete(const std::string& text);
// True when the text has a Content-Length header and what follows its header lines is shorter.
bool AnnouncesLongerBody(const std::string& text);
