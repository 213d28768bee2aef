#pragma once
// A processor host on loopback that refuses to talk: it accepts each connection and closes it at once,
// so that every connection test of the processing thread fails, and counts the connections.

#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace test_support {

// A listening socket on loopback (any free port, every local address when asked); none on failure.
inline platform::UniqueFd ListenOn(std::uint32_t address, int& port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof where;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd.get(), 16) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        return platform::UniqueFd();
    }
    port = ntohs(where.sin_port);
    return fd;
}

// A processor host that closes every connection as soon as it has accepted it, so that each
// connection test of the processing thread fails; it counts the connections.
class CClosingHost {
public:
    // onAccept runs on the host's thread with the count so far.
    explicit CClosingHost(std::function<void(int)> onAccept = nullptr) : m_fnOnAccept(std::move(onAccept)) {
        m_fd = ListenOn(INADDR_LOOPBACK, m_nPort);
        if (m_fd) m_thread = std::thread([this] { Run(); });
    }
    ~CClosingHost() {
        if (!m_fd) return;
        // Wakes the accept; should it fail, the join below would hang and show it.
        [[maybe_unused]] const int shut = ::shutdown(m_fd.get(), SHUT_RDWR);
        m_thread.join();
    }
    CClosingHost(const CClosingHost&) = delete;
    CClosingHost& operator=(const CClosingHost&) = delete;
    bool IsUp() const { return m_fd.valid(); }
    int Port() const { return m_nPort; }
    int Accepted() const { return m_nAccepted.load(); }

private:
    void Run() {
        for (;;) {
            // Closed at once, at the end of this step.
            const platform::UniqueFd peer(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer) return;
            const int count = ++m_nAccepted;
            if (m_fnOnAccept) m_fnOnAccept(count);
        }
    }

    std::function<void(int)> m_fnOnAccept;
    platform::UniqueFd m_fd;
    int m_nPort = 0;
    std::atomic<int> m_nAccepted{0};
    std::thread m_thread;
};

}  // namespace test_support
