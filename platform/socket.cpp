#include "platform/socket.h"

#include "platform/steady_clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// The time left until a deadline for poll; -1 (no limit) when there is no deadline.
int Remaining(std::int64_t deadline, int timeoutMs) {
    if (timeoutMs < 0) return -1;
    return static_cast<int>(std::max<std::int64_t>(0, deadline - SteadyMs()));
}

bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Failures of one pending connection, not of the listening socket: Linux reports network errors of
// the new connection through accept, and the next connection may well succeed.
bool IsConnectionFailure(int error) {
    switch (error) {
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ETIMEDOUT: return true;
        default: return false;
    }
}

bool SetTimeout(int fd, int option, int ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

WaitResult WaitFor(int fd, short events, int timeoutMs, Event* wake) {
    // poll skips a negative descriptor: a wait on it, or on a wake event without its descriptor, could
    // only ever time out.
    if (fd < 0 || (wake && !wake->IsValid())) return WaitResult::Failed;
    pollfd fds[2] = {{fd, events, 0}, {wake ? wake->Descriptor() : -1, POLLIN, 0}};
    const nfds_t count = wake ? 2 : 1;
    const std::int64_t deadline = timeoutMs < 0 ? 0 : SteadyMs() + timeoutMs;
    for (;;) {
        const int ready = ::poll(fds, count, Remaining(deadline, timeoutMs));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (ready == 0) return WaitResult::TimedOut;
        if (fds[0].revents & POLLNVAL) return WaitResult::Failed;
        // An error or hang-up is reported to the caller as readable: the next receive tells which.
        if (fds[0].revents & (events | POLLERR | POLLHUP)) return WaitResult::Ready;
        if (count == 2) {
            if (fds[1].revents & POLLIN) return WaitResult::Woken;
            // The wake event's descriptor itself failed: it would be reported again at once, forever.
            if (fds[1].revents & (POLLNVAL | POLLERR | POLLHUP)) return WaitResult::Failed;
        }
    }
}

}  // namespace

void IgnoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

UniqueFd OpenTcpSocket(int protocol) {
    IgnoreSigpipe();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    return UniqueFd(fd < 0 ? INVALID_SOCKET_FD : fd);
}

bool BindIPv4(int fd, std::uint32_t address, int port) {
    const int on = 1;
    // Lets a restarted server listen again at once while connections of the last run are in
    // TIME_WAIT; on Linux it never lets two sockets listen on one port. Without it the bind is merely
    // refused while such connections linger, so its own failure is left to the bind.
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(address);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool ListenOn(int fd, int backlog) {
    if (::listen(fd, backlog) != 0) return false;
    return SetNonBlocking(fd, true);
}

int LocalPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    return ntohs(local.sin_port);
}

AcceptResult AcceptConnection(int listenFd, Event* stop, UniqueFd& client, sockaddr_in& peer, int& lastError) {
    client.reset();
    lastError = 0;
    if (stop && !stop->IsValid()) {
        lastError = EBADF;
        return AcceptResult::Failed;
    }
    for (;;) {
        if (stop && stop->IsSet()) return AcceptResult::Stopped;
        const WaitResult wait = WaitFor(listenFd, POLLIN, -1, stop);
        if (wait == WaitResult::Woken) return AcceptResult::Stopped;
        if (wait == WaitResult::Failed) {
            lastError = errno != 0 ? errno : EBADF;
            return AcceptResult::Failed;
        }
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            client.reset(fd);
            return AcceptResult::Accepted;
        }
        const int error = errno;
        if (IsShortage(error)) {
            // The connection stays in the backlog; poll would report it at once again, so pause.
            if (!stop) {
                ::usleep(ACCEPT_BACKOFF_MS * 1000);
            } else if (stop->Wait(ACCEPT_BACKOFF_MS)) {
                return AcceptResult::Stopped;
            }
            continue;
        }
        if (IsConnectionFailure(error)) continue;
        lastError = error;
        return AcceptResult::Failed;
    }
}

long SendAll(int fd, const void* data, std::size_t length, int flags) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, bytes + sent, length - sent, flags | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
    return static_cast<long>(sent);
}

