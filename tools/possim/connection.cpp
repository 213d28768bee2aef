// TCP to the server: a bounded connect, sends that complete or fail, and frames read up to ETX.

#include "tools/possim/possim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace possim {
namespace {

using SteadyClock = std::chrono::steady_clock;

int RemainingMs(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

SteadyClock::time_point DeadlineIn(int timeoutMs) {
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
}

// One poll for the events, retried after a signal; true when they are ready.
bool PollFor(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, RemainingMs(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void Connection::Close() { m_fd.reset(); }

void Connection::Reset() {
    if (!m_fd) return;
    const linger hard{1, 0};
    // Should SO_LINGER fail, the close ends the connection with a FIN instead of an RST.
    [[maybe_unused]] const int lingered = ::setsockopt(m_fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

bool Connection::Connect(const std::string& host, std::uint16_t port, int timeoutMs, std::string& error) {
    Close();
    m_closed = false;
    m_frames = FrameSplitter();

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> found(list, &::freeaddrinfo);
    if (resolved != 0 || !found) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(resolved);
        return false;
    }
    const sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);

    m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    // Without TCP_NODELAY only the timing of small frames changes, not what is sent.
    [[maybe_unused]] const int noDelay = ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const std::string where = host + ":" + std::to_string(port);
    if (::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            error = "connect to " + where + ": " + std::strerror(errno);
            Close();
            return false;
        }
        if (!PollFor(m_fd.get(), POLLOUT, DeadlineIn(timeoutMs))) {
            error = "connect to " + where + ": timed out";
            Close();
            return false;
        }
        int status = 0;
        socklen_t length = sizeof status;
        if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &status, &length) != 0 || status != 0) {
            error = "connect to " + where + ": " + std::strerror(status != 0 ? status : errno);
            Close();
            return false;
        }
    }
    return true;
}

bool Connection::Send(std::string_view bytes, int timeoutMs) {
    if (!m_fd) return false;
    const auto deadline = DeadlineIn(timeoutMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!PollFor(m_fd.get(), POLLOUT, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool Connection::ReceiveSome(int timeoutMs) {
    if (!m_fd || m_closed) return false;
    if (!PollFor(m_fd.get(), POLLIN, DeadlineIn(timeoutMs))) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            m_frames.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        m_closed = true;  // orderly close or a reset
        return false;
    }
}

std::optional<std::string> Connection::ReadFrame(int timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    for (;;) {
        if (std::optional<std::string> frame = m_frames.Next()) return frame;
        if (m_closed || RemainingMs(deadline) == 0) return std::nullopt;
        // A close or a time-out shows in m_closed and the deadline, which the loop looks at next.
        [[maybe_unused]] const bool received = ReceiveSome(RemainingMs(deadline));
    }
}

bool Connection::WaitForClose(int timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    while (!m_closed && m_fd) {
        if (RemainingMs(deadline) == 0) return false;
        // A close or a time-out shows in m_closed and the deadline, which the loop looks at next.
        [[maybe_unused]] const bool received = ReceiveSome(RemainingMs(deadline));
    }
    return m_closed;
}

}  // namespace possim
