#pragma once
// The TLS channel to the deployment service and the message layer on top of it.
//
// CServiceTlsChannel runs the steps of CTlsChannel (channel/tls_channel.h) with the deployment
// service's own failure texts: only sending a record and the close message set a last error code, every
// other failure leaves the code as it was and writes just the text. It connects with the caller's
// time-out, and what the service sends together with the end of the handshake is kept and delivered
// by the first receive. The service's certificate is always checked: its chain must lead to the
// configured CA (given to the constructor) and it must be issued for the host connected to, because the
// service hands out the processor password and the client/server password.
//
// Messages in both directions are a "Content-Length: n" line, an empty line and the body; nothing else.
// CKrdsReply keeps the body of a parsed message; the framing, sending and waiting are members of
// CKrdsClient (deployment/krds_client.h) and are defined in krds_channel.cpp.

#include "channel/tls_channel.h"

#include <cstddef>
#include <string>
#include <vector>

class CServiceTlsChannel : public CTlsChannel {
public:
    // caFile: the CA certificates (PEM) the service's certificate must chain to; empty: the system's
    // trust store.
    CServiceTlsChannel(const platform::SecurityFunctionTable* table, platform::CredHandle* credential,
                       std::string caFile);
    ~CServiceTlsChannel() override;

    // Connects to the host within connectTimeoutMs, runs the handshake towards the host name, reads the
    // stream sizes and checks the service's certificate. A failure closes the connection and leaves its
    // reason in the last error text; the same channel may connect again (to the second host). The
    // fourth argument is not used.
    bool Connect(const std::string& hostName, int port, int connectTimeoutMs, int unused = 0);
    // The stream sizes; the I/O buffer is made when there is none yet or it is too small for them.
    bool SetContextSizes();
    // True when the certificate the service presented chains to a trusted root and was issued to a TLS
    // server of the host name; otherwise the reason is the last error text (the code stays).
    bool VerifyServiceCertificate();

    // Bytes the service sent with the end of the handshake that no receive has taken yet.
    std::size_t GetLeftoverSize() const { return m_strPending.size(); }

protected:
    void SetFailure(ETlsFailure failure, long value) override;

private:
    std::string m_strCaFile;
};

// One parsed message of the service.
class CKrdsReply {
public:
    CKrdsReply() = default;
    virtual ~CKrdsReply() = default;
    CKrdsReply(const CKrdsReply&) = default;
    CKrdsReply& operator=(const CKrdsReply&) = default;

    // True, with status 200 and the body, when the text has at least one header line and a non-empty
    // body; otherwise false and the reply is left as it was. Header lines are not interpreted.
    bool Parse(const std::string& received);
    // Status back to 0; the body stays.
    void Reset() { m_nStatus = 0; }

    int m_nStatus = 0;
    std::string m_strBody;
};

// The text's lines up to the first empty one (carriage returns dropped) and the body after it; the
// number of lines.
int SplitReply(const std::string& text, std::vector<std::string>& lines, std::string& body);
// True when the text received so far is a whole message: its header lines end with an empty line and
// the text after it is exactly as long as the last Content-Length line says; without a Content-Length
// (or with 0) the first empty line completes it.
bool IsKrdsReplyComplete(const std::string& text);
// Letters and digits stay, a blank becomes '+', every other byte "%xx" in lower-case hexadecimal.
std::string UrlEncode(const std::string& text);