long ReceiveSome(int fd, void* buffer, std::size_t size, int flags) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, flags);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return -1;
    }
}

WaitResult WaitReadable(int fd, int timeoutMs, Event* wake) { return WaitFor(fd, POLLIN, timeoutMs, wake); }

WaitResult WaitWritable(int fd, int timeoutMs) { return WaitFor(fd, POLLOUT, timeoutMs, nullptr); }

bool SetReceiveTimeout(int fd, int ms) { return SetTimeout(fd, SO_RCVTIMEO, ms); }

bool SetSendTimeout(int fd, int ms) { return SetTimeout(fd, SO_SNDTIMEO, ms); }

bool SetNonBlocking(int fd, bool nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool SetNoDelay(int fd) {
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool IsPeerConnected(int fd) {
    // 1. Readable now? A descriptor that is no socket any more means the peer is gone.
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (p.revents & POLLNVAL)) return false;
    const bool readable = ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));

    // 2. Peek at one byte without blocking; the socket's own mode stays as it is.
    char byte = 0;
    ssize_t n;
    do {
        n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return true;
    if (n < 0) {
        switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
                // Nothing waits: a quiet peer.
                return true;
            case ECONNRESET:
            case EFAULT:
            case EINVAL:
            case EBADF:
            case ENOTSOCK:
            case EMSGSIZE:
            case EOPNOTSUPP:
            case ENETDOWN:
            case ENETRESET:
            case ECONNABORTED:
            case EISCONN:
            case ENOTCONN:
            case ESHUTDOWN:
            case EPIPE:
            case ETIMEDOUT: return false;
            default: break;
        }
    }
    // 3. Gone exactly when the socket was readable and gave no byte: an orderly close.
    return !readable;
}

bool HasPendingData(int fd) {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return {};
    return text;
}

bool ShutdownBoth(int fd) { return ::shutdown(fd, SHUT_RDWR) == 0; }

int GetBufferSize(int fd, SocketBuffer which) {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    const int option = which == SocketBuffer::Send ? SO_SNDBUF : SO_RCVBUF;
    if (::getsockopt(fd, SOL_SOCKET, option, &bytes, &length) != 0) return 0;
    return bytes;
}

bool SetBufferSize(int fd, SocketBuffer which, int bytes) {
    const int option = which == SocketBuffer::Send ? SO_SNDBUF : SO_RCVBUF;
    return ::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes) == 0;
}

bool ParseIPv4(const std::string& dotted, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    return ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) == 1;
}

bool LookUpHostName(const sockaddr_in& address, std::string& name) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) != 0) {
        return false;
    }
    name = host;
    return true;
}

bool LookUpIPv4(const std::string& host, sockaddr_in& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    if (found->ai_family != AF_INET || found->ai_addrlen < sizeof address) return false;
    std::memcpy(&address, found->ai_addr, sizeof address);
    return true;
}

void ShutdownAndClose(UniqueFd socket) {
    if (!socket.valid()) return;
    // A peer that already went away makes shutdown fail; the close that follows is what matters.
    (void)::shutdown(socket.get(), SHUT_RDWR);
}  // the socket closes here

void ResetAndClose(UniqueFd socket) {
    if (!socket.valid()) return;
    const linger hard{1, 0};
    // Should the option be refused, the close is an orderly one: still closed, only not reset.
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}  // the socket closes here

UniqueFd ConnectTcp(const std::string& dottedAddress, int port, int timeoutMs) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, dottedAddress.c_str(), &remote.sin_addr) != 1) return {};
    UniqueFd socket = OpenTcpSocket();
    if (!socket) return {};
    const int fd = socket.get();
    // Non-blocking connect, so the wait is bounded; SO_ERROR tells how it ended.
    if (!SetNonBlocking(fd, true)) return {};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        if (errno != EINPROGRESS || WaitWritable(fd, timeoutMs) != WaitResult::Ready) return {};
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
    }
    if (!SetNonBlocking(fd, false)) return {};
    return socket;
}

}  // namespace platform
