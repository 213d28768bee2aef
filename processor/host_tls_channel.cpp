/*
 * Opens and checks the TLS session with one processor host and puts its failures into words.
 * Connect goes through the TCP connection, the handshake, the record sizes and, if the settings
 * ask for it, the certificate check; a failure after the TCP connection closes the channel again.
 * The protocol work is done by CTlsChannel, while this class supplies the reply buffer, the error
 * texts and the certificate decision. One channel can serve several hosts in turn, because each
 * Connect starts by disconnecting.
 */
#include "processor/host_tls_channel.h"

#include "channel/server_cert_check.h"
#include "core/settings_store.h"
#include "core/timed_message.h"
#include "core/timings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

using namespace platform;

namespace {

constexpr std::uint32_t PARAM_VERIFY_SSL_CERTIFICATE = 8;

}  // namespace

// CHostTlsChannel

CHostTlsChannel::CHostTlsChannel(const SecurityFunctionTable* table, CredHandle* credential, std::string caFile)
    : CTlsChannel(table, credential), m_strCaFile(std::move(caFile)) {}

// Closing here, while this class still exists, lets any virtual call made on the way reach its
// overrides; in the base destructor it no longer would.
CHostTlsChannel::~CHostTlsChannel() { Disconnect(); }

bool CHostTlsChannel::Connect(const std::string& hostName, int port) {
    // A channel that is used again (the backup host after the primary) starts closed.
    Disconnect();
    if (!CClientSocket::Connect(hostName, port, Timings().m_nHostConnectMs)) return false;
    // Name and peer are in place before the handshake. The name is used again by
    // VerifyServerCertificate and by BuildRequest for the Host header.
    m_strTargetName = hostName;
    m_SessionPeer = SessionPeer{static_cast<std::uint32_t>(port), TrustEpoch(m_strCaFile)};
    if (!Handshake()) {
        Disconnect();
        return false;
    }
    if (!SetContextSizes()) {
        // The close message is a courtesy to the host; the sizes' failure is what is reported.
        (void)SendShutdown();
        Disconnect();
        return false;
    }
    // Set before the certificate check. If that check fails, Disconnect sends the close message
    // itself, whereas the branch above, still without this flag, calls SendShutdown explicitly.
    m_bHandshakeDone = true;
    const CParamMap params = g_SettingsStore.GetParams().CopyParams();
    // A resumed session is checked as a new one: the certificate comes with the session.
    if (params.GetValue(PARAM_VERIFY_SSL_CERTIFICATE) == "Y" && !VerifyServerCertificate()) {
        // A session whose certificate was refused must not be kept for a later connection to
        // resume.
        DropSession();
        Disconnect();  // sends the close message first
        return false;
    }
    return true;
}

// Bytes that arrived behind the handshake go to DiscardRecords and not into m_strReplyText, so
// they cannot be taken for the start of a reply.
void CHostTlsChannel::KeepHandshakeExtra(const char* data, std::size_t size) { DiscardRecords(data, size); }

// Decrypted text collects in m_strReplyText over successive calls. ReadReply clears it once at the
// start and tests the accumulated text after each receive.
int CHostTlsChannel::ReceiveAndDecrypt(int& count, int timeoutMs) {
    return CTlsChannel::ReceiveAndDecrypt(count, m_strReplyText, timeoutMs);
}

