/*
 * Opens a TLS connection to the deployment service, checks who is at the other end, and frames,
 * sends and collects the messages that travel over it. Connect must succeed before a message is
 * sent. FrameMessage leaves a message in m_strOutgoing for ResendMessage to encrypt, while
 * WaitReply gathers decrypted text in m_strIncoming until it is complete or the time is up.
 * SplitReply and CKrdsReply::Parse then separate its header lines from its body. Failures are
 * described in m_strLastErrorText.
 */
#include "deployment/krds_channel.h"

#include "channel/length_framing.h"
#include "channel/server_cert_check.h"
#include "core/text_fields.h"
#include "core/timed_message.h"
#include "core/timings.h"
#include "deployment/krds_client.h"
#include "platform/steady_clock.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

using namespace platform;

// CServiceTlsChannel

CServiceTlsChannel::CServiceTlsChannel(const SecurityFunctionTable* table, CredHandle* credential, std::string caFile)
    : CTlsChannel(table, credential), m_strCaFile(std::move(caFile)) {}

// Closes here, while this class's overrides are still in force; in the base destructor a virtual
// call such as SetFailure would no longer reach them.
CServiceTlsChannel::~CServiceTlsChannel() { Disconnect(); }

bool CServiceTlsChannel::Connect(const std::string& hostName, int port, int connectTimeoutMs, int /*unused*/) {
    // A channel that is used again (the second host after the first) starts closed.
    Disconnect();
    // The qualified name picks the plain socket connect; an unqualified call would come back to
    // this method.
    if (!CClientSocket::Connect(hostName, port, connectTimeoutMs)) return false;
    // Set before the handshake, which needs the name; VerifyServiceCertificate later checks the
    // certificate against the same one.
    m_strTargetName = hostName;
    m_SessionPeer = SessionPeer{static_cast<std::uint32_t>(port), TrustEpoch(m_strCaFile)};
    // Bytes left over from an earlier connection must not be delivered as data of this one.
    m_strPending.clear();
    if (!Handshake()) {
        Disconnect();
        return false;
    }
    if (!SetContextSizes()) {
        // The connection fails either way; the close message is only a courtesy to the service.
        (void)SendShutdown();
        Disconnect();
        return false;
    }
    m_bHandshakeDone = true;
    // Connect returns true only after this check, so a caller that waits for its result sends no
    // message to a service whose certificate was refused. The session is dropped along with the
    // connection.
    if (!VerifyServiceCertificate()) {
        DropSession();
        Disconnect();  // sends the close message first
        return false;
    }
    return true;
}

bool CServiceTlsChannel::SetContextSizes() {
    const SECURITY_STATUS status = m_pTable->QueryContextAttributes(&m_hContext, SECPKG_ATTR_STREAM_SIZES, &m_Sizes);
    if (status != SEC_E_OK) {
        SetFailure(ETlsFailure::SizesQuery, status);
        return false;
    }
    // Room for one whole record: a header of 5, a message of up to 16384 and a trailer of 36 bytes
    // would need 16425.
    const std::size_t size = std::size_t{m_Sizes.cbHeader} + m_Sizes.cbMaximumMessage + m_Sizes.cbTrailer;
    // A buffer of an earlier connection is kept when this connection's records fit in it.
    if (m_pIoBuffer && m_nIoBufferSize >= size) return true;
    // The nothrow form returns null when memory is short, so the failure becomes an error text
    // instead of an exception.
    m_pIoBuffer.reset(new (std::nothrow) char[size]);
    // Size and pointer change together: after a failed allocation both are zero, and the next
    // connection tries again.
    m_nIoBufferSize = m_pIoBuffer ? size : 0;
    if (!m_pIoBuffer) {
        SetFailure(ETlsFailure::SizesNoMemory, 0);
        return false;
    }
    return true;
}

