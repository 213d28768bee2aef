#include "channel/tls_channel.h"

#include "core/timed_message.h"
#include "core/timings.h"
#include "platform/steady_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

using namespace platform;

namespace {

// The first buffer of type wanted among the three after the first, or null.
SecBuffer* FindBuffer(SecBuffer* buffers, std::uint32_t wanted) {
    for (int i = 1; i < 4; ++i) {
        if (buffers[i].BufferType == wanted) return &buffers[i];
    }
    return nullptr;
}

// An output token that the security layer allocated, freed by the layer's FreeContextBuffer when
// its owner goes.
struct TokenDeleter {
    const SecurityFunctionTable* table = nullptr;
    void operator()(void* token) const {
        if (table) table->FreeContextBuffer(token);
    }
};
using OwnedToken = std::unique_ptr<void, TokenDeleter>;

}  // namespace

// CTlsChannel

CTlsChannel::CTlsChannel(const SecurityFunctionTable* table, CredHandle* credential)
    : m_pTable(table), m_pCredential(credential) {}

CTlsChannel::~CTlsChannel() { Disconnect(); }

void CTlsChannel::KeepHandshakeExtra(const char* data, std::size_t size) { m_strPending.assign(data, size); }

void CTlsChannel::DiscardRecords(const char* data, std::size_t size) {
    std::vector<char> buffer(data, data + size);
    std::size_t filled = size;
    while (filled > 0) {
        SecBuffer buffers[4] = {{static_cast<std::uint32_t>(filled), SECBUFFER_DATA, buffer.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = m_pTable->DecryptMessage(&m_hContext, &message);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            m_strPending.assign(buffer.data(), filled);
            return;
        }
        // Anything else is for the next receive to meet and report.
        if (status != SEC_E_OK) return;
        const SecBuffer* extra = FindBuffer(buffers, SECBUFFER_EXTRA);
        if (!extra || extra->cbBuffer == 0 || !extra->pvBuffer) return;
        const std::size_t rest = std::min<std::size_t>(extra->cbBuffer, filled);
        std::memmove(buffer.data(), extra->pvBuffer, rest);
        filled = rest;
    }
}

bool CTlsChannel::Handshake() {
    SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &outToken};
    std::uint32_t attributes = 0;
    // The peer names the connection's entry in the credential's session cache.
    SecBuffer peer{static_cast<std::uint32_t>(sizeof m_SessionPeer), SECBUFFER_SESSION_PEER, &m_SessionPeer};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &peer};
    const SECURITY_STATUS status = m_pTable ? m_pTable->InitializeSecurityContext(
                                                  m_pCredential, nullptr, m_strTargetName.c_str(),
                                                  TLS_CONTEXT_REQUEST_FLAGS, &input, &m_hContext, &output, &attributes)
                                            : SEC_E_INTERNAL_ERROR;
    const OwnedToken token(outToken.pvBuffer, TokenDeleter{m_pTable});
    if (status != SEC_I_CONTINUE_NEEDED) {
        SetFailure(ETlsFailure::FirstStep, status);
        // A context made by a failed step is still deleted.
        if (m_hContext.pLower) m_pTable->DeleteSecurityContext(&m_hContext);
        return false;
    }
    // From here the context is deleted on every path, a failed first send included.
    m_bContextValid = true;
    if (outToken.cbBuffer != 0 && token) {
        const long sent = Send(static_cast<const char*>(token.get()), outToken.cbBuffer);
        if (sent != static_cast<long>(outToken.cbBuffer)) {
            SetFailure(ETlsFailure::FirstTokenSend, m_nSystemError);
            return false;
        }
    }
    STlsExtra extra;
    const SECURITY_STATUS result = HandshakeLoop(extra, true);
    if (result == SEC_E_OK && extra.size > 0) KeepHandshakeExtra(extra.data.get(), extra.size);
    return result == SEC_E_OK;
}