// Most cases hand a code and a text to SetLastError; the last three replace the text alone. The
// (A) and (B) in the handshake texts separate the first step from the later ones.
void CHostTlsChannel::SetFailure(ETlsFailure failure, long value) {
    const int number = static_cast<int>(value);
    switch (failure) {
        case ETlsFailure::FirstStep:
            SetLastError(TLS_ERR_CONTEXT_CALL,
                         FormatString("InitializeSecurityContext Failed (A) - Status = %d", number));
            break;
        case ETlsFailure::FirstTokenSend:
            SetLastError(TLS_ERR_HANDSHAKE_SOCKET, FormatString("Socket Error %d sending to server (A)", number));
            break;
        case ETlsFailure::LoopReceive:
            // Here the socket's own error number is passed as the code, where the other cases use
            // a fixed TLS_ERR value.
            SetLastError(number, FormatString("Socket Error %d receiving from server", number));
            break;
        case ETlsFailure::LoopDisconnected:
            SetLastError(TLS_ERR_HANDSHAKE_SOCKET, "Server disconnected unexpectedly.");
            break;
        case ETlsFailure::LoopTokenSend:
            SetLastError(TLS_ERR_HANDSHAKE_SOCKET, FormatString("Socket Error %d sending to Server(B)", number));
            break;
        case ETlsFailure::LoopNoMemory: SetLastError(TLS_ERR_NO_MEMORY, "Out of memory in SSL Handshake."); break;
        case ETlsFailure::LoopStep:
            SetLastError(TLS_ERR_CONTEXT_CALL,
                         FormatString("InitializeSecurityContext Failed(B) - Status = %d", number));
            break;
        case ETlsFailure::SizesQuery:
            SetLastError(TLS_ERR_STREAM_SIZES,
                         FormatString("QueryContextAttributes return Error - %d(SetContextSizes)", number));
            break;
        case ETlsFailure::SizesNoMemory: SetLastError(TLS_ERR_NO_MEMORY, "Out of Memory(SetContextSizes)"); break;
        case ETlsFailure::ReadSocket:
            SetLastError(TLS_ERR_RECEIVE, FormatString("Socket Error %d reading data from Host", number));
            break;
        case ETlsFailure::ReadDisconnected:
            SetLastError(TLS_ERR_RECEIVE, "Host unexpectedly disconnected.(ReceiveAndDecrypt)");
            break;
        case ETlsFailure::ReadTimeout:
            SetLastError(TLS_ERR_RECEIVE_TIMEOUT,
                         "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)");
            break;
        // Not necessarily a failed exchange: ReadReply still accepts a reply whose last data came
        // together with the end of the session.
        case ETlsFailure::EndOfSession: m_strLastErrorText = "Host Signaled End of Session. (ReceiveAndDecrypt)"; break;
        case ETlsFailure::Decrypt:
            // The cast keeps the low 32 bits, so a negative status prints as its usual hexadecimal
            // form without a sign.
            m_strLastErrorText = FormatString("Error 0x%x returned by DecryptMessage.", static_cast<unsigned>(value));
            break;
        case ETlsFailure::Renegotiate:
            m_strLastErrorText = "Error occured during Renegotiate attempt requested by Host.";
            break;
    }
}

bool CHostTlsChannel::VerifyServerCertificate() {
    // Without a target name there is nothing to compare the certificate with, so the check fails
    // before asking for one.
    if (m_strTargetName.empty()) {
        m_strLastErrorText = "VerifyServerCertificate Failed (A) - The target principal name is incorrect.";
        return false;
    }
    SECURITY_STATUS status = SEC_E_OK;
    const RemoteCertPtr certificate = QueryRemoteCertificate(status);
    // Both are tested because the certificate is dereferenced below; a good status with an empty
    // pointer is refused as well.
    if (status != SEC_E_OK || !certificate) {
        m_strLastErrorText = FormatString("VerifyServerCertificate Failed (C) - Status = %d", status);
        return false;
    }
    std::int32_t policyError = 0;
    const ECertCheck result = CheckServerCertificate(*certificate, m_strTargetName, m_strCaFile, policyError);
    switch (result) {
        case ECertCheck::Valid: return true;
        case ECertCheck::NoMemory:
            m_strLastErrorText = "VerifyServerCertificate Failed (B) - Insufficient Memory.";
            return false;
        case ECertCheck::StoreFailed:
            m_strLastErrorText = FormatString("CertGetCertificateChain Failed (D) Errod %d", m_nLastErrorCode);
            return false;
        case ECertCheck::CheckFailed:
            m_strLastErrorText = FormatString("VerifyCertificateChain Failed (E) - Status = %d", m_nLastErrorCode);
            return false;
        case ECertCheck::PolicyError:
            // policyError is filled in by CheckServerCertificate and appears twice, as a number
            // and as readable text.
            m_strLastErrorText = FormatString("VerifyCertificateChain Failed (F) - Error = %d more: ", policyError) +
                                 GetCertificateErrorText(policyError);
            return false;
    }
    // Reached only by a result outside the cases above, which counts as a refusal.
    return false;
}
