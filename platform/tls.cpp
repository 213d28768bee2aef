#include "platform/tls.h"

#include "platform/openssl_ptr.h"

#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace platform {

namespace {

// Room that the stream sizes leave around one record's data: the record header with the longest
// explicit IV before it; tag, MAC, padding and a protocol message that waits to go out behind it.
constexpr std::uint32_t kStreamHeaderSize = 5 + 16;
constexpr std::uint32_t kStreamTrailerSize = 512;
constexpr std::uint32_t kMaximumMessage = 16384;
constexpr std::uint32_t kBlockSize = 16;

constexpr std::uint32_t kReturnedAttributes = ISC_RET_REPLAY_DETECT | ISC_RET_SEQUENCE_DETECT |
                                              ISC_RET_CONFIDENTIALITY | ISC_RET_ALLOCATED_MEMORY | ISC_RET_STREAM;

// The layer's OpenSSL library context with the default provider, made once and kept for the life of
// the process (channels of threads that outlive a shut-down may still use it).
struct Library {
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* provider = nullptr;
    int contextIndex = -1;
};

const Library& TheLibrary() {
    static const Library* library = [] {
        auto* made = new Library;
        made->ctx = OSSL_LIB_CTX_new();
        if (made->ctx) made->provider = OSSL_PROVIDER_load(made->ctx, "default");
        made->contextIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        ERR_clear_error();
        return made;
    }();
    return *library;
}

using SessionPtr = std::unique_ptr<SSL_SESSION, OpenSslFree<SSL_SESSION_free>>;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A credential's client session cache: per peer (target name and port) its TLS 1.2 session, which is
// offered again and again, or up to TLS_SESSION_CACHE_TICKETS_PER_PEER TLS 1.3 tickets, each of which
// is offered once. Shared by the credential and every context made from it, since a context may
// outlive its credential.
//
// Every session carries the time of the full handshake whose certificate it holds (a resumed
// connection's tickets carry that of the session it resumed), and is offered only within the lifespan
// from then: the caller's certificate check of that handshake is what a resumed connection relies on.
// Every peer carries the trust epoch its sessions were checked under; a context of another epoch finds
// none of them.
class SessionCache {
public:
    explicit SessionCache(std::int64_t lifespanMs) : m_lifespanMs(lifespanMs) {}

    // A session to offer the peer, or null; fullHandshakeMs is when the full handshake it descends
    // from started. The peer's sessions of another trust epoch go.
    SessionPtr Take(const std::string& key, std::uint64_t epoch, std::int64_t& fullHandshakeMs) {
        std::vector<SessionPtr> dropped;  // freed after the lock is let go
        const std::lock_guard guard(m_lock);
        const auto peer = Find(key);
        if (peer == m_peers.end()) return nullptr;
        if (peer->epoch != epoch) {
            MoveAll(*peer, dropped);
            m_peers.erase(peer);
            return nullptr;
        }
        m_peers.splice(m_peers.begin(), m_peers, peer);
        const std::int64_t now = NowMs();
        // The newest first; expired sessions go.
        while (!peer->sessions.empty()) {
            Entry entry = std::move(peer->sessions.back());
            peer->sessions.pop_back();
            --m_total;
            if (entry.expiresMs <= now) {
                dropped.push_back(std::move(entry.session));
                continue;
            }
            fullHandshakeMs = entry.fullHandshakeMs;
            if (!entry.singleUse) {
                SessionPtr offered(entry.session.get());
                SSL_SESSION_up_ref(offered.get());
                peer->sessions.push_back(std::move(entry));
                ++m_total;
                return offered;
            }
            return std::move(entry.session);
        }
        MoveAll(*peer, dropped);
        m_peers.erase(peer);
        return nullptr;
    }