SECURITY_STATUS CTlsChannel::HandshakeLoop(STlsExtra& extra, bool readFirst) {
    extra = STlsExtra{};
    std::vector<char> buffer(TLS_RECEIVE_AREA);
    std::size_t filled = 0;
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    // Each read has its own time-out; the whole handshake has one more, so that a peer sending a byte
    // now and then cannot hold the channel for ever. Running out counts as nothing having come.
    const std::int64_t deadline = platform::SteadyMs() + Timings().m_nHandshakeTotalMs;
    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
           status == SEC_I_INCOMPLETE_CREDENTIALS) {
        // 1. Read when there is nothing to work on, or the last step wanted more.
        if (filled == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
            if (readFirst) {
                const std::int64_t left = deadline - platform::SteadyMs();
                const int wait = static_cast<int>(std::min<std::int64_t>(Timings().m_nHostHandshakeReadMs, left));
                const long got = wait <= 0 ? 0 : ReceiveWait(buffer.data() + filled, buffer.size() - filled, wait);
                if (got < 0) {
                    SetFailure(ETlsFailure::LoopReceive, m_nSystemError);
                    return SEC_E_INTERNAL_ERROR;
                }
                if (got == 0) {
                    SetFailure(ETlsFailure::LoopDisconnected, 0);
                    return SEC_E_INTERNAL_ERROR;
                }
                filled += static_cast<std::size_t>(got);
            } else {
                readFirst = true;
            }
        }

        // 2. The next context call with what was received.
        SecBuffer inBuffers[2] = {{static_cast<std::uint32_t>(filled), SECBUFFER_TOKEN, buffer.data()},
                                  {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc input{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc output{SECBUFFER_VERSION, 1, &outToken};
        std::uint32_t attributes = 0;
        status = m_pTable->InitializeSecurityContext(m_pCredential, &m_hContext, nullptr, TLS_CONTEXT_REQUEST_FLAGS,
                                                     &input, nullptr, &output, &attributes);

        // 3. Send what the step produced (an alert of a failed step too); the token is freed in any case.
        const OwnedToken token(outToken.pvBuffer, TokenDeleter{m_pTable});
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
            (SecFailed(status) && (attributes & ISC_RET_EXTENDED_ERROR))) {
            if (outToken.cbBuffer != 0 && token) {
                const long sent = Send(static_cast<const char*>(token.get()), outToken.cbBuffer);
                if (sent != static_cast<long>(outToken.cbBuffer)) {
                    SetFailure(ETlsFailure::LoopTokenSend, m_nSystemError);
                    return SEC_E_INTERNAL_ERROR;
                }
            }
        }

        // 4. More bytes are needed.
        if (status == SEC_E_INCOMPLETE_MESSAGE) continue;

        // 5. Done: bytes after the last handshake message go to the caller.
        if (status == SEC_E_OK) {
            if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0) {
                const std::size_t count = std::min<std::size_t>(inBuffers[1].cbBuffer, filled);
                extra.data.reset(new (std::nothrow) char[count]);
                if (!extra.data) {
                    SetFailure(ETlsFailure::LoopNoMemory, 0);
                    return SEC_E_INTERNAL_ERROR;
                }
                std::memcpy(extra.data.get(), buffer.data() + filled - count, count);
                extra.size = count;
            }
            return SEC_E_OK;
        }

        // 6. Failure.
        if (SecFailed(status)) {
            SetFailure(ETlsFailure::LoopStep, status);
            return status;
        }

        // 7. The server asked for a client certificate: none is sent, the same bytes go in again.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            readFirst = false;
            status = SEC_I_CONTINUE_NEEDED;
            continue;
        }

        // 8. Keep what the step did not use.
        if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0) {
            const std::size_t count = std::min<std::size_t>(inBuffers[1].cbBuffer, filled);
            std::memmove(buffer.data(), buffer.data() + filled - count, count);
            filled = count;
        } else {
            filled = 0;
        }
    }
    return status;
}

CTlsChannel::RemoteCertPtr CTlsChannel::QueryRemoteCertificate(platform::SECURITY_STATUS& status) {
    platform::RemoteCertContext* received = nullptr;
    status = m_pTable->QueryContextAttributes(&m_hContext, platform::SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received);
    RemoteCertPtr certificate(received, SCertRelease{m_pTable});
    if (status != platform::SEC_E_OK) certificate.reset();
    return certificate;
}

bool CTlsChannel::SetContextSizes() {
    const SECURITY_STATUS status = m_pTable->QueryContextAttributes(&m_hContext, SECPKG_ATTR_STREAM_SIZES, &m_Sizes);
    if (status != SEC_E_OK) {
        SetFailure(ETlsFailure::SizesQuery, status);
        return false;
    }
    const std::size_t size = std::size_t{m_Sizes.cbHeader} + m_Sizes.cbMaximumMessage + m_Sizes.cbTrailer;
    m_pIoBuffer.reset(new (std::nothrow) char[size]);
    m_nIoBufferSize = m_pIoBuffer ? size : 0;
    if (!m_pIoBuffer) {
        SetFailure(ETlsFailure::SizesNoMemory, 0);
        return false;
    }
    return true;
}

