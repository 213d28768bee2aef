#pragma once
// The parameter download from the deployment service: one CKrdsClient serves one download.
//
// The service speaks first with its challenge; the client answers it (the challenge's bytes encrypted
// with the crypto service's service key), sends its own challenge with the parameters request, checks
// the service's echo of that challenge, validates the thirteen parameter records of the reply
// (deployment/param_reply.h) and stores the new set in g_SettingsStore. The outcome, "OK" or the
// failure text, goes back to the service as the last message of the connection.
//
// Use from the user-interface thread:
//
//     CKrdsClient client(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), link);
//     run client.DownloadParameters() on a worker thread (DownloadParametersThreadProc sets
//     client.m_Success from its result) and wait for the thread;
//     client.Disconnect();
//     if (!client.m_Success.IsSet()) show client.GetLastErrorText();
//
// Nothing of a failed download changes the stored parameter set.

#include "core/flag_value.h"
#include "deployment/krds_channel.h"
#include "platform/settings_file.h"

#include <string>

// How the deployment service is reached and what this installation calls itself there: handed to
// every CKrdsClient where it is made. The device identity lives in the application mode (GetDeviceId,
// core/app_mode.h).
struct SServiceLink {
    // The second host is tried when the first cannot be reached; both on the port.
    std::string m_strFirstHost = platform::DEPLOYMENT_DEFAULT_HOST;
    std::string m_strSecondHost = platform::DEPLOYMENT_DEFAULT_HOST;
    int m_nPort = platform::DEPLOYMENT_DEFAULT_PORT;
    // Sent with the parameters request.
    std::string m_strPartNumber;
    std::string m_strMachineId;
    // The CA certificates (PEM) the service's certificate must chain to; empty: the system's trust
    // store.
    std::string m_strCaFile;
};

// The hosts, port, CA file, part number and machine identity of the [deployment] settings (the
// device identity goes into SAppMode with the other modes).
SServiceLink ServiceLinkOf(const platform::DeploymentSettings& settings);

class CKrdsClient : public CServiceTlsChannel {
public:
    // The table and credential of g_SspiProvider, and where the service is.
    CKrdsClient(const platform::SecurityFunctionTable* table, platform::CredHandle* credential,
                const SServiceLink& link);
    ~CKrdsClient() override;

    // The whole download: connect (the first host, else the second), the exchange, the closing
    // message, disconnect. True when a new parameter set was validated and stored; otherwise the reason
    // is the last error text.
    bool DownloadParameters();
    // The exchange on an open connection; on false the reason is the last error text.
    bool RunParameterExchange();
    // Frames the parameters request with the client challenge and the answer to the service's
    // challenge into the outgoing message; false when the framing refused it.
    bool BuildParametersRequest(const std::string& clientChallenge, const std::string& challengeResponse);
    // "Y" in service mode, else "N".
    std::string GetRunAsService() const;
    // Connects to the first host (true) or the second (false) and records the host reached.
    bool Connect(bool first);
    // The first host, else the second.
    bool ConnectAny();
    using CServiceTlsChannel::Connect;

    // The message layer (deployment/krds_channel.cpp). FrameMessage refuses a body shorter than 2
    // characters and then changes nothing; SendMessage frames and sends the body as one record;
    // ResendMessage sends the outgoing message as it stands.
    bool FrameMessage(const std::string& body);
    bool SendMessage(const std::string& body);
    bool ResendMessage();
    // Collects one message into the incoming buffer within the reply budget: its length, 0 when nothing
    // usable came, -1 on a channel error. A message that is not complete when the budget runs out is
    // returned as it stands.
    int WaitReply();
    bool IsReplyComplete() const;

    const std::string& GetOutgoingMessage() const { return m_strOutgoing; }
    const std::string& GetIncomingBuffer() const { return m_strIncoming; }
    const std::string& GetConnectedHost() const { return m_strConnectedHost; }

    // The outcome of the download, written by the worker's procedure.
    CFlagValue m_Success;

private:
    // The exchange's failure: the text goes into the last error text, the code stays.
    bool Fail(const std::string& text);
    // The text followed by the last error text and code, as the waits and sends report a failure.
    std::string WithLastError(const char* text) const;

    std::string m_strFirstHost;
    std::string m_strSecondHost;
    std::string m_strConnectedHost;
    int m_nPort;
    std::string m_strPartNumber;
    std::string m_strMachineId;
    std::string m_strOutgoing;
    std::string m_strIncoming;
};