    // Keeps the session (taking over its reference) for the peer, checked under the trust epoch in the
    // full handshake started at fullHandshakeMs; false, nothing kept, when it cannot be resumed or its
    // time is up. A session of another epoch than the peer's replaces the peer's sessions: contexts of
    // the epoch it replaced would not be offered them anyway.
    [[nodiscard]] bool Store(const std::string& key, std::uint64_t epoch, std::int64_t fullHandshakeMs,
                             SSL_SESSION* session) {
        if (!session || SSL_SESSION_is_resumable(session) != 1) return false;
        const bool singleUse = SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION;
        // Never beyond the session's own lifetime, counted from when it was made.
        const std::int64_t ownMs = (static_cast<std::int64_t>(SSL_SESSION_get_time(session)) +
                                    static_cast<std::int64_t>(SSL_SESSION_get_timeout(session)) -
                                    static_cast<std::int64_t>(std::time(nullptr))) *
                                   1000;
        const std::int64_t now = NowMs();
        const std::int64_t expires = std::min(fullHandshakeMs + m_lifespanMs, now + ownMs);
        if (expires <= now) return false;
        std::vector<SessionPtr> dropped;  // freed after the lock is let go
        const std::lock_guard guard(m_lock);
        auto peer = Find(key);
        if (peer == m_peers.end()) {
            if (m_peers.size() >= TLS_SESSION_CACHE_PEERS) {
                MoveAll(m_peers.back(), dropped);
                m_peers.pop_back();
            }
            m_peers.emplace_front();
            m_peers.front().key = key;
            m_peers.front().epoch = epoch;
            peer = m_peers.begin();
        } else {
            m_peers.splice(m_peers.begin(), m_peers, peer);
        }
        std::deque<Entry>& sessions = peer->sessions;
        if (peer->epoch != epoch) {
            MoveAll(*peer, dropped);
            peer->epoch = epoch;
        }
        // A TLS 1.2 session replaces whatever the peer had; tickets pile up to the bound, the oldest
        // going first.
        if (!singleUse || (!sessions.empty() && !sessions.front().singleUse)) MoveAll(*peer, dropped);
        if (sessions.size() >= TLS_SESSION_CACHE_TICKETS_PER_PEER) DropOldest(*peer, dropped);
        // Over the total bound the least recently used peers give up their oldest sessions (this peer,
        // now the most recently used, last).
        while (m_total >= TLS_SESSION_CACHE_SESSIONS) {
            Peer& victim = m_peers.back();
            DropOldest(victim, dropped);
            if (victim.sessions.empty() && &victim != &*peer) m_peers.pop_back();
        }
        sessions.push_back(Entry{SessionPtr(session), expires, fullHandshakeMs, singleUse});
        ++m_total;
        return true;
    }

    // The peer's sessions go.
    void Drop(const std::string& key) {
        std::vector<SessionPtr> dropped;  // freed after the lock is let go
        const std::lock_guard guard(m_lock);
        const auto peer = Find(key);
        if (peer == m_peers.end()) return;
        MoveAll(*peer, dropped);
        m_peers.erase(peer);
    }

private:
    struct Entry {
        SessionPtr session;
        std::int64_t expiresMs = 0;        // steady clock
        std::int64_t fullHandshakeMs = 0;  // steady clock: the start of the checked full handshake
        bool singleUse = false;            // a TLS 1.3 ticket
    };
    struct Peer {
        std::string key;
        std::uint64_t epoch = 0;     // the trust epoch every session below was checked under
        std::deque<Entry> sessions;  // oldest first
    };

    std::list<Peer>::iterator Find(const std::string& key) {
        return std::find_if(m_peers.begin(), m_peers.end(), [&](const Peer& peer) { return peer.key == key; });
    }
    void MoveAll(Peer& peer, std::vector<SessionPtr>& dropped) {
        for (Entry& entry : peer.sessions) dropped.push_back(std::move(entry.session));
        m_total -= peer.sessions.size();
        peer.sessions.clear();
    }
    void DropOldest(Peer& peer, std::vector<SessionPtr>& dropped) {
        if (peer.sessions.empty()) return;
        dropped.push_back(std::move(peer.sessions.front().session));
        peer.sessions.pop_front();
        --m_total;
    }

