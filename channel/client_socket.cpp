#include "channel/client_socket.h"

#include "core/shutdown_event.h"
#include "core/timed_message.h"
#include "core/timings.h"
#include "platform/steady_clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

int Remaining(std::int64_t deadline) {
    return static_cast<int>(std::max<std::int64_t>(0, deadline - platform::SteadyMs()));
}

// Waits until the socket reports one of the events or the shutdown event is set; the socket's
// revents, 0 on time-out or shut-down, -1 when the wait itself failed (errno set): a poll failure, or a
// shutdown descriptor that poll reports broken (which would otherwise end every wait at once, again and
// again, until the time-out).
int WaitSocket(int socket, short events, int timeoutMs) {
    const std::int64_t deadline = platform::SteadyMs() + timeoutMs;
    for (;;) {
        pollfd fds[2] = {{socket, events, 0}, {g_ShutdownEvent.Descriptor(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, Remaining(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[0].revents != 0) return fds[0].revents;
        if (fds[1].revents & (POLLERR | POLLNVAL)) {
            errno = EBADF;
            return -1;
        }
        if (ready == 0 || (fds[1].revents & POLLIN) || Remaining(deadline) == 0) return 0;
    }
}

}  // namespace

CClientSocket::CClientSocket() = default;

CClientSocket::~CClientSocket() { Close(); }

void CClientSocket::SetLastError(int code, std::string text) {
    m_nLastErrorCode = code;
    m_strLastErrorText = std::move(text);
}

bool CClientSocket::Connect(const std::string& hostName, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &list);
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> found(list, &::freeaddrinfo);
    if (result != 0 || !found) {
        const int code = result == EAI_SYSTEM ? errno : result;
        m_nSystemError = code;
        SetLastError(code, FormatString("DNS Lookup of '%s' Failed with Error %d.", hostName.c_str(), code));
        return false;
    }
    const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    return ConnectAddress(address, port, timeoutMs);
}

bool CClientSocket::ConnectAddress(std::uint32_t address, int port, int timeoutMs) {
    Close();
    m_address = sockaddr_in{};
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(static_cast<std::uint16_t>(port));
    m_address.sin_addr.s_addr = address;

    m_socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_socket) {
        m_nSystemError = errno;
        SetLastError(SOCKET_ERR_CREATE, "Socket Creation Failed");
        return false;
    }
    if (!SetNonBlocking()) {
        const int error = m_nSystemError;
        SetLastError(error, FormatString("Socket ioctl (No Block) Failed with Error %d", error));
        Close();
        return false;
    }
    if (::connect(m_socket.get(), reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) == 0) {
        // A socket connected at once is made blocking like any other.
        if (SetBlocking()) return true;
        SetLastError(SOCKET_ERR_CONNECT, FormatString("Socket Error Trying to Connect [%d]", SOCKET_ERR_CONNECT));
        Close();
        return false;
    }
    if (errno != EINPROGRESS) {
        const int error = errno;
        m_nSystemError = error;
        SetLastError(error, FormatString("Got %d [0X%x] trying to Connect - Expected WSAEWOULDBLOCK", error,
                                         static_cast<unsigned>(error)));
        Close();
        return false;
    }
    const int ready = WaitSocket(m_socket.get(), POLLOUT, std::max(0, timeoutMs));
    if (ready < 0) {
        const int error = errno;
        m_nSystemError = error;
        SetLastError(error, FormatString("Socket Error Trying to Connect [%d]", error));
        Close();
        return false;
    }
    int socketError = ready == 0 ? ETIMEDOUT : 0;
    if (ready != 0) {
        socklen_t length = sizeof socketError;
        if (::getsockopt(m_socket.get(), SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) socketError = errno;
    }
    if (socketError == 0) {
        if (SetBlocking()) return true;
        socketError = m_nSystemError;
    }
    // Refused, unreachable, timed out, the server shutting down, or a socket that cannot be made blocking.
    m_nSystemError = socketError;
    SetLastError(SOCKET_ERR_CONNECT, FormatString("Socket Error Trying to Connect [%d]", SOCKET_ERR_CONNECT));
    Close();
    return false;
}

bool CClientSocket::Close() {
    if (m_socket) {
        // The socket goes whatever these say: a socket left non-blocking or already shut down by the
        // peer is closed all the same, and the error that made the caller close it stays the one kept.
        const int error = m_nSystemError;
        (void)SetBlocking();
        ::shutdown(m_socket.get(), SHUT_RDWR);
        m_socket.reset();
        m_nSystemError = error;
    }
    return true;
}

bool CClientSocket::SetBlocking() {
    const int flags = ::fcntl(m_socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(m_socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        m_nSystemError = errno;
        return false;
    }
    return true;
}

bool CClientSocket::SetNonBlocking() {
    const int flags = ::fcntl(m_socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(m_socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        m_nSystemError = errno;
        return false;
    }
    return true;
}

bool CClientSocket::DataAvailable() {
    int pending = 0;
    return m_socket && ::ioctl(m_socket.get(), FIONREAD, &pending) == 0 && pending > 0;
}

bool CClientSocket::IsConnected() {
    if (!m_socket) return false;
    pollfd fd{m_socket.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, 0);
    if (ready < 0) return errno == EINTR;
    if (fd.revents & POLLNVAL) return false;
    if (ready == 0) return true;
    char byte = 0;
    const long peeked = ::recv(m_socket.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) return true;
    if (peeked == 0) return false;
    switch (errno) {
        case EAGAIN:  // readable, yet nothing to peek: counted as the peer's close
        case ECONNRESET:
        case EINTR:
        case EFAULT:
        case EINVAL:
        case ENOTSOCK:
        case EMSGSIZE:
        case EOPNOTSUPP:
        case ENETDOWN:
        case ENETRESET:
        case ECONNABORTED:
        case EISCONN:
        case ESHUTDOWN:
        case ETIMEDOUT: return false;
        default: return true;
    }
}

long CClientSocket::Receive(char* buffer, std::size_t size) {
    for (;;) {
        const long received = ::recv(m_socket.get(), buffer, size, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0) m_nSystemError = errno;
        return received;
    }
}

long CClientSocket::ReceiveWait(char* buffer, std::size_t size, int timeoutMs) {
    if (!m_socket) return 0;
    if (timeoutMs <= 0) return DataAvailable() ? Receive(buffer, size) : 0;
    const int ready = WaitSocket(m_socket.get(), POLLIN, timeoutMs);
    // A wait that failed is a failure, not a time-out: the caller reports the system's error.
    if (ready < 0) {
        m_nSystemError = errno;
        return -1;
    }
    if (ready == 0) return 0;
    if (ready & POLLNVAL) {
        m_nSystemError = EBADF;
        return -1;
    }
    return Receive(buffer, size);
}

long CClientSocket::Send(const char* data, std::size_t length) {
    if (length == 0) return 0;
    std::size_t sent = 0;
    int error = m_socket ? 0 : ENOTCONN;
    while (error == 0 && sent < length) {
        const long n = ::send(m_socket.get(), data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The peer does not take the bytes: wait for room, within the send time-out.
            const int ready = WaitSocket(m_socket.get(), POLLOUT, Timings().m_nHostSendMs);
            if (ready < 0) error = errno;
            else if (ready == 0) error = ETIMEDOUT;
            continue;
        }
        error = n < 0 ? errno : EPIPE;
    }
    if (error == 0) return static_cast<long>(length);
    m_nSystemError = error;
    SetLastError(SOCKET_ERR_SEND, FormatString("Socket Error Sending %d", SOCKET_ERR_SEND));
    return -1;
}
