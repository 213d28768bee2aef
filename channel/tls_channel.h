#pragma once
// The steps of a TLS client channel on the security interface of platform/tls.h over a CClientSocket,
// written step by step on its function table: the handshake and its loop, the stream sizes, one record
// per send, receiving and decrypting (with renegotiations the server asks for), and the close message.
//
// CTlsChannel holds the steps; a channel for one peer derives from it and says which text (and code)
// each failure leaves in the socket's last error: CHostTlsChannel (processor/host_tls_channel.h) for
// the processor's host, CServiceTlsChannel (deployment/krds_channel.h) for the deployment service.

#include "channel/client_socket.h"
#include "platform/tls.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Sequence detect, replay detect, confidentiality, allocated memory, extended error, stream.
inline constexpr std::uint32_t TLS_CONTEXT_REQUEST_FLAGS =
    platform::ISC_REQ_SEQUENCE_DETECT | platform::ISC_REQ_REPLAY_DETECT | platform::ISC_REQ_CONFIDENTIALITY |
    platform::ISC_REQ_ALLOCATE_MEMORY | platform::ISC_REQ_EXTENDED_ERROR | platform::ISC_REQ_STREAM;
static_assert(TLS_CONTEXT_REQUEST_FLAGS == 0xC11C);

// The receive area of one handshake loop or one receive.
inline constexpr std::size_t TLS_RECEIVE_AREA = 65536;

// Results of CTlsChannel::ReceiveAndDecrypt.
inline constexpr int TLS_RECEIVED = 0;
inline constexpr int TLS_RECEIVE_SOCKET_ERROR = 2;  // socket error or connection lost in mid-record
inline constexpr int TLS_RECEIVE_TIMEOUT = 3;       // nothing arrived within the time-out
inline constexpr int TLS_RECEIVE_END_OF_SESSION = 4;
inline constexpr int TLS_RECEIVE_RENEGOTIATE_FAILED = 5;
inline constexpr int TLS_RECEIVE_DECRYPT_ERROR = 6;

// Last error codes of the channels.
inline constexpr int TLS_ERR_CONTEXT_CALL = 3102;
inline constexpr int TLS_ERR_HANDSHAKE_SOCKET = 3103;
inline constexpr int TLS_ERR_STREAM_SIZES = 3104;
inline constexpr int TLS_ERR_NO_MEMORY = 3105;
inline constexpr int TLS_ERR_SHUTDOWN_TOKEN = 3106;
inline constexpr int TLS_ERR_MESSAGE_TOO_LARGE = 3107;
inline constexpr int TLS_ERR_ENCRYPT = 3012;
inline constexpr int TLS_ERR_SEND = 3003;
inline constexpr int TLS_ERR_RECEIVE = 3007;
inline constexpr int TLS_ERR_RECEIVE_TIMEOUT = 3010;

// Bytes handed back by a handshake loop: what the server sent after the last handshake message.
struct STlsExtra {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

class CTlsChannel : public CClientSocket {
public:
    // The table and the credential are shared with every other channel and only read; the
    // credential is never freed here.
    CTlsChannel(const platform::SecurityFunctionTable* table, platform::CredHandle* credential);
    ~CTlsChannel() override;

    // The first handshake step towards the target name, then the loop; true when the loop ended OK.
    [[nodiscard]] bool Handshake();
    // Reads (unless readFirst is cleared for the first round) and feeds handshake messages until the
    // context is complete or fails; returns the last status. Bytes after the last handshake message
    // come back in extra.
    [[nodiscard]] platform::SECURITY_STATUS HandshakeLoop(STlsExtra& extra, bool readFirst);
    [[nodiscard]] bool SetContextSizes();
    [[nodiscard]] bool SendShutdown();
    // Encrypts the data into one record and sends it whole; refuses more than the maximum message.
    [[nodiscard]] bool EncryptSend(const char* data, std::size_t length);
    // Receives and decrypts until the bytes received are used up, appending plain text to text and
    // adding its length to count; TLS_RECEIVED or one of the failure results above. The time-out
    // bounds the whole call.
    [[nodiscard]] int ReceiveAndDecrypt(int& count, std::string& text, int timeoutMs);
    // Close message when the handshake was done, context deleted when valid, socket closed. The last
    // error stays what it was before.
    void Disconnect();

    // Whether the handshake resumed a session of the credential's cache (false when the layer cannot
    // tell).
    bool IsSessionResumed();
    // The peer's cached sessions go and no later session of this connection is kept: for a server
    // whose certificate failed the check.
    void DropSession();

    const std::string& GetTargetName() const { return m_strTargetName; }
    bool IsHandshakeDone() const { return m_bHandshakeDone; }
    const platform::SecPkgContext_StreamSizes& GetStreamSizes() const { return m_Sizes; }

protected:
    enum class ETlsFailure {
        FirstStep,         // status of the first context call
        FirstTokenSend,    // system error
        LoopReceive,       // system error
        LoopDisconnected,  // the server closed (or nothing came) during the handshake
        LoopTokenSend,     // system error
        LoopNoMemory,
        LoopStep,    // status of a context call in the loop
        SizesQuery,  // status
        SizesNoMemory,
        ReadSocket,        // system error
        ReadDisconnected,  // the connection ended in mid-record
        ReadTimeout,
        EndOfSession,
        Decrypt,  // status
        Renegotiate,
    };
    // Leaves the failure's text, and the channel's code for it, in the socket's last error.
    virtual void SetFailure(ETlsFailure failure, long value) = 0;
    // Bytes the server sent together with the end of the first handshake. By default they are put in
    // front of the next receive.
    virtual void KeepHandshakeExtra(const char* data, std::size_t size);
    // Decrypts whole records of the bytes and drops their text, so that the records after them still
    // decrypt in sequence; an incomplete last record waits for the next receive.
    void DiscardRecords(const char* data, std::size_t size);

    // The server's certificate of the context, freed by the layer's FreeCertContext when it goes.
    struct SCertRelease {
        const platform::SecurityFunctionTable* table;
        void operator()(platform::RemoteCertContext* certificate) const { table->FreeCertContext(certificate); }
    };
    using RemoteCertPtr = std::unique_ptr<platform::RemoteCertContext, SCertRelease>;
    // The server's certificate; null when the layer has none to give (status tells why).
    [[nodiscard]] RemoteCertPtr QueryRemoteCertificate(platform::SECURITY_STATUS& status);

    const platform::SecurityFunctionTable* m_pTable;
    platform::CredHandle* m_pCredential;
    platform::CtxtHandle m_hContext;
    platform::SecPkgContext_StreamSizes m_Sizes;
    std::unique_ptr<char[]> m_pIoBuffer;
    std::size_t m_nIoBufferSize = 0;
    std::string m_strTargetName;
    // The peer of the session cache: the port connected to, and the trust epoch of the CA file its
    // certificate is checked against (channel/server_cert_check.h), set before Handshake.
    platform::SessionPeer m_SessionPeer;
    // Received bytes waiting for the next ReceiveAndDecrypt.
    std::string m_strPending;
    bool m_bHandshakeDone = false;
    bool m_bContextValid = false;
};
