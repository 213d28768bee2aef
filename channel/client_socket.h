#pragma once
// The plain TCP client socket under the TLS channels: name resolution, a connect with a time-out,
// sends that go out whole or fail, and receives that wait with a time-out. Every wait also ends at
// once when g_ShutdownEvent is set. The last failure is kept as a code and a text; the channels built
// on this class write both directly.

#include "platform/unique_fd.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The last error code of a socket that has not failed since construction.
inline constexpr int SOCKET_NO_ERROR = 9999;
inline constexpr int SOCKET_ERR_SEND = 3003;
inline constexpr int SOCKET_ERR_CREATE = 3005;
inline constexpr int SOCKET_ERR_CONNECT = 3006;

class CClientSocket {
public:
    CClientSocket();
    virtual ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // Resolves the name (its first IPv4 address) and connects within timeoutMs.
    [[nodiscard]] bool Connect(const std::string& hostName, int port, int timeoutMs);
    // Connects to the IPv4 address (network byte order) within timeoutMs; every failure closes the
    // socket. The connected socket is blocking.
    [[nodiscard]] bool ConnectAddress(std::uint32_t address, int port, int timeoutMs);
    // Shuts down both directions and closes; always true.
    bool Close();
    // False (the system's error number in GetSystemError) when the mode could not be switched.
    [[nodiscard]] bool SetBlocking();
    [[nodiscard]] bool SetNonBlocking();
    // True when bytes wait to be read.
    bool DataAvailable();
    // False once the peer is known to have closed or reset the connection.
    bool IsConnected();
    // One receive: bytes received, 0 on an orderly close, -1 on an error.
    [[nodiscard]] long Receive(char* buffer, std::size_t size);
    // Waits up to timeoutMs for data, then one receive. 0 when nothing came in time, the peer closed,
    // or the server is shutting down; -1 when the wait itself or the receive failed (the system's error
    // number in GetSystemError).
    [[nodiscard]] long ReceiveWait(char* buffer, std::size_t size, int timeoutMs);
    // Sends all bytes: returns length, 0 for an empty message (nothing is sent), -1 when the bytes could
    // not all be sent (a failure, no progress for the send time-out, or the server shutting down).
    [[nodiscard]] long Send(const char* data, std::size_t length);

    int GetLastErrorCode() const { return m_nLastErrorCode; }
    std::string GetLastErrorText() const { return m_strLastErrorText; }
    // The system's error number of the last socket call that failed.
    int GetSystemError() const { return m_nSystemError; }
    bool IsOpen() const { return m_socket.valid(); }

protected:
    void SetLastError(int code, std::string text);

    platform::UniqueFd m_socket;
    sockaddr_in m_address{};
    int m_nLastErrorCode = SOCKET_NO_ERROR;
    std::string m_strLastErrorText;
    int m_nSystemError = 0;
};