    const std::int64_t m_lifespanMs;
    // Lock rule: m_lock guards every member below. It is held only while the lists are searched or
    // changed (sessions' reference counts and fields included), never across a handshake or any other
    // work of a connection; sessions that leave are freed after it is let go.
    std::mutex m_lock;
    std::list<Peer> m_peers;  // most recently used first, at most TLS_SESSION_CACHE_PEERS
    std::size_t m_total = 0;  // sessions of every peer, at most TLS_SESSION_CACHE_SESSIONS
};

struct Credential {
    SslCtxPtr ctx;
    std::shared_ptr<SessionCache> cache;  // null when reconnects are disabled
};

struct Context {
    SslPtr ssl;          // owns both BIOs
    BIO* in = nullptr;   // received records, read by OpenSSL
    BIO* out = nullptr;  // records OpenSSL wants sent
    // The server asked for a client certificate; that is reported once as incomplete credentials.
    bool certificateAsked = false;
    // After incomplete credentials: the caller hands in the same bytes again, of which this many were
    // taken already, and the handshake goes on without a certificate.
    std::size_t absorbed = 0;
    bool resume = false;
    bool shutdownRequested = false;
    // The session cache of the credential (null: none) and this context's peer in it; new sessions of
    // the connection are kept there unless keepSessions was cleared.
    std::shared_ptr<SessionCache> cache;
    std::string cacheKey;
    std::uint64_t trustEpoch = 0;
    bool keepSessions = true;
    // Steady clock: when this context started, and when the full handshake of the session it offered
    // started. A new session of a resumed connection carries the latter, of a full one the former.
    std::int64_t startedMs = 0;
    std::int64_t offeredFullHandshakeMs = 0;
};

Context* ContextOf(CtxtHandle* handle) { return handle ? static_cast<Context*>(handle->pLower) : nullptr; }

bool IsIpLiteral(const char* name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

int ClientCertificate(SSL* ssl, X509**, EVP_PKEY**) {
    auto* context = static_cast<Context*>(SSL_get_ex_data(ssl, TheLibrary().contextIndex));
    if (context && !context->certificateAsked) {
        context->certificateAsked = true;
        return -1;  // suspends the handshake: SSL_ERROR_WANT_X509_LOOKUP
    }
    return 0;  // no certificate
}

// A session (a TLS 1.2 session at the end of the handshake, a TLS 1.3 ticket after it) for the cache:
// 1 when the cache took the reference over.
int NewSession(SSL* ssl, SSL_SESSION* session) {
    auto* context = static_cast<Context*>(SSL_get_ex_data(ssl, TheLibrary().contextIndex));
    if (!context || !context->cache || !context->keepSessions || context->cacheKey.empty()) return 0;
    const std::int64_t fullHandshakeMs =
        SSL_session_reused(ssl) == 1 ? context->offeredFullHandshakeMs : context->startedMs;
    return context->cache->Store(context->cacheKey, context->trustEpoch, fullHandshakeMs, session) ? 1 : 0;
}

enum class Frame { Complete, Incomplete, Illegal };

// Whether the bytes start with a complete TLS record; recordSize is its size, or the size it will
// have when only the header is complete.
Frame NextRecord(const unsigned char* bytes, std::size_t size, std::size_t& recordSize) {
    recordSize = 0;
    if (size >= 1 && (bytes[0] < 20 || bytes[0] > 23)) return Frame::Illegal;
    if (size >= 2 && bytes[1] != 3) return Frame::Illegal;
    if (size < TLS_RECORD_HEADER_SIZE) return Frame::Incomplete;
    const std::size_t body = (static_cast<std::size_t>(bytes[3]) << 8) | bytes[4];
    if (body > TLS_RECORD_BODY_MAX) return Frame::Illegal;
    recordSize = TLS_RECORD_HEADER_SIZE + body;
    return size >= recordSize ? Frame::Complete : Frame::Incomplete;
}

bool Feed(Context& context, const unsigned char* bytes, std::size_t size) {
    std::size_t written = 0;
    return size == 0 || (BIO_write_ex(context.in, bytes, size, &written) == 1 && written == size);
}

// Moves what OpenSSL wants sent into a newly allocated token.
SECURITY_STATUS TakeOutput(Context& context, SecBuffer& token) {
    token.cbBuffer = 0;
    token.pvBuffer = nullptr;
    const std::size_t pending = BIO_ctrl_pending(context.out);
    if (pending == 0) return SEC_E_OK;
    void* block = std::malloc(pending);
    if (!block) return SEC_E_INSUFFICIENT_MEMORY;
    std::size_t read = 0;
    if (BIO_read_ex(context.out, block, pending, &read) != 1 || read != pending) {
        std::free(block);
        return SEC_E_INTERNAL_ERROR;
    }
    token.cbBuffer = static_cast<std::uint32_t>(pending);
    token.pvBuffer = block;
    return SEC_E_OK;
}

int LastReason() {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    return ERR_GET_REASON(error);
}

SECURITY_STATUS HandshakeFailure() {
    switch (LastReason()) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION: return SEC_E_UNSUPPORTED_FUNCTION;
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_NO_CIPHERS_AVAILABLE:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE: return SEC_E_ALGORITHM_MISMATCH;
        case ERR_R_MALLOC_FAILURE: return SEC_E_INSUFFICIENT_MEMORY;
        default: return SEC_E_ILLEGAL_MESSAGE;
    }
}

SECURITY_STATUS DecryptFailure() {
    switch (LastReason()) {
        case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC: return SEC_E_DECRYPT_FAILURE;
        case ERR_R_MALLOC_FAILURE: return SEC_E_INSUFFICIENT_MEMORY;
        default: return SEC_E_ILLEGAL_MESSAGE;
    }
}

void MarkExtra(SecBuffer* extra, const unsigned char* bytes, std::size_t size, std::size_t count) {
    if (!extra || count == 0) return;
    extra->BufferType = SECBUFFER_EXTRA;
    extra->cbBuffer = static_cast<std::uint32_t>(count);
    extra->pvBuffer = const_cast<unsigned char*>(bytes + size - count);
}

void MarkMissing(SecBuffer* missing, std::size_t have, std::size_t recordSize) {
    if (!missing) return;
    missing->BufferType = SECBUFFER_MISSING;
    missing->cbBuffer = recordSize > have ? static_cast<std::uint32_t>(recordSize - have) : 0;
    missing->pvBuffer = nullptr;
}

Context* NewContext(Credential& credential, const char* target, const SessionPeer* peer) {
    auto context = std::make_unique<Context>();
    context->ssl.reset(SSL_new(credential.ctx.get()));
    BioPtr in(BIO_new(BIO_s_mem()));
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!context->ssl || !in || !out) return nullptr;
    BIO_set_mem_eof_return(in.get(), -1);
    BIO_set_mem_eof_return(out.get(), -1);
    // From here the SSL object owns both BIOs.
    context->in = in.release();
    context->out = out.release();
    SSL_set_bio(context->ssl.get(), context->in, context->out);
    SSL_set_ex_data(context->ssl.get(), TheLibrary().contextIndex, context.get());
    SSL_set_connect_state(context->ssl.get());
    if (target && *target && !IsIpLiteral(target) && SSL_set_tlsext_host_name(context->ssl.get(), target) != 1) {
        return nullptr;
    }
    if (credential.cache && target && *target) {
        // A host name holds no line break, so the key cannot be mistaken for another peer's.
        context->cacheKey = std::string(target) + '\n' + std::to_string(peer ? peer->port : 0);
        context->trustEpoch = peer ? peer->trustEpoch : 0;
        context->cache = credential.cache;
        context->startedMs = NowMs();
        if (const SessionPtr session =
                context->cache->Take(context->cacheKey, context->trustEpoch, context->offeredFullHandshakeMs)) {
            // A session that cannot be set only costs the full handshake.
            if (SSL_set_session(context->ssl.get(), session.get()) != 1) ERR_clear_error();
        }
    }
    return context.release();
}