bool CServiceTlsChannel::VerifyServiceCertificate() {
    SECURITY_STATUS status = SEC_E_OK;
    const RemoteCertPtr certificate = QueryRemoteCertificate(status);
    // A good status without a certificate is refused as well.
    if (status != SEC_E_OK || !certificate) {
        m_strLastErrorText = FormatString("Service Certificate Not Available - Status = %d", status);
        return false;
    }
    std::int32_t policyError = 0;
    const ECertCheck result = CheckServerCertificate(*certificate, m_strTargetName, m_strCaFile, policyError);
    // Valid is the one result that accepts the certificate; a value that matches no case falls
    // through to the final return and is refused.
    switch (result) {
        case ECertCheck::Valid: return true;
        case ECertCheck::NoMemory:
            m_strLastErrorText = "Service Certificate Check Failed - Insufficient Memory.";
            return false;
        case ECertCheck::StoreFailed:
            // An empty name means the system's trust store was used, so there is no file to
            // mention.
            m_strLastErrorText = m_strCaFile.empty()
                                     ? std::string("Service Certificate Check Failed - No Trusted Certificates.")
                                     : "Service Certificate Check Failed - Unable to Load CA File " + m_strCaFile;
            return false;
        case ECertCheck::CheckFailed:
            m_strLastErrorText = "Service Certificate Check Failed - Chain Could Not Be Verified.";
            return false;
        case ECertCheck::PolicyError:
            m_strLastErrorText = FormatString("Service Certificate Refused - Error = %d: ", policyError) +
                                 GetCertificateErrorText(policyError);
            return false;
    }
    return false;
}

// Turns the failed step into its text. What value means depends on the step: a socket error for
// sends and receives, a security status for the others that print it. The last error code is
// deliberately not touched here.
void CServiceTlsChannel::SetFailure(ETlsFailure failure, long value) {
    // The %d texts show a security status as a signed number: 0x80090308 appears as -2146893048.
    const int number = static_cast<int>(value);
    switch (failure) {
        case ETlsFailure::FirstStep:
            m_strLastErrorText = FormatString("InitializeSecurityContext Failed - Status = %d", number);
            break;
        case ETlsFailure::FirstTokenSend:
            m_strLastErrorText = FormatString("Socket Error %d sending to server", number);
            break;
        case ETlsFailure::LoopReceive:
            m_strLastErrorText = FormatString("Socket Error %d receiving from server", number);
            break;
        case ETlsFailure::LoopDisconnected: m_strLastErrorText = "Server disconnected unexpectedly."; break;
        case ETlsFailure::LoopTokenSend:
            m_strLastErrorText = FormatString("Socket Error %d sending to server(2)", number);
            break;
        case ETlsFailure::LoopNoMemory: m_strLastErrorText = "Out of memory in SSL Handshake."; break;
        case ETlsFailure::LoopStep:
            m_strLastErrorText = FormatString("InitializeSecurityContext Failed(2) - Status = %d", number);
            break;
        case ETlsFailure::SizesQuery:
            m_strLastErrorText = FormatString("QueryContextAttributes return Error - %d(SetContextSizes)", number);
            break;
        case ETlsFailure::SizesNoMemory: m_strLastErrorText = "Out of Memory(SetContextSizes)"; break;
        case ETlsFailure::ReadSocket:
            m_strLastErrorText = FormatString("Socket Error %d reading data from server", number);
            break;
        case ETlsFailure::ReadDisconnected:
            m_strLastErrorText = "Server unexpectedly disconnected.(ReceiveAndDecrypt)";
            break;
        case ETlsFailure::ReadTimeout:
            m_strLastErrorText = "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)";
            break;
        case ETlsFailure::EndOfSession:
            m_strLastErrorText = "Server Signaled End of Session. (ReceiveAndDecrypt)";
            break;
        case ETlsFailure::Decrypt:
            // Printed in hexadecimal, so the cast to unsigned keeps the usual form of the status,
            // such as 0x80090308.
            m_strLastErrorText = FormatString("Error 0x%x returned by DecryptMessage.", static_cast<unsigned>(value));
            break;
        case ETlsFailure::Renegotiate:
            m_strLastErrorText = "Error occured during Renegotiate attempt requested by server.";
            break;
    }
}

