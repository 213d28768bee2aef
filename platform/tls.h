#pragma once
// A security interface for TLS clients in the style of SSPI: a table of functions that the channels
// call step by step (credentials, handshake steps, stream sizes, message encryption and decryption,
// the shutdown token), with the status codes and buffer types of that interface. It is implemented on
// OpenSSL with memory BIOs, so the caller moves every byte between the socket and the security
// context itself; a test may hand the channels a table of its own.
//
// Records are handed over whole: a step that is given less than one complete TLS record answers
// SEC_E_INCOMPLETE_MESSAGE and expects the same bytes again with more behind them; bytes after what
// a step used come back in a SECBUFFER_EXTRA buffer.
//
// The layer never judges the server's certificate: a credential must ask for manual validation, and
// the caller examines the certificate (SECPKG_ATTR_REMOTE_CERT_CONTEXT) itself. TLS 1.2 is the
// lowest protocol offered.
//
// Every credential keeps a client session cache, as the platform's own package does: a new context
// towards a peer offers that peer's last session (a TLS 1.3 ticket, which is used once, or a TLS 1.2
// session, which may be offered again) within the credential's session lifespan of the full
// handshake it descends from, and a server that refuses it gets a full handshake with nothing to see
// for the caller. The peer is the target name and the port the first call names in a
// SECBUFFER_SESSION_PEER buffer. A resumed context still hands out the server's certificate and chain
// (kept with the session), so the caller checks it as after a full handshake; a caller whose check
// failed drops the peer's sessions with the SCHANNEL_SESSION control token.

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

struct stack_st_X509;  // STACK_OF(X509)