// The SECBUFFER_SESSION_PEER buffer of a first call's input, or null.
const SessionPeer* SessionPeerOf(const SecBufferDesc* input) {
    if (!input || !input->pBuffers) return nullptr;
    for (std::uint32_t i = 0; i < input->cBuffers; ++i) {
        const SecBuffer& buffer = input->pBuffers[i];
        if (buffer.BufferType == SECBUFFER_SESSION_PEER && buffer.pvBuffer && buffer.cbBuffer >= sizeof(SessionPeer)) {
            return static_cast<const SessionPeer*>(buffer.pvBuffer);
        }
    }
    return nullptr;
}

SECURITY_STATUS AcquireCredentialsHandle(const TlsCredentialParams* params, CredHandle* handle) {
    if (!params || !handle) return SEC_E_INVALID_HANDLE;
    handle->pLower = nullptr;
    if ((params->dwFlags & SCH_CRED_MANUAL_CRED_VALIDATION) == 0) return SEC_E_UNSUPPORTED_FUNCTION;
    const bool tls12 = (params->grbitEnabledProtocols & SP_PROT_TLS1_2_CLIENT) != 0;
    const bool tls13 = (params->grbitEnabledProtocols & SP_PROT_TLS1_3_CLIENT) != 0;
    if (!tls12 && !tls13) return SEC_E_ALGORITHM_MISMATCH;
    const Library& library = TheLibrary();
    if (!library.ctx || !library.provider || library.contextIndex < 0) return SEC_E_INTERNAL_ERROR;
    ERR_clear_error();
    SslCtxPtr owned(SSL_CTX_new_ex(library.ctx, nullptr, TLS_client_method()));
    SSL_CTX* const ctx = owned.get();
    if (!ctx) {
        ERR_clear_error();
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    if (SSL_CTX_set_min_proto_version(ctx, tls12 ? TLS1_2_VERSION : TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, tls13 ? TLS1_3_VERSION : TLS1_2_VERSION) != 1) {
        ERR_clear_error();
        return SEC_E_INTERNAL_ERROR;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_client_cert_cb(ctx, ClientCertificate);
    std::shared_ptr<SessionCache> cache;
    if ((params->dwFlags & SCH_CRED_DISABLE_RECONNECTS) != 0) {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    } else {
        // The cache is the credential's own: OpenSSL's internal store (keyed by session id, not by
        // peer) stays empty, and every new session comes to NewSession.
        const std::uint32_t lifespan =
            params->dwSessionLifespan ? params->dwSessionLifespan : TLS_SESSION_LIFESPAN_DEFAULT_MS;
        cache = std::make_shared<SessionCache>(lifespan);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, NewSession);
    }
    handle->pLower = new Credential{std::move(owned), std::move(cache)};
    return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* handle) {
    if (!handle || !handle->pLower) return SEC_E_INVALID_HANDLE;
    auto* credential = static_cast<Credential*>(handle->pLower);
    delete credential;  // contexts made from its SSL_CTX keep their own reference
    handle->pLower = nullptr;
    return SEC_E_OK;
}

SECURITY_STATUS InitializeSecurityContext(CredHandle* credentialHandle, CtxtHandle* contextHandle, const char* target,
                                          std::uint32_t request, SecBufferDesc* input, CtxtHandle* newContext,
                                          SecBufferDesc* output, std::uint32_t* attributes) {
    ERR_clear_error();
    if (attributes) *attributes = 0;
    if (!output || output->cBuffers < 1 || !output->pBuffers || output->pBuffers[0].BufferType != SECBUFFER_TOKEN) {
        return SEC_E_INVALID_TOKEN;
    }
    SecBuffer& token = output->pBuffers[0];
    token.cbBuffer = 0;
    token.pvBuffer = nullptr;
    if ((request & ISC_REQ_ALLOCATE_MEMORY) == 0 || (request & ISC_REQ_STREAM) == 0) return SEC_E_UNSUPPORTED_FUNCTION;

    Context* context = ContextOf(contextHandle);
    const bool first = context == nullptr;
    if (first) {
        if (!credentialHandle || !credentialHandle->pLower) return SEC_E_NO_CREDENTIALS;
        if (!newContext) return SEC_E_INVALID_HANDLE;
        context = NewContext(*static_cast<Credential*>(credentialHandle->pLower), target, SessionPeerOf(input));
        if (!context) return SEC_E_INSUFFICIENT_MEMORY;
        newContext->pLower = context;
    } else if (newContext) {
        newContext->pLower = context;
    }
    if (attributes) *attributes = kReturnedAttributes;

    if (context->shutdownRequested) {
        context->shutdownRequested = false;
        if (!SSL_in_init(context->ssl.get())) SSL_shutdown(context->ssl.get());
        ERR_clear_error();
        return TakeOutput(*context, token);
    }

    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    SecBuffer* extra = nullptr;
    if (!first && input && input->pBuffers && input->cBuffers >= 1 &&
        input->pBuffers[0].BufferType == SECBUFFER_TOKEN) {
        bytes = static_cast<const unsigned char*>(input->pBuffers[0].pvBuffer);
        size = bytes ? input->pBuffers[0].cbBuffer : 0;
        if (input->cBuffers >= 2) extra = &input->pBuffers[1];
    }
    std::size_t position = std::min(context->absorbed, size);
    context->absorbed = 0;
    const bool resume = context->resume;
    context->resume = false;

    // Outside a handshake (a message of the protocol's own after DecryptMessage asked for it) there is
    // nothing to negotiate: hand out what waits to be sent, and every byte given back as extra.
    if (!first && !SSL_in_init(context->ssl.get())) {
        const SECURITY_STATUS status = TakeOutput(*context, token);
        MarkExtra(extra, bytes, size, size - position);
        return status;
    }

    bool fed = false;
    std::size_t recordSize = 0;
    for (;;) {
        const Frame frame = NextRecord(bytes + position, size - position, recordSize);
        if (frame == Frame::Illegal) return SEC_E_ILLEGAL_MESSAGE;
        if (frame == Frame::Incomplete) break;
        if (!Feed(*context, bytes + position, recordSize)) return SEC_E_INSUFFICIENT_MEMORY;
        position += recordSize;
        fed = true;
    }
    const std::size_t tail = size - position;
    if (!first && !fed && !resume && BIO_ctrl_pending(context->out) == 0) {
        MarkMissing(extra, tail, recordSize);
        return SEC_E_INCOMPLETE_MESSAGE;
    }

    const int result = SSL_do_handshake(context->ssl.get());
    if (result == 1) {
        const SECURITY_STATUS status = TakeOutput(*context, token);
        const std::size_t unused = BIO_ctrl_pending(context->in) + tail;
        (void)BIO_reset(context->in);
        MarkExtra(extra, bytes, size, unused);
        return status;
    }
    switch (SSL_get_error(context->ssl.get(), result)) {
        case SSL_ERROR_WANT_X509_LOOKUP:
            context->absorbed = position;
            context->resume = true;
            return SEC_I_INCOMPLETE_CREDENTIALS;
        case SSL_ERROR_WANT_READ: {
            const SECURITY_STATUS status = TakeOutput(*context, token);
            if (SecFailed(status)) return status;
            MarkExtra(extra, bytes, size, tail);
            return SEC_I_CONTINUE_NEEDED;
        }
        default: {
            const SECURITY_STATUS failure = HandshakeFailure();
            // The alert OpenSSL wrote goes to the server too.
            if (!SecFailed(TakeOutput(*context, token)) && token.cbBuffer > 0 && attributes) {
                *attributes |= ISC_RET_EXTENDED_ERROR;
            }
            return failure;
        }
    }
}

SECURITY_STATUS QueryContextAttributes(CtxtHandle* handle, std::uint32_t attribute, void* buffer) {
    Context* context = ContextOf(handle);
    if (!context || !buffer) return SEC_E_INVALID_HANDLE;
    if (!SSL_is_init_finished(context->ssl.get())) return SEC_E_INVALID_HANDLE;
    switch (attribute) {
        case SECPKG_ATTR_STREAM_SIZES: {
            auto* sizes = static_cast<SecPkgContext_StreamSizes*>(buffer);
            *sizes = SecPkgContext_StreamSizes{kStreamHeaderSize, kStreamTrailerSize, kMaximumMessage, 4, kBlockSize};
            return SEC_E_OK;
        }
        case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
            X509Ptr certificate(SSL_get1_peer_certificate(context->ssl.get()));
            if (!certificate) return SEC_E_NO_CREDENTIALS;
            X509ChainPtr chain;
            if (STACK_OF(X509)* presented = SSL_get_peer_cert_chain(context->ssl.get())) {
                chain.reset(X509_chain_up_ref(presented));
                if (!chain) return SEC_E_INSUFFICIENT_MEMORY;
            }
            // Made without throwing: a failed allocation is reported, and the certificate and chain
            // are freed by their owners.
            auto* made = new (std::nothrow) RemoteCertContext;
            if (!made) return SEC_E_INSUFFICIENT_MEMORY;
            made->pCert = certificate.release();
            made->pChain = chain.release();
            made->pLibraryContext = TheLibrary().ctx;
            // The caller owns the context and gives it back through FreeCertContext.
            *static_cast<RemoteCertContext**>(buffer) = made;
            return SEC_E_OK;
        }
        case SECPKG_ATTR_SESSION_INFO: {
            auto* info = static_cast<SecPkgContext_SessionInfo*>(buffer);
            *info = SecPkgContext_SessionInfo{};
            if (SSL_session_reused(context->ssl.get()) == 1) info->dwFlags = SSL_SESSION_RECONNECT;
            if (const SSL_SESSION* session = SSL_get_session(context->ssl.get())) {
                unsigned int length = 0;
                const unsigned char* id = SSL_SESSION_get_id(session, &length);
                info->cbSessionId = std::min<unsigned int>(length, sizeof info->rgbSessionId);
                if (id && info->cbSessionId > 0) std::memcpy(info->rgbSessionId, id, info->cbSessionId);
            }
            return SEC_E_OK;
        }
        default: return SEC_E_UNSUPPORTED_FUNCTION;
    }
}

