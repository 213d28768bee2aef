#pragma once
// The TLS server side shared by the peer simulators (processor host, deployment service): the server
// context from the test certificate files, the listener on loopback, the wake descriptor that ends
// every wait when a simulator stops, the accept wait, the connection that runs TLS on memory BIOs so
// that a simulator decides which bytes go onto the socket together, and the queue of connection
// plans. What a connection says, and how it misbehaves, stays with each simulator.

#include "platform/openssl_ptr.h"
#include "platform/unique_fd.h"
#include "tools/testpki/testpki.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace simtls {

// How long a connection waits for the client's next bytes.
inline constexpr int kReadTimeoutMs = 30000;

// Every byte onto the socket; false when the peer is gone.
[[nodiscard]] bool SendAll(int fd, const char* data, std::size_t size);

// The server's TLS context: TLS 1.2 at least, the certificate chain and key of the files.
class ServerContext {
public:
    ServerContext() = default;
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    [[nodiscard]] bool Load(const testpki::CertFiles& cert, std::string& error);
    void Reset();
    SSL_CTX* Get() const { return m_context.get(); }

private:
    platform::SslCtxPtr m_context;
};

// A TCP socket bound to the IPv4 address host and port (0: a free one), not listening; none on failure.
[[nodiscard]] platform::UniqueFd BindSocket(const std::string& host, int port, std::string& error);
// A listening socket on host and port; port becomes the bound port. None on failure.
[[nodiscard]] platform::UniqueFd Listen(const std::string& host, int& port, int backlog, std::string& error);

// An eventfd that every wait of a simulator watches besides its socket. Once signalled it stays
// readable until drained, so each wait that looks at it from then on ends.
class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    [[nodiscard]] bool Open();
    void Signal() const;
    void Drain() const;
    void Close();
    int Fd() const { return m_fd.get(); }

private:
    platform::UniqueFd m_fd;
};

// Waits for a connection on the listener (none when listenFd is negative) or for the wake descriptor:
// the accepted socket, or none once the wake descriptor is readable.
[[nodiscard]] platform::UniqueFd AcceptOrWake(int wakeFd, int listenFd);

// One accepted connection, the server's side of TLS on memory BIOs. It owns the socket: the end shuts
// it down and closes it, or, after Reset, closes it alone.
class ServerConnection {
public:
    ServerConnection(platform::UniqueFd fd, int wakeFd) : m_fd(std::move(fd)), m_wakeFd(wakeFd) {}
    virtual ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // The TLS state in accept mode; maxTlsVersion 0 leaves TLS 1.3 allowed, a certificate file replaces
    // the context's certificate and key for this connection.
    [[nodiscard]] bool Open(SSL_CTX* context, int maxTlsVersion, const std::string& certFile,
                            const std::string& keyFile);
    // Sends what TLS has written so far.
    [[nodiscard]] bool Flush();
    // Socket bytes into TLS; false on a close, an error, the time-out or the wake descriptor.
    [[nodiscard]] bool Fill(int timeoutMs = kReadTimeoutMs);
    // The handshake; its last flight stays unsent, so that the caller may put data behind it. With
    // endOnFirstBytes the handshake is given up, unanswered, once the client's first bytes are in.
    [[nodiscard]] bool Handshake(bool endOnFirstBytes = false);
    // Plain text into buffer: bytes read, 0 when the client sent its close message, -1 on a failure.
    [[nodiscard]] int Read(char* buffer, int size, int timeoutMs = kReadTimeoutMs);
    // One record of plain text (not sent until the next Flush).
    [[nodiscard]] bool Write(const std::string& text);
    // The close message, sent at once.
    void SendClose();
    // Waits ms (nothing for 0 or less); false when the wake descriptor ends the wait.
    [[nodiscard]] bool Pause(int ms) const;
    // Makes the end of the connection a reset: with SO_LINGER {1, 0} the close sends an RST and drops
    // what is still unsent, and no shutdown (which would send a FIN) comes before it.
    void Reset();
    bool WasReset() const { return m_reset; }

protected:
    // Bytes TLS wrote onto the socket; a simulator may cut them up.
    [[nodiscard]] virtual bool SendBytes(const char* data, std::size_t size);
    int Fd() const { return m_fd.get(); }
    SSL* Ssl() const { return m_ssl.get(); }
    BIO* Incoming() const { return m_in; }

private:
    platform::UniqueFd m_fd;
    int m_wakeFd;
    platform::SslPtr m_ssl;  // owns both memory BIOs once they are set
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    bool m_received = false;
    bool m_reset = false;
};

// The plans connections follow: the queued ones first, in order, then the default one.
template <typename Plan>
class PlanQueue {
public:
    void SetDefault(const Plan& plan) {
        std::lock_guard lock(m_lock);
        m_default = plan;
    }
    void Queue(const Plan& plan) {
        std::lock_guard lock(m_lock);
        m_queued.push_back(plan);
    }
    Plan Next() {
        std::lock_guard lock(m_lock);
        if (m_queued.empty()) return m_default;
        Plan plan = m_queued.front();
        m_queued.pop_front();
        return plan;
    }

private:
    std::mutex m_lock;
    Plan m_default;
    std::deque<Plan> m_queued;
};

}  // namespace simtls
