#pragma once
// The general TCP server under the client connection server: CSocketServer owns the listening
// socket, an accept thread, one thread per accepted connection and the list of running connections;
// CSocketConnection is the base of one connected socket with the send, receive and wait operations a
// connection needs. Neither knows anything of the client protocol.

#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class CSocketServer;

// The base of a connected socket. A connection object is used only by its own connection thread.
class CSocketConnection {
public:
    CSocketConnection() = default;
    virtual ~CSocketConnection() = default;
    CSocketConnection(const CSocketConnection&) = delete;
    CSocketConnection& operator=(const CSocketConnection&) = delete;

    // An accepted connection: reads one line, drops what else waits and answers
    // "Connect Successful ... Now Disconnecting."; nothing is sent when no line came.
    virtual void OnConnect();
    // A connection beyond the maximum: one receive; when something came, answers
    // "Too Many Connections, Please Try Later.".
    virtual void OnRefuse();
    // False when the connection lacks what serving it needs (the process ran out of a resource while
    // it was made); the server refuses it then instead of serving it.
    [[nodiscard]] virtual bool CanServe();
    // Called with the bytes so far; false stops the transfer.
    virtual bool OnReceiveProgress(long total);
    virtual bool OnSendProgress(long total);

    // Sends everything: the length sent, or -1 when any part could not be sent. A negative length
    // means the length of the zero-terminated data.
    [[nodiscard]] long Send(const char* data, long length, int flags = 0);
    [[nodiscard]] long SendText(const std::string& text);
    // One receive: bytes, 0 for an orderly close, -1 for an error.
    [[nodiscard]] long Receive(char* buffer, long size);
    // Waits up to timeoutMs (0 or less: no wait of its own) for data, then one receive. Returns 0 when
    // nothing arrived in time, and also when the wake event was set first: its signal is taken then.
    [[nodiscard]] long ReceiveWait(char* buffer, long size, int timeoutMs, platform::Event* wake = nullptr);
    // True when the socket did NOT become readable (or writable) in time.
    [[nodiscard]] bool WaitReadable(int seconds, int microseconds);
    [[nodiscard]] bool WaitWritable(int seconds, int microseconds);
    [[nodiscard]] bool SetReceiveTimeout(int ms);
    [[nodiscard]] bool SetSendTimeout(int ms);
    [[nodiscard]] bool SetNonBlocking(bool nonBlocking);
    // True while the peer is connected; a peer that is merely quiet stays connected.
    bool IsConnected();
    // The peer's dotted IPv4 address.
    std::string GetPeerAddressText() const;
    // True when bytes wait to be read.
    bool HasPendingData();
    // Receives and drops, 256 bytes at a time, while bytes wait; returns 0.
    int DrainInput();
    // Up to one line ending in CR LF into the buffer (at most size - 1 bytes, zero-terminated); with
    // seconds > 0 it stops when no byte arrives within that time per step. Returns the bytes read.
    [[nodiscard]] long ReceiveLine(char* buffer, long size, int seconds = 0);

    // Offered for general use; nothing in this system calls them.

    // Ends a receive or send that blocks on this connection's socket, from any thread: sets
    // m_bCancelled and shuts the socket down in both directions, so the blocked call fails (-1) at
    // once, as does every later receive or send; a suspended connection stops waiting. The connection
    // then ends as one whose peer has gone. Returns 0.
    int CancelBlockingCall();
    // Suspension is cooperative (a thread cannot be stopped from outside): a suspended connection
    // stops at the start of its next socket operation (Send, SendText, Receive, ReceiveWait,
    // WaitReadable, WaitWritable, ReceiveLine and the transfers built on them) and waits there,
    // holding no lock, until it is resumed or cancelled. Both may be called from any thread.
    void Suspend();
    void Resume();
    // Sends the text in pieces of n characters (n of 0 or less: one piece), each followed by CR LF; a
    // length of 0 or less means the whole zero-terminated text. Stops at the first send that gives 0
    // or less and returns that; otherwise the sum sent, line ends included.
    [[nodiscard]] long SendLines(const char* text, long length, int n);
    // Sends a regular file in blocks of CONNECTION_SEND_FILE_BLOCK bytes, calling OnSendProgress with
    // the total after each block; false stops the transfer, which then counts as done. 0 done, 1 the
    // file cannot be opened or read (anything but a regular file is refused, a FIFO without waiting
    // for a writer), 2 a send failed. total holds the bytes sent.
    [[nodiscard]] int SendFile(const std::string& path, long& total);
    // Receives into a regular file until the peer closes, in blocks of CONNECTION_RECEIVE_FILE_BLOCK
    // bytes; mode 1 makes the file new (an existing one is emptied), mode 2 appends to it. With
    // seconds > 0 each block is waited for at most that long. Calls OnReceiveProgress with the total
    // after each block written. 0 done, 1 bad mode, 2 the file cannot be opened (anything but a
    // regular file is refused, a FIFO without waiting for a reader), 3 time-out, 4 receive error,
    // 5 short write, 6 stopped by OnReceiveProgress. total holds the bytes written.
    [[nodiscard]] int ReceiveFile(const std::string& path, int mode, long& total, int seconds = 0);
    // The peer's host name by reverse look-up, or its dotted address, into the buffer
    // (zero-terminated): 0 done, 1 buffer too small, 2 look-up failed.
    [[nodiscard]] int GetPeerHostName(char* buffer, std::size_t size) const;
    [[nodiscard]] int CopyPeerAddressText(char* buffer, std::size_t size) const;
    // The socket's buffer sizes in bytes; 0 when they cannot be read.
    [[nodiscard]] int GetSendBufferSize() const;
    [[nodiscard]] bool SetSendBufferSize(int bytes);
    [[nodiscard]] int GetReceiveBufferSize() const;
    [[nodiscard]] bool SetReceiveBufferSize(int bytes);