// Messages

bool CKrdsReply::Parse(const std::string& received) {
    std::vector<std::string> lines;
    std::string body;
    // Tested before anything is assigned, so a failed parse leaves the earlier reply whole.
    if (SplitReply(received, lines, body) == 0 || body.empty()) return false;
    // The messages carry no status line, so 200 simply marks a reply that was parsed.
    m_nStatus = 200;
    m_strBody = body;
    return true;
}

int SplitReply(const std::string& text, std::vector<std::string>& lines, std::string& body) {
    // The same lines and body as an HTTP reply's.
    return SplitHeaderLines(text, lines, body);
}

bool IsKrdsReplyComplete(const std::string& text) {
    // Without a Content-Length line the reply is complete at its first empty line.
    return IsLengthFramedComplete(text, 0);
}

std::string UrlEncode(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // As a plain char, a byte above 127 could be negative and byte >> 4 would then index
        // outside the digits.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            // The high half comes first: a carriage return (13) becomes %0d, so "A b" followed by
            // one gives A+b%0d.
            encoded += '%';
            encoded += kDigits[byte >> 4];
            encoded += kDigits[byte & 0x0F];
        }
    }
    return encoded;
}

// The message layer of CKrdsClient

bool CKrdsClient::FrameMessage(const std::string& body) {
    // A body shorter than two characters is refused, and m_strOutgoing still holds the message
    // before it.
    if (body.size() < 2) return false;
    // The length counts the body alone: "OK" is sent as "Content-Length: 2", an empty line and
    // "OK".
    m_strOutgoing = FormatString("Content-Length: %d\r\n", static_cast<int>(body.size())) + "\r\n" + body;
    return true;
}

// The && keeps a refused body from sending the older message that is still in m_strOutgoing.
bool CKrdsClient::SendMessage(const std::string& body) { return FrameMessage(body) && ResendMessage(); }

// Sends whatever was framed last. It also serves for a first send, when framing and sending are
// separate steps as with the parameters request.
bool CKrdsClient::ResendMessage() { return EncryptSend(m_strOutgoing.data(), m_strOutgoing.size()); }

// Returns the number of characters collected, 0 when nothing usable came, or -1 when receiving
// failed; the callers take anything not above 0 as a failure.
int CKrdsClient::WaitReply() {
    m_strIncoming.clear();
    // The budget covers the whole message, not each receive, so a service that sends in small
    // pieces can't stretch the wait without end.
    std::int64_t budget = Timings().m_nServiceReplyMs;
    std::int64_t tick = SteadyMs();
    while (budget > 0) {
        int count = 0;
        const int status = ReceiveAndDecrypt(count, m_strIncoming, static_cast<int>(budget));
        // Nothing more came within the budget: a message begun is handed on as it stands.
        if (status == TLS_RECEIVE_TIMEOUT) return static_cast<int>(m_strIncoming.size());
        // Text that arrived together with the end of the session is still handed on; if this
        // receive brought none, the result is 0 even when earlier ones did.
        if (status == TLS_RECEIVE_END_OF_SESSION) return count > 0 ? static_cast<int>(m_strIncoming.size()) : 0;
        if (status != TLS_RECEIVED) return -1;
        const bool complete = IsReplyComplete();
        const std::int64_t now = SteadyMs();
        // Charges the time since the last measurement: with 30000 ms left and 12000 ms spent, the
        // next receive may wait 18000 ms.
        budget -= now - tick;
        tick = now;
        if (complete) break;
    }
    // A message that did not complete within the budget goes on as it stands; its parse decides.
    return static_cast<int>(m_strIncoming.size());
}

bool CKrdsClient::IsReplyComplete() const { return IsKrdsReplyComplete(m_strIncoming); }