bool CTlsChannel::SendShutdown() {
    std::uint32_t control = SCHANNEL_SHUTDOWN;
    SecBuffer controlBuffer{sizeof control, SECBUFFER_TOKEN, &control};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &controlBuffer};
    if (!m_pTable || SecFailed(m_pTable->ApplyControlToken(&m_hContext, &controlDesc))) {
        m_nLastErrorCode = TLS_ERR_SHUTDOWN_TOKEN;
        return false;
    }
    SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &outToken};
    std::uint32_t attributes = 0;
    const SECURITY_STATUS status = m_pTable->InitializeSecurityContext(
        m_pCredential, &m_hContext, nullptr, TLS_CONTEXT_REQUEST_FLAGS, nullptr, &m_hContext, &output, &attributes);
    const OwnedToken token(outToken.pvBuffer, TokenDeleter{m_pTable});
    if (SecFailed(status)) {
        m_nLastErrorCode = TLS_ERR_CONTEXT_CALL;
        return false;
    }
    if (outToken.cbBuffer == 0 || !token) return true;
    return Send(static_cast<const char*>(token.get()), outToken.cbBuffer) == static_cast<long>(outToken.cbBuffer);
}

bool CTlsChannel::EncryptSend(const char* data, std::size_t length) {
    if (length > m_Sizes.cbMaximumMessage || !m_pIoBuffer) {
        if (!m_pIoBuffer && length <= m_Sizes.cbMaximumMessage) {
            m_nSystemError = ENOTCONN;
            SetLastError(TLS_ERR_SEND, FormatString("Socket Error %d sending to Host", m_nSystemError));
            return false;
        }
        SetLastError(TLS_ERR_MESSAGE_TOO_LARGE, "Message too large to Send!.");
        return false;
    }
    char* header = m_pIoBuffer.get();
    if (length > 0) std::memcpy(header + m_Sizes.cbHeader, data, length);
    SecBuffer buffers[4] = {
        {m_Sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
        {static_cast<std::uint32_t>(length), SECBUFFER_DATA, header + m_Sizes.cbHeader},
        {m_Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, header + m_Sizes.cbHeader + length},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = m_pTable->EncryptMessage(&m_hContext, &message);
    if (SecFailed(status)) {
        SetLastError(TLS_ERR_ENCRYPT, FormatString("Error 0x%x Encrypting Message.", static_cast<unsigned>(status)));
        return false;
    }
    const std::size_t total = std::size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
    // A record that does not go out whole is a failure (an empty one too: nothing was sent).
    const long sent = total <= m_nIoBufferSize ? Send(static_cast<const char*>(buffers[0].pvBuffer), total) : -1;
    if (total == 0 || sent != static_cast<long>(total)) {
        if (total == 0 || total > m_nIoBufferSize) m_nSystemError = 0;
        SetLastError(TLS_ERR_SEND, FormatString("Socket Error %d sending to Host", m_nSystemError));
        return false;
    }
    return true;
}

int CTlsChannel::ReceiveAndDecrypt(int& count, std::string& text, int timeoutMs) {
    if (!m_pTable || !m_bContextValid) {
        SetFailure(ETlsFailure::ReadSocket, ENOTCONN);
        return TLS_RECEIVE_SOCKET_ERROR;
    }
    std::vector<char> buffer(TLS_RECEIVE_AREA);
    std::size_t filled = std::min(m_strPending.size(), buffer.size());
    if (filled > 0) {
        std::memcpy(buffer.data(), m_strPending.data(), filled);
        m_strPending.clear();
    }
    const std::int64_t deadline = SteadyMs() + std::max(0, timeoutMs);
    SECURITY_STATUS status = SEC_E_OK;
    for (;;) {
        // 1. Read when nothing is left, or the last record was not complete.
        if (filled == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
            const int remaining = static_cast<int>(std::max<std::int64_t>(0, deadline - SteadyMs()));
            const long got = ReceiveWait(buffer.data() + filled, buffer.size() - filled, remaining);
            if (got < 0) {
                SetFailure(ETlsFailure::ReadSocket, m_nSystemError);
                return TLS_RECEIVE_SOCKET_ERROR;
            }
            if (got == 0) {
                if (filled > 0) {
                    SetFailure(ETlsFailure::ReadDisconnected, 0);
                    return TLS_RECEIVE_SOCKET_ERROR;
                }
                SetFailure(ETlsFailure::ReadTimeout, 0);
                return TLS_RECEIVE_TIMEOUT;
            }
            filled += static_cast<std::size_t>(got);
        }

        // 2. Decrypt the first record in place.
        SecBuffer buffers[4] = {{static_cast<std::uint32_t>(filled), SECBUFFER_DATA, buffer.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        status = m_pTable->DecryptMessage(&m_hContext, &message);

        // 3. An incomplete record: read more (step 1).
        if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
        // 4. The server's close message.
        if (status == SEC_I_CONTEXT_EXPIRED) {
            SetFailure(ETlsFailure::EndOfSession, 0);
            return TLS_RECEIVE_END_OF_SESSION;
        }
        // 5. Any other failure.
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
            SetFailure(ETlsFailure::Decrypt, status);
            return TLS_RECEIVE_DECRYPT_ERROR;
        }

        // 6. Take the plain text; keep what follows the record.
        const SecBuffer* data = FindBuffer(buffers, SECBUFFER_DATA);
        const SecBuffer* extra = FindBuffer(buffers, SECBUFFER_EXTRA);
        if (data && data->cbBuffer > 0 && data->pvBuffer) {
            text.append(static_cast<const char*>(data->pvBuffer), data->cbBuffer);
            count += static_cast<int>(data->cbBuffer);
        }
        if (extra && extra->cbBuffer > 0 && extra->pvBuffer) {
            const std::size_t size = std::min<std::size_t>(extra->cbBuffer, buffer.size());
            std::memmove(buffer.data(), extra->pvBuffer, size);
            filled = size;
        } else {
            filled = 0;
        }

        // 7. Nothing left: done; else decrypt the rest (step 2, no read: something is left).
        if (status == SEC_E_OK) {
            if (filled == 0) return TLS_RECEIVED;
            continue;
        }

        // 8. The server asked for a new handshake: run the loop without reading first; then step 1,
        // which reads only when nothing is left over.
        STlsExtra handshakeExtra;
        if (HandshakeLoop(handshakeExtra, false) != SEC_E_OK) {
            SetFailure(ETlsFailure::Renegotiate, 0);
            return TLS_RECEIVE_RENEGOTIATE_FAILED;
        }
        if (handshakeExtra.size > 0) {
            filled = std::min(handshakeExtra.size, buffer.size());
            std::memcpy(buffer.data(), handshakeExtra.data.get(), filled);
        }
    }
}

bool CTlsChannel::IsSessionResumed() {
    if (!m_bContextValid || !m_pTable) return false;
    SecPkgContext_SessionInfo info;
    return m_pTable->QueryContextAttributes(&m_hContext, SECPKG_ATTR_SESSION_INFO, &info) == SEC_E_OK &&
           (info.dwFlags & SSL_SESSION_RECONNECT) != 0;
}

void CTlsChannel::DropSession() {
    if (!m_bContextValid || !m_pTable) return;
    SchannelSessionToken control{SCHANNEL_SESSION, SSL_SESSION_DISABLE_RECONNECTS};
    SecBuffer buffer{static_cast<std::uint32_t>(sizeof control), SECBUFFER_TOKEN, &control};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &buffer};
    // A layer without a session cache has nothing to drop.
    (void)m_pTable->ApplyControlToken(&m_hContext, &input);
}

void CTlsChannel::Disconnect() {
    const int code = m_nLastErrorCode;
    const std::string text = m_strLastErrorText;
    if (m_bHandshakeDone) {
        // The close message is a courtesy (see below): the connection goes whether it went out or not.
        (void)SendShutdown();
        m_bHandshakeDone = false;
    }
    if (m_bContextValid) {
        if (m_pTable) m_pTable->DeleteSecurityContext(&m_hContext);
        m_hContext = CtxtHandle{};
        m_bContextValid = false;
    }
    Close();
    m_strPending.clear();
    // The close message is a courtesy: its own failure never hides why the channel was closed.
    m_nLastErrorCode = code;
    m_strLastErrorText = text;
}
