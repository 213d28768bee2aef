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
#include <cstring>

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

ServerContext::~ServerContext() { Reset(); }

bool ServerContext::Load(const testpki::CertFiles& cert, std::string& error) {
    Reset();
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context) {
        error = "SSL_CTX_new failed";
        return false;
    }
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(m_context, cert.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, cert.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot load " + cert.certFile + " / " + cert.keyFile;
        ERR_clear_error();
        return false;
    }
    return true;
}

void ServerContext::Reset() {
    SSL_CTX_free(m_context);
    m_context = nullptr;
}

// ---- The listener --------------------------------------------------------------------------------

namespace {

sockaddr_in Address(const std::string& host, int port, bool& valid) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    valid = ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
    return address;
}

int Failed(int fd, const std::string& host, int port, std::string& error) {
    error = "bind/listen " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
}

}  // namespace

int BindSocket(const std::string& host, int port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool valid = false;
    const sockaddr_in address = Address(host, port, valid);
    // An address that does not read is refused rather than taken as "any": a simulator listens on
    // the one address it is given.
    if (!valid) errno = EINVAL;
    if (!valid || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Failed(fd, host, port, error);
    }
    return fd;
}

int Listen(const std::string& host, int& port, int backlog, std::string& error) {
    const int fd = BindSocket(host, port, error);
    if (fd < 0) return -1;
    if (::listen(fd, backlog) != 0) return Failed(fd, host, port, error);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// ---- Waking and accepting ------------------------------------------------------------------------

bool WakeSignal::Open() {
    Close();
    m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_fd >= 0;
}

void WakeSignal::Signal() const {
    if (m_fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_fd, &one, sizeof one);
}

void WakeSignal::Drain() const {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto read = ::read(m_fd, &value, sizeof value);
}

void WakeSignal::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int AcceptOrWake(int wakeFd, int listenFd) {
    for (;;) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        const int ready = ::poll(fds, listenFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[0].revents & POLLIN)) return -1;
        if (listenFd < 0 || !(fds[1].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
    }
}

// ---- The connection ------------------------------------------------------------------------------

ServerConnection::~ServerConnection() {
    SSL_free(m_ssl);
    if (!m_reset) ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
}

bool ServerConnection::Open(SSL_CTX* context, int maxTlsVersion, const std::string& certFile,
                            const std::string& keyFile) {
    m_ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!m_ssl || !in || !out) {
        BIO_free(in);
        BIO_free(out);
        return false;
    }
    BIO_set_mem_eof_return(in, -1);
    BIO_set_mem_eof_return(out, -1);
    SSL_set_bio(m_ssl, in, out);
    m_in = in;
    m_out = out;
    SSL_set_accept_state(m_ssl);
    if (maxTlsVersion != 0) SSL_set_max_proto_version(m_ssl, maxTlsVersion);
    if (!certFile.empty() && (SSL_use_certificate_chain_file(m_ssl, certFile.c_str()) != 1 ||
                              SSL_use_PrivateKey_file(m_ssl, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
        ERR_clear_error();
        return false;
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool ServerConnection::SendBytes(const char* data, std::size_t size) { return SendAll(m_fd, data, size); }

bool ServerConnection::Flush() {
    const std::size_t pending = BIO_ctrl_pending(m_out);
    if (pending == 0) return true;
    std::string bytes(pending, '\0');
    std::size_t read = 0;
    if (BIO_read_ex(m_out, bytes.data(), pending, &read) != 1) return false;
    return SendBytes(bytes.data(), read);
}

bool ServerConnection::Fill(int timeoutMs) {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (fds[1].revents & POLLIN)) return false;
        break;
    }
    char buffer[16384];
    const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    m_received = true;
    return BIO_write(m_in, buffer, static_cast<int>(got)) == got;
}

bool ServerConnection::Handshake(bool endOnFirstBytes) {
    for (;;) {
        const int result = SSL_do_handshake(m_ssl);
        if (result == 1) return true;
        if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ) {
            Flush();  // the alert
            ERR_clear_error();
            return false;
        }
        if (endOnFirstBytes && m_received) return false;
        if (!Flush() || !Fill()) return false;
    }
}

int ServerConnection::Read(char* buffer, int size, int timeoutMs) {
    for (;;) {
        const int result = SSL_read(m_ssl, buffer, size);
        if (result > 0) return result;
        const int error = SSL_get_error(m_ssl, result);
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error != SSL_ERROR_WANT_READ) return -1;
        if (!Flush() || !Fill(timeoutMs)) return -1;
    }
}

bool ServerConnection::Write(const std::string& text) {
    if (text.empty()) return true;
    return SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

void ServerConnection::SendClose() {
    SSL_shutdown(m_ssl);
    ERR_clear_error();
    Flush();
}

bool ServerConnection::Pause(int ms) const {
    if (ms <= 0) return true;
    pollfd fd{m_wakeFd, POLLIN, 0};
    return ::poll(&fd, 1, ms) == 0;
}

void ServerConnection::Reset() {
    const linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    m_reset = true;
}

}  // namespace simtls