    int m_hSocket = platform::INVALID_SOCKET_FD;
    sockaddr_in m_PeerAddress{};
    int m_hListenSocket = platform::INVALID_SOCKET_FD;
    CSocketServer* m_pServer = nullptr;
    bool m_bNonBlocking = false;
    // Set by CancelBlockingCall (from any thread), never cleared.
    std::atomic<bool> m_bCancelled{false};

private:
    // The suspension point of every socket operation: waits while the connection is suspended; false
    // when it has been cancelled (the operation then fails without touching the socket).
    [[nodiscard]] bool PassSuspension();

    enum : std::uint32_t { RUNNING = 0, SUSPENDED = 1, RELEASED = 2 };
    // RUNNING or SUSPENDED; RELEASED for good once cancelled. A suspended connection waits on it
    // (std::atomic wait), so Suspend, Resume and Cancel take no lock.
    std::atomic<std::uint32_t> m_nSuspension{RUNNING};
};

inline constexpr int CONNECTION_SEND_FILE_BLOCK = 255;
inline constexpr int CONNECTION_RECEIVE_FILE_BLOCK = 256;
inline constexpr int RECEIVE_FILE_NEW = 1;
inline constexpr int RECEIVE_FILE_APPEND = 2;

// One running connection in the server's list.
struct ConnectionNode {
    // None once the connection thread has begun to destroy the object (its node goes soon after).
    CSocketConnection* pConnection = nullptr;
    std::thread::id threadId;
    int hSocket = platform::INVALID_SOCKET_FD;
};

// What the accept thread hands to each new connection thread; the connection thread owns the accepted
// socket from then on, and its connection object uses it through hSocket.get().
struct ConnectionStart {
    platform::UniqueFd hSocket;
    int hListenSocket = platform::INVALID_SOCKET_FD;
    sockaddr_in peerAddress{};
    bool bRefuse = false;
    CSocketServer* pServer = nullptr;
};

class CSocketServer {
public:
    CSocketServer() = default;
    // Sets going off line, stops accepting, waits for the connection threads (each ends within a
    // bounded time once the flag is set) and closes the listening socket. A derived server waits for
    // its connections in its own destructor, while its CreateConnection and DestroyConnection exist.
    virtual ~CSocketServer();
    CSocketServer(const CSocketServer&) = delete;
    CSocketServer& operator=(const CSocketServer&) = delete;

    // A new connection object, or none.
    virtual CSocketConnection* CreateConnection() = 0;
    virtual void DestroyConnection(CSocketConnection* pConnection) = 0;

    // Create with the IPv4 family and every local address.
    int Listen(int port, int backlog = 5);
    // 0 listening, 2 no socket, 3 bind failed, 4 listen failed (1, a failed start of the socket
    // library, cannot happen here). Port 0 takes any free port; GetPort tells which.
    int Create(int port, int backlog, int family, std::uint32_t address);
    void SetProtocol(int protocol) { m_nProtocol = protocol; }
    // 0 started; 1 running already, or the thread cannot be started.
    int StartAcceptThread();
    // 0 when the accept thread ended (or was not running), 1 when it did not end within the time-out
    // and was left to end by itself. Running connections stay running.
    int Stop();
    int GetConnectionCount() const { return m_nConnections.load(); }
    // n when 1 <= n <= 32000 (the maximum becomes n), else -1 and nothing changes.
    int SetMaxConnections(int n);
    int GetMaxConnections() const { return m_nMaxConnections.load(); }
    bool AddConnection(CSocketConnection* pConnection, std::thread::id threadId, int hSocket);
    bool RemoveConnection(std::thread::id threadId);

    // Offered for general use; nothing in this system calls them. Each works under m_csConnections.
    // Suspends (resumes) every listed connection (see CSocketConnection::Suspend); the number of
    // connections listed.
    int SuspendAllConnections();
    int ResumeAllConnections();
    // Cancels the blocking call of every listed connection, empties the list and sets the count to 0;
    // returns the former number. The cancelled connections end by themselves, and their threads are
    // still waited for before the server is gone.
    int CancelAllConnections();
    // The nodes in the list.
    int CountConnections();
    // The port listened on; -1 until listening.
    int GetPort() const { return m_nPort; }
    bool IsAcceptRunning() const { return m_bAcceptRunning.load(); }

