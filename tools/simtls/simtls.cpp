#include "tools/simtls/simtls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace simtls {

bool SendAll(int fd, const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// ---- The context ---------------------------------------------------------------------------------

bool ServerContext::Load(const testpki::CertFiles& cert, std::string& error) {
    Reset();
    m_context.reset(SSL_CTX_new(TLS_server_method()));
    if (!m_context) {
        error = "SSL_CTX_new failed";
        return false;
    }
    if (SSL_CTX_set_min_proto_version(m_context.get(), TLS1_2_VERSION) != 1) {
        error = "cannot set the lowest TLS version";
        ERR_clear_error();
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(m_context.get(), cert.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context.get(), cert.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot load " + cert.certFile + " / " + cert.keyFile;
        ERR_clear_error();
        return false;
    }
    return true;
}

void ServerContext::Reset() { m_context.reset(); }

// ---- The listener --------------------------------------------------------------------------------

namespace {

sockaddr_in Address(const std::string& host, int port, bool& valid) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    valid = ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
    return address;
}

// The text of a failed bind or listen; the socket closes with its owner.
platform::UniqueFd Failed(const std::string& host, int port, std::string& error) {
    error = "bind/listen " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return platform::UniqueFd();
}

}  // namespace

platform::UniqueFd BindSocket(const std::string& host, int port, std::string& error) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = std::string("socket: ") + std::strerror(errno);
        return fd;
    }
    const int one = 1;
    // Without SO_REUSEADDR a port of a simulator that just ended may still refuse the bind, which
    // then reports it.
    [[maybe_unused]] const int reused = ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool valid = false;
    const sockaddr_in address = Address(host, port, valid);
    // An address that does not read is refused rather than taken as "any": a simulator listens on
    // the one address it is given.
    if (!valid) errno = EINVAL;
    if (!valid || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Failed(host, port, error);
    }
    return fd;
}

platform::UniqueFd Listen(const std::string& host, int& port, int backlog, std::string& error) {
    platform::UniqueFd fd = BindSocket(host, port, error);
    if (!fd) return fd;
    if (::listen(fd.get(), backlog) != 0) return Failed(host, port, error);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Failed(host, port, error);
    }
    port = ntohs(address.sin_port);
    return fd;
}

// ---- Waking and accepting ------------------------------------------------------------------------

bool WakeSignal::Open() {
    m_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return m_fd.valid();
}

void WakeSignal::Signal() const {
    if (!m_fd) return;
    const std::uint64_t one = 1;
    // An eventfd's counter takes a 1 until it is nearly full, which no number of stops reaches.
    [[maybe_unused]] const auto written = ::write(m_fd.get(), &one, sizeof one);
}

void WakeSignal::Drain() const {
    std::uint64_t value = 0;
    // Non-blocking: nothing to drain is no failure.
    [[maybe_unused]] const auto read = ::read(m_fd.get(), &value, sizeof value);
}

void WakeSignal::Close() { m_fd.reset(); }

platform::UniqueFd AcceptOrWake(int wakeFd, int listenFd) {
    for (;;) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        const int ready = ::poll(fds, listenFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[0].revents & POLLIN)) return platform::UniqueFd();
        if (listenFd < 0 || !(fds[1].revents & POLLIN)) continue;
        platform::UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (fd) return fd;
    }
}

// ---- The connection ------------------------------------------------------------------------------

ServerConnection::~ServerConnection() {
    m_ssl.reset();
    // The socket closes with its owner right after; a failed shutdown leaves that close to end it.
    if (!m_reset) {
        [[maybe_unused]] const int shut = ::shutdown(m_fd.get(), SHUT_RDWR);
    }
}