namespace platform {

using SECURITY_STATUS = std::int32_t;

constexpr SECURITY_STATUS SecStatus(std::uint32_t value) { return static_cast<SECURITY_STATUS>(value); }
constexpr bool SecFailed(SECURITY_STATUS status) { return status < 0; }

inline constexpr SECURITY_STATUS SEC_E_OK = 0;
inline constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = SecStatus(0x00090312);
inline constexpr SECURITY_STATUS SEC_I_CONTEXT_EXPIRED = SecStatus(0x00090317);
inline constexpr SECURITY_STATUS SEC_I_INCOMPLETE_CREDENTIALS = SecStatus(0x00090320);
inline constexpr SECURITY_STATUS SEC_I_RENEGOTIATE = SecStatus(0x00090321);
inline constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = SecStatus(0x80090300);
inline constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = SecStatus(0x80090301);
inline constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = SecStatus(0x80090302);
inline constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = SecStatus(0x80090304);
inline constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = SecStatus(0x80090308);
inline constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = SecStatus(0x8009030E);
inline constexpr SECURITY_STATUS SEC_E_MESSAGE_ALTERED = SecStatus(0x8009030F);
inline constexpr SECURITY_STATUS SEC_E_CONTEXT_EXPIRED = SecStatus(0x80090317);
inline constexpr SECURITY_STATUS SEC_E_INCOMPLETE_MESSAGE = SecStatus(0x80090318);
inline constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = SecStatus(0x80090321);
inline constexpr SECURITY_STATUS SEC_E_ILLEGAL_MESSAGE = SecStatus(0x80090326);
inline constexpr SECURITY_STATUS SEC_E_DECRYPT_FAILURE = SecStatus(0x80090330);
inline constexpr SECURITY_STATUS SEC_E_ALGORITHM_MISMATCH = SecStatus(0x80090331);

// Buffer types.
inline constexpr std::uint32_t SECBUFFER_VERSION = 0;
inline constexpr std::uint32_t SECBUFFER_EMPTY = 0;
inline constexpr std::uint32_t SECBUFFER_DATA = 1;
inline constexpr std::uint32_t SECBUFFER_TOKEN = 2;
inline constexpr std::uint32_t SECBUFFER_MISSING = 4;
inline constexpr std::uint32_t SECBUFFER_EXTRA = 5;
inline constexpr std::uint32_t SECBUFFER_STREAM_TRAILER = 6;
inline constexpr std::uint32_t SECBUFFER_STREAM_HEADER = 7;
// Input of the first InitializeSecurityContext call: a SessionPeer naming the peer for the session
// cache.
inline constexpr std::uint32_t SECBUFFER_SESSION_PEER = 0x1001;

struct SessionPeer {
    std::uint32_t port = 0;
    // The caller's trust anchors (its CA file) as they are now: a context that brings another epoch
    // than the peer's sessions were checked under empties that peer's sessions first, so no session
    // checked against the old anchors is offered again. Other peers' sessions stay.
    std::uint64_t trustEpoch = 0;
};

struct SecBuffer {
    std::uint32_t cbBuffer = 0;
    std::uint32_t BufferType = SECBUFFER_EMPTY;
    void* pvBuffer = nullptr;
};

struct SecBufferDesc {
    std::uint32_t ulVersion = SECBUFFER_VERSION;
    std::uint32_t cBuffers = 0;
    SecBuffer* pBuffers = nullptr;
};

// An opaque handle of a credential or a security context; empty when pLower is null.
struct SecHandle {
    void* pLower = nullptr;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;

// Context request flags of InitializeSecurityContext, and the matching returned attributes.
inline constexpr std::uint32_t ISC_REQ_REPLAY_DETECT = 0x00000004;
inline constexpr std::uint32_t ISC_REQ_SEQUENCE_DETECT = 0x00000008;
inline constexpr std::uint32_t ISC_REQ_CONFIDENTIALITY = 0x00000010;
inline constexpr std::uint32_t ISC_REQ_ALLOCATE_MEMORY = 0x00000100;
inline constexpr std::uint32_t ISC_REQ_EXTENDED_ERROR = 0x00004000;
inline constexpr std::uint32_t ISC_REQ_STREAM = 0x00008000;
inline constexpr std::uint32_t ISC_RET_REPLAY_DETECT = 0x00000004;
inline constexpr std::uint32_t ISC_RET_SEQUENCE_DETECT = 0x00000008;
inline constexpr std::uint32_t ISC_RET_CONFIDENTIALITY = 0x00000010;
inline constexpr std::uint32_t ISC_RET_ALLOCATED_MEMORY = 0x00000100;
// The output token holds an alert to be sent to the peer although the step failed.
inline constexpr std::uint32_t ISC_RET_EXTENDED_ERROR = 0x00004000;
inline constexpr std::uint32_t ISC_RET_STREAM = 0x00008000;

// Credential parameters.
inline constexpr std::uint32_t SP_PROT_TLS1_0_CLIENT = 0x00000080;
inline constexpr std::uint32_t SP_PROT_TLS1_1_CLIENT = 0x00000200;
inline constexpr std::uint32_t SP_PROT_TLS1_2_CLIENT = 0x00000800;
inline constexpr std::uint32_t SP_PROT_TLS1_3_CLIENT = 0x00002000;
inline constexpr std::uint32_t SCH_CRED_MANUAL_CRED_VALIDATION = 0x00000008;
inline constexpr std::uint32_t SCH_CRED_NO_DEFAULT_CREDS = 0x00000010;
// No session cache: every context makes a full handshake (a measurement's baseline).
inline constexpr std::uint32_t SCH_CRED_DISABLE_RECONNECTS = 0x00000080;

struct TlsCredentialParams {
    // SP_PROT_* bits; of these only TLS 1.2 and TLS 1.3 are offered, older protocols are ignored.
    std::uint32_t grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    // SCH_CRED_* flags; SCH_CRED_MANUAL_CRED_VALIDATION is required.
    std::uint32_t dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    // How long a cached session may be offered, in milliseconds from the start of the full handshake
    // whose certificate it carries (never longer than the session's own lifetime): the tickets of a
    // resumed connection inherit the time that is left, so a chain of resumptions ends in a full
    // handshake. 0 for the default of 300 seconds.
    std::uint32_t dwSessionLifespan = 0;
};

// Bounds of a credential's session cache: peers kept (the least recently used goes first), TLS 1.3
// tickets kept for one peer, and sessions kept in all. A ticket is used once and concurrent connections
// each take one; a resumed connection brings one new ticket, a full handshake usually two. So a peer
// keeps as many tickets as connections may start towards it at once (the server runs up to 256
// transactions at once, each with its own connection): with fewer, the surplus of a burst of full
// handshakes is thrown away and the next burst makes full handshakes again. The total bound keeps a
// credential that meets many busy peers small; the oldest ticket of the least recently used peer goes.
inline constexpr std::size_t TLS_SESSION_CACHE_PEERS = 64;
inline constexpr std::size_t TLS_SESSION_CACHE_TICKETS_PER_PEER = 256;
inline constexpr std::size_t TLS_SESSION_CACHE_SESSIONS = 1024;
inline constexpr std::uint32_t TLS_SESSION_LIFESPAN_DEFAULT_MS = 300000;

// Context attributes for QueryContextAttributes.
inline constexpr std::uint32_t SECPKG_ATTR_STREAM_SIZES = 4;
inline constexpr std::uint32_t SECPKG_ATTR_REMOTE_CERT_CONTEXT = 0x53;
inline constexpr std::uint32_t SECPKG_ATTR_SESSION_INFO = 0x5d;

// SecPkgContext_SessionInfo::dwFlags: the context resumed a cached session.
inline constexpr std::uint32_t SSL_SESSION_RECONNECT = 1;

struct SecPkgContext_SessionInfo {
    std::uint32_t dwFlags = 0;
    std::uint32_t cbSessionId = 0;
    std::uint8_t rgbSessionId[32] = {};
};

struct SecPkgContext_StreamSizes {
    std::uint32_t cbHeader = 0;
    std::uint32_t cbTrailer = 0;
    std::uint32_t cbMaximumMessage = 0;
    std::uint32_t cBuffers = 0;
    std::uint32_t cbBlockSize = 0;
};

// The server's certificate and the chain it presented (leaf first), as OpenSSL objects of the
// library context they were decoded in; released with FreeCertContext.
struct RemoteCertContext {
    X509* pCert = nullptr;
    ::stack_st_X509* pChain = nullptr;
    OSSL_LIB_CTX* pLibraryContext = nullptr;
};

// The control token that makes the next InitializeSecurityContext produce the close message.
inline constexpr std::uint32_t SCHANNEL_SHUTDOWN = 1;
// The control token of a SchannelSessionToken: with SSL_SESSION_DISABLE_RECONNECTS the context's peer
// loses its cached sessions and no later session of the context is kept.
inline constexpr std::uint32_t SCHANNEL_SESSION = 3;
inline constexpr std::uint32_t SSL_SESSION_DISABLE_RECONNECTS = 2;

struct SchannelSessionToken {
    std::uint32_t dwTokenType = SCHANNEL_SESSION;
    std::uint32_t dwFlags = 0;
};

struct SecurityFunctionTable {
    SECURITY_STATUS (*AcquireCredentialsHandle)(const TlsCredentialParams* pAuthData, CredHandle* phCredential);
    SECURITY_STATUS (*FreeCredentialsHandle)(CredHandle* phCredential);
    // The first call passes no context and the target name (and may pass a SECBUFFER_SESSION_PEER
    // buffer in pInput), later calls the context and the bytes
    // received in pInput (a SECBUFFER_TOKEN and a SECBUFFER_EMPTY that may come back as
    // SECBUFFER_EXTRA). The output token is allocated by the layer (free it with FreeContextBuffer).
    SECURITY_STATUS(*InitializeSecurityContext)
    (CredHandle* phCredential, CtxtHandle* phContext, const char* pszTargetName, std::uint32_t fContextReq,
     SecBufferDesc* pInput, CtxtHandle* phNewContext, SecBufferDesc* pOutput, std::uint32_t* pfContextAttr);
    // SECPKG_ATTR_STREAM_SIZES into a SecPkgContext_StreamSizes, SECPKG_ATTR_REMOTE_CERT_CONTEXT into
    // a RemoteCertContext*, or SECPKG_ATTR_SESSION_INFO into a SecPkgContext_SessionInfo.
    SECURITY_STATUS (*QueryContextAttributes)(CtxtHandle* phContext, std::uint32_t ulAttribute, void* pBuffer);
    // Stream header, data, stream trailer and an empty buffer, contiguous: the data is encrypted in
    // place into one record (more only when the protocol has a message of its own pending).
    SECURITY_STATUS (*EncryptMessage)(CtxtHandle* phContext, SecBufferDesc* pMessage);
    // One data buffer with the received bytes and three empty ones: the first record is decrypted in
    // place; the buffers come back as stream header, data, stream trailer and, for the bytes after the
    // record, extra.
    SECURITY_STATUS (*DecryptMessage)(CtxtHandle* phContext, SecBufferDesc* pMessage);
    SECURITY_STATUS (*ApplyControlToken)(CtxtHandle* phContext, SecBufferDesc* pInput);
    SECURITY_STATUS (*DeleteSecurityContext)(CtxtHandle* phContext);
    SECURITY_STATUS (*FreeContextBuffer)(void* pvContextBuffer);
    void (*FreeCertContext)(RemoteCertContext* pCertContext);
};

// The table of the OpenSSL implementation; never null. The layer works in an OpenSSL library context
// of its own, made on the first call; the process's default context is not touched.
const SecurityFunctionTable* InitSecurityInterface();

// Bytes of a TLS record header, and the largest record body the layer accepts.
inline constexpr std::size_t TLS_RECORD_HEADER_SIZE = 5;
inline constexpr std::size_t TLS_RECORD_BODY_MAX = 16384 + 2048;

}  // namespace platform