SECURITY_STATUS EncryptMessage(CtxtHandle* handle, SecBufferDesc* message) {
    ERR_clear_error();
    Context* context = ContextOf(handle);
    if (!context) return SEC_E_INVALID_HANDLE;
    if (!message || message->cBuffers < 3 || !message->pBuffers) return SEC_E_INVALID_TOKEN;
    SecBuffer& header = message->pBuffers[0];
    SecBuffer& data = message->pBuffers[1];
    SecBuffer& trailer = message->pBuffers[2];
    if (header.BufferType != SECBUFFER_STREAM_HEADER || data.BufferType != SECBUFFER_DATA ||
        trailer.BufferType != SECBUFFER_STREAM_TRAILER || !header.pvBuffer) {
        return SEC_E_INVALID_TOKEN;
    }
    auto* start = static_cast<unsigned char*>(header.pvBuffer);
    if (data.pvBuffer != start + header.cbBuffer ||
        trailer.pvBuffer != static_cast<unsigned char*>(data.pvBuffer) + data.cbBuffer) {
        return SEC_E_INVALID_TOKEN;
    }
    if (SSL_in_init(context->ssl.get()) || (SSL_get_shutdown(context->ssl.get()) & SSL_SENT_SHUTDOWN)) {
        return SEC_E_CONTEXT_EXPIRED;
    }
    if (data.cbBuffer > kMaximumMessage) return SEC_E_BUFFER_TOO_SMALL;
    const std::size_t capacity = std::size_t{header.cbBuffer} + data.cbBuffer + trailer.cbBuffer;
    if (data.cbBuffer == 0) {
        // An empty message makes no record.
        header.cbBuffer = 0;
        trailer.cbBuffer = 0;
        trailer.pvBuffer = data.pvBuffer = start;
        return SEC_E_OK;
    }
    std::vector<unsigned char> plain(static_cast<unsigned char*>(data.pvBuffer),
                                     static_cast<unsigned char*>(data.pvBuffer) + data.cbBuffer);
    std::size_t written = 0;
    const int ok = SSL_write_ex(context->ssl.get(), plain.data(), plain.size(), &written);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (ok != 1 || written != plain.size()) {
        ERR_clear_error();
        (void)BIO_reset(context->out);
        return SEC_E_INTERNAL_ERROR;
    }
    const std::size_t total = BIO_ctrl_pending(context->out);
    if (total > capacity || total < data.cbBuffer) {
        (void)BIO_reset(context->out);
        return SEC_E_BUFFER_TOO_SMALL;
    }
    std::size_t read = 0;
    if (BIO_read_ex(context->out, start, total, &read) != 1 || read != total) return SEC_E_INTERNAL_ERROR;
    const std::size_t overhead = total - data.cbBuffer;
    const std::size_t headerBytes = std::min<std::size_t>(header.cbBuffer, overhead);
    header.cbBuffer = static_cast<std::uint32_t>(headerBytes);
    data.pvBuffer = start + headerBytes;
    trailer.pvBuffer = start + headerBytes + data.cbBuffer;
    trailer.cbBuffer = static_cast<std::uint32_t>(overhead - headerBytes);
    return SEC_E_OK;
}

