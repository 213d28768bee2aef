#pragma once
// What the channel tests share, and the processor's tests build on: test certificates made once,
// shortened channel time-outs, and a plain TCP peer on loopback for scripted byte streams.

#include "core/shutdown_event.h"
#include "core/timings.h"
#include "tests/support/refused_port.h"
#include "tests/support/temp_folder.h"
#include "tools/testpki/testpki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

inline const testpki::TestCertificates& TestCerts() {
    static TempFolder folder;
    static const testpki::TestCertificates certs = [] {
        testpki::TestCertificates made;
        std::string error;
        if (!testpki::MakeTestCertificates(folder.Path(), made, error)) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return made;
    }();
    return certs;
}

// The channel's own time-outs, shortened.
inline STimings ShortChannelTimings() {
    STimings t;
    t.m_nHostConnectMs = 2000;
    t.m_nHostHandshakeReadMs = 2000;
    t.m_nHostSendMs = 2000;
    return t;
}

using test_support::RefusedPort;

// A plain TCP server on loopback that hands its one accepted connection to the test's function.
class TcpPeer {
public:
    explicit TcpPeer(std::function<void(int fd)> serve) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, serve = std::move(serve)] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            {
                std::lock_guard lock(m_lock);
                m_fd = fd;
            }
            serve(fd);
            std::lock_guard lock(m_lock);
            ::close(fd);
            m_fd = -1;
        });
    }
    // Ends a serving function that still waits for the client.
    ~TcpPeer() {
        ::shutdown(m_listen, SHUT_RDWR);
        {
            std::lock_guard lock(m_lock);
            if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        }
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }

    // Helpers for the serving function.
    static void SendText(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    static std::string ReadSome(int fd) {
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    // Closes with a reset instead of an orderly close.
    static void Reset(int fd) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }

private:
    int m_listen = -1;
    int m_port = 0;
    std::mutex m_lock;
    int m_fd = -1;
    std::thread m_thread;
};

// Shortened timings and a clear shutdown event for every test, restored afterwards.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimings(ShortChannelTimings());
        g_ShutdownEvent.Reset();
    }
    void TearDown() override {
        g_ShutdownEvent.Reset();
        SetTimings(STimings{});
    }
};
