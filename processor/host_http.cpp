#include "processor/host_http.h"

#include "core/request.h"
#include "core/shutdown_event.h"
#include "core/text_fields.h"
#include "core/timings.h"
#include "platform/settings_file.h"
#include "platform/steady_clock.h"
#include "processor/host_request.h"
#include "processor/host_tls_channel.h"

std::string g_PrimaryHostName = platform::PROCESSOR_DEFAULT_HOST;
std::string g_BackupHostName = platform::PROCESSOR_DEFAULT_HOST;

SProcessorLink ProcessorLinkOf(const platform::ProcessorSettings& settings) {
    return SProcessorLink{settings.port, settings.caFile};
}

void ApplyProcessorSettings(const platform::ProcessorSettings& settings) {
    g_PrimaryHostName = settings.primaryHost;
    g_BackupHostName = settings.backupHost;
    g_ProcessorXmlNamespace = settings.xmlNamespace;
}

// CHostHttpReply

void CHostHttpReply::Reset() {
    m_nStatus = 0;
    m_bTimedOut = false;
    m_bCutByStop = false;
}

int CHostHttpReply::SplitLines(const std::string& raw, std::vector<std::string>& lines, std::string& body) {
    return SplitHeaderLines(raw, lines, body);
}

// Fails on a text without header lines, on a first line that is not HTTP, and on a status other
// than 200 or 412 once a header line follows. SendRequest therefore tests the status again instead
// of relying on the result alone.
bool CHostHttpReply::Parse(const std::string& raw) {
    std::vector<std::string> lines;
    std::string body;
    if (SplitLines(raw, lines, body) == 0) return false;
    if (lines.front().compare(0, 5, "HTTP/") != 0) return false;
    // In "HTTP/1.1 200 OK" the version and its blank take nine characters, so the three from
    // offset 9 are "200".
    m_nStatus = static_cast<int>(LeadingNumber(MidRange(lines.front(), 9, 3)));
    lines.erase(lines.begin());
    for (const std::string& line : lines) {
        if (m_nStatus == 412) {
            if (line.compare(0, HTTP_ERROR_CODE_HEADER.size(), HTTP_ERROR_CODE_HEADER) == 0) {
                // The header constant includes the colon, and the extra 1 skips the blank after
                // it: "Error-Code: 12" yields "12".
                m_strErrorCode = MidFrom(line, static_cast<std::int64_t>(HTTP_ERROR_CODE_HEADER.size()) + 1);
            } else if (line.compare(0, HTTP_ERROR_REASON_HEADER.size(), HTTP_ERROR_REASON_HEADER) == 0) {
                m_strErrorReason = MidFrom(line, static_cast<std::int64_t>(HTTP_ERROR_REASON_HEADER.size()) + 1);
            }
        } else if (m_nStatus != 200) {
            return false;
        }
    }
    if (m_nStatus == 200) m_strBody = body;
    return true;
}

// The exchange

bool CHostTlsChannel::BuildRequest(const CRequest& request) {
    const std::string& body = request.m_strHostRequest;
    // An empty or one-character body is refused before any request text is composed.
    if (body.size() < 2) return false;
    m_strRequestText = "POST / HTTP/1.1\r\n";
    m_strRequestText += "Host: " + m_strTargetName + "\r\n";
    m_strRequestText += "User-Agent: Quenfold\r\n";
    m_strRequestText += "Content-Type: text/xml\r\n";
    m_strRequestText += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    m_strRequestText += "\r\n";
    m_strRequestText += body;
    return true;
}

bool CHostTlsChannel::SendRequest() {
    m_Reply.m_bTimedOut = false;
    m_Reply.m_bCutByStop = false;
    if (!EncryptSend(m_strRequestText.data(), m_strRequestText.size())) return false;
    if (ReadReply(Timings().m_nHostReplyMs) <= 0) {
        m_Reply.m_bTimedOut = true;
        return false;
    }
    m_Reply.Reset();
    if (m_Reply.Parse(m_strReplyText) && m_Reply.m_nStatus == 200 && !m_Reply.m_strBody.empty()) return true;
    m_strLastErrorText = m_Reply.m_strErrorCode + "-" + m_Reply.m_strErrorReason;
    return false;
}

bool AnnouncesLongerBody(const std::string& text) {
    long long expected = -1;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        // i stands on the newline of the empty line, so the body starts at i + 1. With
        // "Content-Length: 10" and four bytes after the empty line, 4 < 10 gives true.
        if (line.empty()) return expected >= 0 && static_cast<long long>(text.size() - (i + 1)) < expected;
        if (IsContentLengthHeader(line)) expected = GetContentLengthValue(line);
        line.clear();
    }
    // The text stopped inside the headers: once a length has been read, even 0, the reply counts
    // as unfinished.
    return expected >= 0;
}

int CHostTlsChannel::ReadReply(int budgetMs) {
    m_strReplyText.clear();
    std::int64_t tick = platform::SteadyMs();
    std::int64_t budget = budgetMs;
    while (budget > 0) {
        int count = 0;
        const int result = ReceiveAndDecrypt(count, static_cast<int>(budget));
        if (result == TLS_RECEIVE_TIMEOUT) {
            // The socket's waits also end at once when the server stops: the budget left tells the stop
            // from the host's silence.
            m_Reply.m_bCutByStop = g_ShutdownEvent.IsSet() && platform::SteadyMs() - tick < budget;
            return 0;
        }
        if (result == TLS_RECEIVE_END_OF_SESSION) {
            // The host ended the session: what came in this last receive is the reply, unless the
            // reply itself says that more was to come.
            if (count == 0 || AnnouncesLongerBody(m_strReplyText)) return 0;
            return static_cast<int>(m_strReplyText.size());
        }
        if (result != TLS_RECEIVED) return -1;
        const bool complete = IsReplyComplete();
        const std::int64_t now = platform::SteadyMs();
        budget -= now - tick;
        tick = now;
        if (complete) return static_cast<int>(m_strReplyText.size());
    }
    // The budget ran out before the reply was complete: a reply cut short is no reply.
    return 0;
}

bool CHostTlsChannel::IsReplyComplete() const { return IsHttpReplyComplete(m_strReplyText); }

bool IsHttpReplyComplete(const std::string& text) {
    if (text.empty()) return false;
    // Without a Content-Length line an HTTP reply is never complete at its empty line.
    return IsLengthFramedComplete(text, static_cast<long long>(text.size()));
}