SECURITY_STATUS DecryptMessage(CtxtHandle* handle, SecBufferDesc* message) {
    ERR_clear_error();
    Context* context = ContextOf(handle);
    if (!context) return SEC_E_INVALID_HANDLE;
    if (!message || message->cBuffers < 4 || !message->pBuffers || message->pBuffers[0].BufferType != SECBUFFER_DATA) {
        return SEC_E_INVALID_TOKEN;
    }
    SecBuffer* buffers = message->pBuffers;
    auto* bytes = static_cast<unsigned char*>(buffers[0].pvBuffer);
    const std::size_t size = bytes ? buffers[0].cbBuffer : 0;
    if (SSL_in_init(context->ssl.get())) return SEC_E_INVALID_HANDLE;
    if (SSL_get_shutdown(context->ssl.get()) & SSL_RECEIVED_SHUTDOWN) return SEC_I_CONTEXT_EXPIRED;

    // Records that carry no application data (a session ticket, a key update that needs no answer)
    // are taken in the same call, so the caller sees data, a request for a handshake, or the end.
    std::size_t offset = 0;
    for (;;) {
        unsigned char* record = bytes + offset;
        const std::size_t left = size - offset;
        std::size_t recordSize = 0;
        const Frame frame = NextRecord(record, left, recordSize);
        if (frame == Frame::Illegal) return SEC_E_ILLEGAL_MESSAGE;
        if (frame == Frame::Incomplete) {
            if (offset == 0) {
                MarkMissing(&buffers[1], size, recordSize);
                return SEC_E_INCOMPLETE_MESSAGE;
            }
            buffers[0] = SecBuffer{0, SECBUFFER_STREAM_HEADER, record};
            buffers[1] = SecBuffer{0, SECBUFFER_DATA, record};
            buffers[2] = SecBuffer{0, SECBUFFER_STREAM_TRAILER, record};
            buffers[3] = SecBuffer{static_cast<std::uint32_t>(left), SECBUFFER_EXTRA, record};
            return SEC_E_OK;
        }
        if (!Feed(*context, record, recordSize)) return SEC_E_INSUFFICIENT_MEMORY;

        // A record's plain text is never longer than the record.
        std::vector<unsigned char> plain(recordSize);
        std::size_t got = 0;
        int error = SSL_ERROR_NONE;
        while (got < plain.size()) {
            std::size_t read = 0;
            const int ok = SSL_read_ex(context->ssl.get(), plain.data() + got, plain.size() - got, &read);
            if (ok != 1) {
                error = SSL_get_error(context->ssl.get(), ok);
                break;
            }
            got += read;
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            ERR_clear_error();
            return SEC_I_CONTEXT_EXPIRED;
        }
        if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ) return DecryptFailure();
        if (got > recordSize - TLS_RECORD_HEADER_SIZE) return SEC_E_INTERNAL_ERROR;
        // The server started a new handshake, or the protocol has an answer of its own to send.
        const bool handshake = SSL_in_init(context->ssl.get()) || BIO_ctrl_pending(context->out) > 0;
        const std::size_t rest = left - recordSize;
        if (got == 0 && !handshake && rest > 0) {
            offset += recordSize;
            continue;
        }

        std::memcpy(record + TLS_RECORD_HEADER_SIZE, plain.data(), got);
        OPENSSL_cleanse(plain.data(), got);
        buffers[0] = SecBuffer{static_cast<std::uint32_t>(TLS_RECORD_HEADER_SIZE), SECBUFFER_STREAM_HEADER, record};
        buffers[1] = SecBuffer{static_cast<std::uint32_t>(got), SECBUFFER_DATA, record + TLS_RECORD_HEADER_SIZE};
        buffers[2] = SecBuffer{static_cast<std::uint32_t>(recordSize - TLS_RECORD_HEADER_SIZE - got),
                               SECBUFFER_STREAM_TRAILER, record + TLS_RECORD_HEADER_SIZE + got};
        buffers[3] =
            rest ? SecBuffer{static_cast<std::uint32_t>(rest), SECBUFFER_EXTRA, record + recordSize} : SecBuffer{};
        return handshake ? SEC_I_RENEGOTIATE : SEC_E_OK;
    }
}