    // Going off line: connections announce it to their clients and end. Only ever set, never cleared.
    std::atomic<bool> m_bGoingOffline{false};

protected:
    // Resumes the suspended connections (a suspended one could never end), then waits until no
    // connection thread runs and every one has been joined; wakes every 500 ms at the latest to look
    // again.
    void WaitForConnections();

private:
    void AcceptLoop();
    // True when as many connection threads run as the maximum allows.
    bool IsFull();
    // A full single-lane server waits up to the retry pause for a connection to leave; true when
    // there is room (false also when accepting is to stop).
    bool WaitForRoom();
    // Starts a connection thread for the accepted socket, which then owns it; false (the socket stays
    // with the caller) when no thread can be started.
    [[nodiscard]] bool StartConnection(platform::UniqueFd& hSocket, const sockaddr_in& peer, bool refuse);
    // Takes one of the SOCKET_SERVER_REFUSALS_AT_ONCE refusal slots; false when all are taken.
    bool TakeRefusalSlot();
    void RunConnection(std::unique_ptr<ConnectionStart> start);
    // Takes the connection object out of its node before its thread destroys it: the list-wide
    // operations skip it from then on, while the node still counts the running thread.
    void DetachConnection(std::thread::id threadId);
    // The connection thread's last step; a refusal gives its slot back.
    void ThreadEnded(bool refusal);
    // Joins the connection threads that have ended, so that none is still unwinding (with its
    // thread-local library state) once the server is gone.
    void JoinEndedThreads();

    sockaddr_in m_Address{};
    // The listening socket; its connections and the accept thread use it through m_hSocket.get().
    platform::UniqueFd m_hSocket;
    // The running connections (guarded by m_csConnections, as are the writes of m_nConnections).
    // While a node holds its connection, the object and its socket exist: the list-wide operations
    // use them under the lock.
    std::list<ConnectionNode> m_Connections;
    std::unique_ptr<platform::Thread> m_pAcceptThread;
    std::atomic<bool> m_bAcceptRunning{false};
    std::atomic<bool> m_bStopAccept{false};
    platform::Event m_eventStopAccept{platform::Event::ResetMode::Manual};
    std::atomic<int> m_nMaxConnections{20};
    std::atomic<int> m_nConnections{0};
    // Connection threads started and not yet ended (guarded by m_csConnections); a thread is counted
    // here before it adds itself to the list and after it removed itself.
    int m_nThreads = 0;
    // Connection threads that answer a refusal (guarded by m_csConnections), at most
    // SOCKET_SERVER_REFUSALS_AT_ONCE. This bounds what peers that have not logged in can hold: a new
    // connection is let in only while fewer than m_nMaxConnections connection threads run, so at most
    // m_nMaxConnections threads that were let in plus SOCKET_SERVER_REFUSALS_AT_ONCE refusals, each with its socket and
    // the descriptors of its connection object (two for a client connection: the socket and its outcome event), and the
    // kernel's backlog; a refusal lasts at most Timings().m_nRefuseMs (plus one send time-out of the same length).
    // Every other connection beyond the maximum is closed by the accept thread at once.
    int m_nRefusing = 0;
    // The connection threads not yet joined, and the ids of those that have ended (both guarded by
    // m_csConnections).
    std::list<std::thread> m_Threads;
    std::set<std::thread::id> m_EndedThreads;
    int m_nProtocol = 0;
    int m_nPort = -1;
    std::mutex m_csConnections;
    // Set whenever a connection leaves the list, so that a waiter looks at the count at once.
    platform::Event m_eventConnectionsChanged{platform::Event::ResetMode::Auto};
};

inline constexpr int SOCKET_SERVER_MAX_CONNECTIONS_LIMIT = 32000;
// Connections beyond the maximum that are answered (told that they are refused) at the same time.
inline constexpr int SOCKET_SERVER_REFUSALS_AT_ONCE = 4;

// Connects a TCP socket to the dotted IPv4 address and closes it again: 0 done, 1 no socket, 2 no
// connection.
int ConnectAndClose(int port, const std::string& dottedAddress);

// The host name of a dotted IPv4 address by reverse look-up into the buffer (zero-terminated): 0
// done, 1 buffer too small, 2 look-up failed (also for a text that is no dotted address).
[[nodiscard]] int HostNameFromAddress(const char* dottedAddress, char* buffer, std::size_t size);
// The first IPv4 address, dotted, of the host named after the last at-sign of the text (the whole
// text without one), into the buffer; 0, 1, 2 as above.
[[nodiscard]] int AddressFromHostName(const char* text, char* buffer, std::size_t size);

// Removes the line end: when the second-to-last character is CR or LF the text ends there; otherwise
// a last CR or LF is removed.
void TrimLineEnd(std::string& text);
// The n-th token (from 0); tokens are the non-empty runs of characters that are not delimiters.
// 0 found and copied (zero-terminated), 1 not found or not shorter than the buffer.
int GetToken(const char* text, const char* delimiters, int n, char* buffer, std::size_t size);
// The n-th token read as a long integer; 0 or 1 as for GetToken.
int GetTokenNumber(const char* text, const char* delimiters, int n, long& number);
int CountTokens(const char* text, const char* delimiters);
