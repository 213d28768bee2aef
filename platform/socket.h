#pragma once
// TCP over IPv4 on POSIX sockets, for the client connection server: a listening socket whose accept
// rides out passing shortages of descriptors or memory, and connected sockets whose sends either
// complete or fail as a whole. Waits use poll, so a wait can also end on an Event. Every send passes
// MSG_NOSIGNAL and SIGPIPE is ignored process-wide, so a peer that went away never kills the process.

#include "platform/event.h"
#include "platform/unique_fd.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int INVALID_SOCKET_FD = -1;

// Ignores SIGPIPE for the whole process; the first call does it, later calls do nothing.
void IgnoreSigpipe();

// A new TCP socket of the IPv4 family (close-on-exec); not valid when the system refuses.
[[nodiscard]] UniqueFd OpenTcpSocket(int protocol = 0);
// Binds to the address (host byte order, INADDR_ANY for every local address) and port (0: any free
// port). The address may be reused while old connections linger in TIME_WAIT; a port that another
// socket listens on still fails.
[[nodiscard]] bool BindIPv4(int fd, std::uint32_t address, int port);
// Listens with the backlog and makes the socket non-blocking, so that accept never blocks on a
// connection that went away between poll and accept.
[[nodiscard]] bool ListenOn(int fd, int backlog);
// The local port the socket is bound to; -1 when unknown.
[[nodiscard]] int LocalPort(int fd);

enum class AcceptResult {
    Accepted,  // clientFd and peer hold the new connection
    Stopped,   // the stop event is set; nothing was accepted
    Failed,    // the listening socket itself failed; lastError holds errno
};

// How long accept pauses after a shortage of descriptors or memory before it tries again.
inline constexpr int ACCEPT_BACKOFF_MS = 100;

// Waits for and accepts one connection. Passing failures (the connection was aborted by the peer
// before it was accepted, a network error of that connection, no descriptor or memory left for now)
// never end the wait: after a shortage it pauses ACCEPT_BACKOFF_MS (ended early by the stop event)
// and tries again. The accepted socket is blocking and close-on-exec. A stop event that is not valid
// fails the accept at once (it could never end the wait).
[[nodiscard]] AcceptResult AcceptConnection(int listenFd, Event* stop, UniqueFd& client, sockaddr_in& peer,
                                            int& lastError);

// Sends all bytes, looping over partial sends; returns length, or -1 when any part could not be sent
// (an error, the send time-out, a closed peer). A short send is never reported as success.
[[nodiscard]] long SendAll(int fd, const void* data, std::size_t length, int flags = 0);
// One receive: the bytes received, 0 for an orderly close, -1 for an error or the receive time-out.
[[nodiscard]] long ReceiveSome(int fd, void* buffer, std::size_t size, int flags = 0);

enum class WaitResult { Ready, Woken, TimedOut, Failed };

// Waits until the socket is readable (data, an orderly close or an error to be read), the wake event
// is set, or the time-out passes (negative: no limit). Readable wins over a set event. The event is
// not consumed. Failed, never TimedOut, when poll fails, when the socket is no open descriptor, and
// when the wake event is not valid or its descriptor fails (it could never wake the wait).
[[nodiscard]] WaitResult WaitReadable(int fd, int timeoutMs, Event* wake = nullptr);
[[nodiscard]] WaitResult WaitWritable(int fd, int timeoutMs);

[[nodiscard]] bool SetReceiveTimeout(int fd, int ms);
[[nodiscard]] bool SetSendTimeout(int fd, int ms);
[[nodiscard]] bool SetNonBlocking(int fd, bool nonBlocking);
// Sends each message at once instead of holding a small one back until the peer acknowledged the
// last (Nagle), which with the peer's delayed acknowledgement would cost up to 40 ms per reply.
[[nodiscard]] bool SetNoDelay(int fd);
// True while the peer has not closed or reset the connection: a socket that is readable with zero
// bytes to peek was closed by the peer; pending data or a quiet peer count as connected.
[[nodiscard]] bool IsPeerConnected(int fd);
// True when bytes wait to be read.
[[nodiscard]] bool HasPendingData(int fd);
// The dotted IPv4 address.
std::string AddressText(const sockaddr_in& address);
// Shuts down both directions without closing: a receive or send that blocks on the socket in another
// thread returns at once (a receive with 0, a send with an error), and so does every later one. The
// descriptor stays open for its owner to close.
[[nodiscard]] bool ShutdownBoth(int fd);

enum class SocketBuffer { Send, Receive };
// The socket's send or receive buffer size in bytes; 0 when it cannot be read.
[[nodiscard]] int GetBufferSize(int fd, SocketBuffer which);
// Asks for a buffer size; Linux keeps twice the size asked for (its bookkeeping included).
[[nodiscard]] bool SetBufferSize(int fd, SocketBuffer which, int bytes);

// Parses a dotted IPv4 address into an IPv4 socket address (port 0); false when it is none.
[[nodiscard]] bool ParseIPv4(const std::string& dotted, sockaddr_in& address);
// The host name of an IPv4 address by reverse look-up (getnameinfo); false when the address has no
// name (its dotted text does not count as one).
[[nodiscard]] bool LookUpHostName(const sockaddr_in& address, std::string& name);
// The first IPv4 address of a host name or dotted address (getaddrinfo); false when there is none.
[[nodiscard]] bool LookUpIPv4(const std::string& host, sockaddr_in& address);

// Takes the socket, shuts down both directions and closes it (through its UniqueFd); nothing for a
// socket that is not valid.
void ShutdownAndClose(UniqueFd socket);
// Takes the socket and closes it with a reset instead of an orderly close, so that no TIME_WAIT state
// is left on this side; nothing for a socket that is not valid.
void ResetAndClose(UniqueFd socket);
// Connects a TCP socket to the dotted IPv4 address and port (blocking, at most timeoutMs); the
// connected socket, not valid when it cannot connect.
[[nodiscard]] UniqueFd ConnectTcp(const std::string& dottedAddress, int port, int timeoutMs = 5000);

}  // namespace platform