bool ServerConnection::Open(SSL_CTX* context, int maxTlsVersion, const std::string& certFile,
                            const std::string& keyFile) {
    m_ssl.reset(SSL_new(context));
    platform::BioPtr in(BIO_new(BIO_s_mem()));
    platform::BioPtr out(BIO_new(BIO_s_mem()));
    if (!m_ssl || !in || !out) return false;
    BIO_set_mem_eof_return(in.get(), -1);
    BIO_set_mem_eof_return(out.get(), -1);
    m_in = in.get();
    m_out = out.get();
    // The SSL takes both BIOs over.
    SSL_set_bio(m_ssl.get(), in.release(), out.release());
    SSL_set_accept_state(m_ssl.get());
    if (maxTlsVersion != 0 && SSL_set_max_proto_version(m_ssl.get(), maxTlsVersion) != 1) {
        ERR_clear_error();
        return false;
    }
    if (!certFile.empty() && (SSL_use_certificate_chain_file(m_ssl.get(), certFile.c_str()) != 1 ||
                              SSL_use_PrivateKey_file(m_ssl.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
        ERR_clear_error();
        return false;
    }
    // A session resumes only under the same session context: the context's own certificate shares one,
    // a connection's own certificate file has one of its own (a session made with another certificate
    // is another server's and is turned down, so the client sees this connection's certificate).
    char name[SSL_MAX_SID_CTX_LENGTH + 1];
    if (certFile.empty()) std::snprintf(name, sizeof name, "simtls");
    else std::snprintf(name, sizeof name, "simtls-cert-%zx", std::hash<std::string>{}(certFile));
    if (SSL_set_session_id_context(m_ssl.get(), reinterpret_cast<const unsigned char*>(name),
                                   static_cast<unsigned int>(std::strlen(name))) != 1) {
        ERR_clear_error();
        return false;
    }
    const int one = 1;
    // Without TCP_NODELAY only the timing of small records changes, not what is sent.
    [[maybe_unused]] const int noDelay = ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool ServerConnection::SendBytes(const char* data, std::size_t size) { return SendAll(m_fd.get(), data, size); }

bool ServerConnection::Flush() {
    const std::size_t pending = BIO_ctrl_pending(m_out);
    if (pending == 0) return true;
    std::string bytes(pending, '\0');
    std::size_t read = 0;
    if (BIO_read_ex(m_out, bytes.data(), pending, &read) != 1) return false;
    return SendBytes(bytes.data(), read);
}

bool ServerConnection::Fill(int timeoutMs) {
    pollfd fds[2] = {{m_fd.get(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (fds[1].revents & POLLIN)) return false;
        break;
    }
    char buffer[16384];
    const ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    m_received = true;
    return BIO_write(m_in, buffer, static_cast<int>(got)) == got;
}

bool ServerConnection::Handshake(bool endOnFirstBytes) {
    for (;;) {
        const int result = SSL_do_handshake(m_ssl.get());
        if (result == 1) return true;
        if (SSL_get_error(m_ssl.get(), result) != SSL_ERROR_WANT_READ) {
            // The alert goes out if it can; the handshake has failed either way.
            [[maybe_unused]] const bool alerted = Flush();
            ERR_clear_error();
            return false;
        }
        if (endOnFirstBytes && m_received) return false;
        if (!Flush() || !Fill()) return false;
    }
}

int ServerConnection::Read(char* buffer, int size, int timeoutMs) {
    for (;;) {
        const int result = SSL_read(m_ssl.get(), buffer, size);
        if (result > 0) return result;
        const int error = SSL_get_error(m_ssl.get(), result);
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error != SSL_ERROR_WANT_READ) return -1;
        if (!Flush() || !Fill(timeoutMs)) return -1;
    }
}

bool ServerConnection::Write(const std::string& text) {
    if (text.empty()) return true;
    return SSL_write(m_ssl.get(), text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

void ServerConnection::SendClose() {
    // The close message is a courtesy: a peer that is gone or a failed send changes nothing for the
    // connection, which ends next.
    [[maybe_unused]] const int shut = SSL_shutdown(m_ssl.get());
    ERR_clear_error();
    [[maybe_unused]] const bool sent = Flush();
}

bool ServerConnection::Pause(int ms) const {
    if (ms <= 0) return true;
    pollfd fd{m_wakeFd, POLLIN, 0};
    return ::poll(&fd, 1, ms) == 0;
}

void ServerConnection::Reset() {
    const linger hard{1, 0};
    // Should SO_LINGER fail, the close ends the connection with a FIN instead of an RST.
    [[maybe_unused]] const int lingered = ::setsockopt(m_fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    m_reset = true;
}

}  // namespace simtls