SECURITY_STATUS ApplyControlToken(CtxtHandle* handle, SecBufferDesc* input) {
    Context* context = ContextOf(handle);
    if (!context) return SEC_E_INVALID_HANDLE;
    if (!input || input->cBuffers < 1 || !input->pBuffers || !input->pBuffers[0].pvBuffer ||
        input->pBuffers[0].cbBuffer < sizeof(std::uint32_t)) {
        return SEC_E_INVALID_TOKEN;
    }
    std::uint32_t control = 0;
    std::memcpy(&control, input->pBuffers[0].pvBuffer, sizeof control);
    if (control == SCHANNEL_SESSION) {
        if (input->pBuffers[0].cbBuffer < sizeof(SchannelSessionToken)) return SEC_E_INVALID_TOKEN;
        SchannelSessionToken token;
        std::memcpy(&token, input->pBuffers[0].pvBuffer, sizeof token);
        if ((token.dwFlags & SSL_SESSION_DISABLE_RECONNECTS) != 0) {
            context->keepSessions = false;
            if (context->cache) context->cache->Drop(context->cacheKey);
        }
        return SEC_E_OK;
    }
    if (control != SCHANNEL_SHUTDOWN) return SEC_E_UNSUPPORTED_FUNCTION;
    context->shutdownRequested = true;
    return SEC_E_OK;
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* handle) {
    Context* context = ContextOf(handle);
    if (!context) return SEC_E_INVALID_HANDLE;
    delete context;  // its SSL frees both BIOs
    handle->pLower = nullptr;
    return SEC_E_OK;
}

SECURITY_STATUS FreeContextBuffer(void* buffer) {
    std::free(buffer);
    return SEC_E_OK;
}

void FreeCertContext(RemoteCertContext* certContext) {
    // The context, its certificate and its chain are taken over by owners that free them.
    const std::unique_ptr<RemoteCertContext> owned(certContext);
    if (!owned) return;
    const X509Ptr certificate(owned->pCert);
    const X509ChainPtr chain(owned->pChain);
}

const SecurityFunctionTable kTable = {
    AcquireCredentialsHandle, FreeCredentialsHandle, InitializeSecurityContext, QueryContextAttributes, EncryptMessage,
    DecryptMessage,           ApplyControlToken,     DeleteSecurityContext,     FreeContextBuffer,      FreeCertContext,
};

}  // namespace

const SecurityFunctionTable* InitSecurityInterface() {
    TheLibrary();
    return &kTable;
}

}  // namespace platform
