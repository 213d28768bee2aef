#pragma once
// The TLS channel to the processor's host: the steps of CTlsChannel (channel/tls_channel.h) with the
// host's failure texts and codes. It connects by host name, checks the host's certificate when the
// merchant parameters ask for it, and carries one HTTP exchange (processor/host_http.cpp).

#include "channel/tls_channel.h"
#include "platform/tls.h"
#include "processor/host_http.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CRequest;

class CHostTlsChannel : public CTlsChannel {
public:
    // caFile: the CA certificates the host's certificate must chain to (empty: the system's trust
    // store).
    CHostTlsChannel(const platform::SecurityFunctionTable* table, platform::CredHandle* credential, std::string caFile);
    ~CHostTlsChannel() override;

    // Connects to the host (the connect time-out of the timing record), runs the handshake, reads the
    // stream sizes and, when merchant parameter 8 "VERIFY SSL CERTIFICATE" is "Y", checks the host's
    // certificate for the host name. A failure closes the connection; the same channel may connect
    // again (to the backup host).
    [[nodiscard]] bool Connect(const std::string& hostName, int port);
    // ReceiveAndDecrypt into the reply text.
    [[nodiscard]] int ReceiveAndDecrypt(int& count, int timeoutMs);
    using CTlsChannel::ReceiveAndDecrypt;

    // The certificate check (channel/server_cert_check.h): true when the chain of the host's
    // certificate leads to a trusted root and fits a TLS server of this host name; otherwise the
    // reason is the last error text (the code stays).
    [[nodiscard]] bool VerifyServerCertificate();

    // The HTTP exchange (processor/host_http.cpp). BuildRequest stores the POST of the request's
    // processor XML (false, nothing stored, when that is shorter than 2 characters); SendRequest sends
    // it and reads the reply: true for a complete 200 reply with a body (in GetReply().m_strBody); on
    // false either the reply's timed-out flag is set or the last error text says what failed.
    [[nodiscard]] bool BuildRequest(const CRequest& request);
    [[nodiscard]] bool SendRequest();
    // Reads one reply within the budget: its length, 0 when nothing usable arrived, -1 on a channel
    // error.
    [[nodiscard]] int ReadReply(int budgetMs);
    bool IsReplyComplete() const;

    const CHostHttpReply& GetReply() const { return m_Reply; }
    const std::string& GetRequestText() const { return m_strRequestText; }
    const std::string& GetReplyText() const { return m_strReplyText; }

protected:
    void SetFailure(ETlsFailure failure, long value) override;
    // The host sends nothing before the request: what came with the end of the handshake is dropped.
    void KeepHandshakeExtra(const char* data, std::size_t size) override;

private:
    std::string m_strCaFile;
    CHostHttpReply m_Reply;
    std::string m_strRequestText;
    std::string m_strReplyText;
};
