// Host names and addresses, the peer's name and address text, and a connection's buffer sizes. Only
// names that the hosts file answers are looked up, so no test asks a name server.

#include "clientserver/socket_server.h"
#include "tests/clientserver/cs_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using cs_test::LoopbackPair;

TEST(ConnectionLookups, NamesAndAddressesIntoABuffer) {
    LoopbackPair pair;
    CSocketConnection connection;
    connection.m_hSocket = pair.server;
    connection.m_PeerAddress = pair.peer;
    using Call = std::function<int(char*, std::size_t)>;
    const auto hostName = [](const char* dotted) {
        return Call([dotted](char* b, std::size_t n) { return HostNameFromAddress(dotted, b, n); });
    };
    const auto address = [](const char* text) {
        return Call([text](char* b, std::size_t n) { return AddressFromHostName(text, b, n); });
    };
    const Call peerName = [&](char* b, std::size_t n) { return connection.GetPeerHostName(b, n); };
    const Call peerAddress = [&](char* b, std::size_t n) { return connection.CopyPeerAddressText(b, n); };
    const struct {
        const char* what;
        Call call;
        std::size_t size;
        int code;
        const char* text;
    } cases[] = {
        {"reverse look-up", hostName("127.0.0.1"), 64, 0, "localhost"},
        {"reverse look-up, exactly fits", hostName("127.0.0.1"), 10, 0, "localhost"},
        {"reverse look-up, no room for the zero", hostName("127.0.0.1"), 9, 1, nullptr},
        {"no dotted address", hostName("not an address"), 64, 2, nullptr},
        {"an octet out of range", hostName("127.0.0.256"), 64, 2, nullptr},
        {"the host after the at-sign", address("someone@localhost"), 64, 0, "127.0.0.1"},
        {"after the last at-sign", address("a@b@127.0.0.1"), 64, 0, "127.0.0.1"},
        {"a host name alone", address("localhost"), 64, 0, "127.0.0.1"},
        {"address, exactly fits", address("someone@localhost"), 10, 0, "127.0.0.1"},
        {"address, no room for the zero", address("someone@localhost"), 9, 1, nullptr},
        {"nothing after the at-sign", address("someone@"), 64, 2, nullptr},
        {"the peer's name", peerName, 64, 0, "localhost"},
        {"the peer's name, too small", peerName, 5, 1, nullptr},
        {"the peer's address", peerAddress, 64, 0, "127.0.0.1"},
        {"the peer's address, exactly fits", peerAddress, 10, 0, "127.0.0.1"},
        {"the peer's address, too small", peerAddress, 9, 1, nullptr},
    };
    for (const auto& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        ASSERT_LE(c.size, sizeof buffer);
        EXPECT_EQ(c.call(buffer, c.size), c.code) << c.what;
        if (c.text) {
            EXPECT_STREQ(buffer, c.text) << c.what;
        } else {
            // A failure writes nothing.
            EXPECT_EQ(buffer[0], '#') << c.what;
        }
    }
}

TEST(ConnectionLookups, BufferSizes) {
    LoopbackPair pair;
    CSocketConnection connection;
    connection.m_hSocket = pair.server;
    EXPECT_GT(connection.GetSendBufferSize(), 0);
    EXPECT_GT(connection.GetReceiveBufferSize(), 0);
    ASSERT_TRUE(connection.SetSendBufferSize(65536));
    ASSERT_TRUE(connection.SetReceiveBufferSize(32768));
    // The system may keep more than asked for (Linux doubles it), never less.
    EXPECT_GE(connection.GetSendBufferSize(), 65536);
    EXPECT_GE(connection.GetReceiveBufferSize(), 32768);
    EXPECT_LT(connection.GetSendBufferSize(), 4 * 65536);

    // A connection without a socket reads 0 and sets nothing.
    CSocketConnection none;
    EXPECT_EQ(none.GetSendBufferSize(), 0);
    EXPECT_EQ(none.GetReceiveBufferSize(), 0);
    EXPECT_FALSE(none.SetSendBufferSize(65536));
    EXPECT_FALSE(none.SetReceiveBufferSize(65536));
}
