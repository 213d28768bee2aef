#include "clientserver/socket_server.h"

#include "core/timings.h"
#include "platform/steady_clock.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

namespace {

constexpr int CREATE_OK = 0;
constexpr int CREATE_NO_SOCKET = 2;
constexpr int CREATE_BIND_FAILED = 3;
constexpr int CREATE_LISTEN_FAILED = 4;

constexpr int CONNECTIONS_WAIT_STEP_MS = 500;

constexpr const char* kConnectReply = "Connect Successful ... Now Disconnecting.";
constexpr const char* kRefuseReply = "Too Many Connections, Please Try Later.";

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CSocketConnection

void CSocketConnection::OnConnect() {
    char line[100];
    const long n = ReceiveLine(line, sizeof line);
    DrainInput();
    // The connection closes after the reply whether or not it went out: nothing is left to do on failure.
    if (n > 0) {
        [[maybe_unused]] const long sent = SendText(kConnectReply);
    }
}

void CSocketConnection::OnRefuse() {
    char buffer[256];
    // The refused connection closes after the reply whether or not it went out.
    if (Receive(buffer, 255) > 0) {
        [[maybe_unused]] const long sent = SendText(kRefuseReply);
    }
}

bool CSocketConnection::CanServe() { return true; }

bool CSocketConnection::OnReceiveProgress(long) { return true; }

bool CSocketConnection::OnSendProgress(long) { return true; }

long CSocketConnection::Send(const char* data, long length, int flags) {
    if (!PassSuspension()) return -1;
    const std::size_t count = length < 0 ? std::strlen(data) : static_cast<std::size_t>(length);
    return platform::SendAll(m_hSocket, data, count, flags);
}

long CSocketConnection::SendText(const std::string& text) {
    if (!PassSuspension()) return -1;
    return platform::SendAll(m_hSocket, text.data(), text.size());
}

long CSocketConnection::Receive(char* buffer, long size) {
    if (size <= 0 || !PassSuspension()) return -1;
    const long n = platform::ReceiveSome(m_hSocket, buffer, static_cast<std::size_t>(size));
    // A receive that a cancel woke sees the socket shut down, which is no close by the peer.
    return n == 0 && m_bCancelled ? -1 : n;
}

long CSocketConnection::ReceiveWait(char* buffer, long size, int timeoutMs, platform::Event* wake) {
    if (!PassSuspension()) return -1;
    if (timeoutMs > 0 || wake) {
        const platform::WaitResult wait = platform::WaitReadable(m_hSocket, timeoutMs > 0 ? timeoutMs : -1, wake);
        if (wait == platform::WaitResult::TimedOut) return 0;
        if (wait == platform::WaitResult::Woken) {
            // Taken before the caller looks at what woke it: a later signal wakes the next wait.
            wake->TryConsume();
            return 0;
        }
        if (wait == platform::WaitResult::Failed) return -1;
    }
    return Receive(buffer, size);
}

bool CSocketConnection::WaitReadable(int seconds, int microseconds) {
    if (!PassSuspension()) return true;
    return platform::WaitReadable(m_hSocket, seconds * 1000 + microseconds / 1000) != platform::WaitResult::Ready;
}

bool CSocketConnection::WaitWritable(int seconds, int microseconds) {
    if (!PassSuspension()) return true;
    return platform::WaitWritable(m_hSocket, seconds * 1000 + microseconds / 1000) != platform::WaitResult::Ready;
}

bool CSocketConnection::SetReceiveTimeout(int ms) { return platform::SetReceiveTimeout(m_hSocket, ms); }

bool CSocketConnection::SetSendTimeout(int ms) { return platform::SetSendTimeout(m_hSocket, ms); }

bool CSocketConnection::SetNonBlocking(bool nonBlocking) {
    m_bNonBlocking = nonBlocking;
    return platform::SetNonBlocking(m_hSocket, nonBlocking);
}

bool CSocketConnection::IsConnected() { return !m_bCancelled && platform::IsPeerConnected(m_hSocket); }

std::string CSocketConnection::GetPeerAddressText() const { return platform::AddressText(m_PeerAddress); }

bool CSocketConnection::HasPendingData() { return platform::HasPendingData(m_hSocket); }

int CSocketConnection::DrainInput() {
    char buffer[256];
    while (HasPendingData()) {
        if (Receive(buffer, sizeof buffer) <= 0) break;
    }
    return 0;
}

long CSocketConnection::ReceiveLine(char* buffer, long size, int seconds) {
    if (size <= 0) return 0;
    long total = 0;
    if (!PassSuspension()) {
        buffer[0] = '\0';
        return 0;
    }
    while (total < size - 1) {
        if (seconds > 0 && platform::WaitReadable(m_hSocket, seconds * 1000) != platform::WaitResult::Ready) break;
        // Look at what waits without taking it, and take it only through the first CR LF.
        const long peeked =
            platform::ReceiveSome(m_hSocket, buffer + total, static_cast<std::size_t>(size - 1 - total), MSG_PEEK);
        if (peeked <= 0) break;
        long take = peeked;
        bool complete = false;
        for (long i = 0; i < peeked; ++i) {
            const char previous = i > 0 ? buffer[total + i - 1] : (total > 0 ? buffer[total - 1] : '\0');
            if (buffer[total + i] == '\n' && previous == '\r') {
                take = i + 1;
                complete = true;
                break;
            }
        }
        const long taken = platform::ReceiveSome(m_hSocket, buffer + total, static_cast<std::size_t>(take));
        if (taken <= 0) break;
        total += taken;
        if (complete) break;
    }
    buffer[total] = '\0';
    return total;
}

// ---------------------------------------------------------------------------------------------------
// CSocketServer

CSocketServer::~CSocketServer() {
    m_bGoingOffline = true;
    Stop();
    // An accept thread that outlived Stop's time limit has been told to end; it may still start one
    // more connection, so it ends before the connections are waited for.
    if (m_pAcceptThread) m_pAcceptThread->Join();
    m_pAcceptThread.reset();
    WaitForConnections();
    m_hSocket.reset();
}

int CSocketServer::Listen(int port, int backlog) { return Create(port, backlog, AF_INET, INADDR_ANY); }

int CSocketServer::Create(int port, int backlog, int family, std::uint32_t address) {
    (void)family;  // always a TCP socket of the IPv4 family
    m_hSocket.reset();
    m_hSocket = platform::OpenTcpSocket(m_nProtocol);
    if (!m_hSocket) return CREATE_NO_SOCKET;
    m_Address = sockaddr_in{};
    m_Address.sin_family = AF_INET;
    m_Address.sin_port = htons(static_cast<std::uint16_t>(port));
    m_Address.sin_addr.s_addr = htonl(address);
    // A socket whose bind or listen failed stays open until the destructor (or the next Create).
    if (!platform::BindIPv4(m_hSocket.get(), address, port)) return CREATE_BIND_FAILED;
    if (!platform::ListenOn(m_hSocket.get(), backlog)) return CREATE_LISTEN_FAILED;
    m_nPort = platform::LocalPort(m_hSocket.get());
    return CREATE_OK;
}

int CSocketServer::StartAcceptThread() {
    if (m_bAcceptRunning) return 1;
    // A thread that ended by itself (a failed accept) is collected before the next one starts.
    if (m_pAcceptThread) {
        if (!m_pAcceptThread->Join(0)) return 1;
        m_pAcceptThread.reset();
    }
    // Without its events the accept thread could neither be stopped nor wait for room.
    if (!m_eventStopAccept.IsValid() || !m_eventConnectionsChanged.IsValid()) return 1;
    m_bStopAccept = false;
    m_eventStopAccept.Reset();
    auto thread = std::make_unique<platform::Thread>();
    m_bAcceptRunning = true;
    if (!thread->Create([this] { AcceptLoop(); })) {
        m_bAcceptRunning = false;
        return 1;
    }
    m_pAcceptThread = std::move(thread);
    return 0;
}

int CSocketServer::Stop() {
    if (!m_bAcceptRunning) {
        if (m_pAcceptThread && m_pAcceptThread->Join(0)) m_pAcceptThread.reset();
        return 0;
    }
    m_bAcceptRunning = false;
    m_bStopAccept = true;
    // The accept thread waits on the listening socket and this event together.
    m_eventStopAccept.Set();
    if (!m_pAcceptThread || m_pAcceptThread->Join(Timings().m_nAcceptStopMs)) {
        m_pAcceptThread.reset();
        return 0;
    }
    // Still running: the thread uses this object, so it is kept and joined by the next start or the
    // destructor, never let go.
    return 1;
}

int CSocketServer::SetMaxConnections(int n) {
    if (n < 1 || n > SOCKET_SERVER_MAX_CONNECTIONS_LIMIT) return -1;
    m_nMaxConnections = n;
    return n;
}

bool CSocketServer::AddConnection(CSocketConnection* pConnection, std::thread::id threadId, int hSocket) {
    std::lock_guard lock(m_csConnections);
    m_Connections.push_front(ConnectionNode{pConnection, threadId, hSocket});
    ++m_nConnections;
    return true;
}

bool CSocketServer::RemoveConnection(std::thread::id threadId) {
    std::lock_guard lock(m_csConnections);
    auto it = std::find_if(m_Connections.begin(), m_Connections.end(),
                           [&](const ConnectionNode& node) { return node.threadId == threadId; });
    if (it != m_Connections.end()) {
        m_Connections.erase(it);
        --m_nConnections;
        m_eventConnectionsChanged.Set();
    }
    return true;
}

void CSocketServer::WaitForConnections() {
    for (;;) {
        // Resumed connections see that the server is going off line and end; on every step, so that a
        // suspension that came after the first resume cannot hold the end up.
        (void)ResumeAllConnections();
        JoinEndedThreads();
        {
            // Read under the lock: a connection thread that removed itself has left the lock, so
            // the server may be destroyed once this reads 0 and the threads are joined.
            std::lock_guard lock(m_csConnections);
            if (m_nConnections == 0 && m_nThreads == 0 && m_Threads.empty()) return;
        }
        m_eventConnectionsChanged.Wait(CONNECTIONS_WAIT_STEP_MS);
    }
}

void CSocketServer::JoinEndedThreads() {
    std::list<std::thread> ended;
    {
        std::lock_guard lock(m_csConnections);
        for (auto it = m_Threads.begin(); it != m_Threads.end();) {
            const auto found = m_EndedThreads.find(it->get_id());
            if (found == m_EndedThreads.end()) {
                ++it;
                continue;
            }
            m_EndedThreads.erase(found);
            auto next = std::next(it);
            ended.splice(ended.end(), m_Threads, it);
            it = next;
        }
    }
    // Each of these has done its last step; joining waits only for the thread's own exit.
    for (std::thread& thread : ended) thread.join();
}

void CSocketServer::AcceptLoop() {
    for (;;) {
        platform::UniqueFd client;
        sockaddr_in peer{};
        int error = 0;
        // A shortage of descriptors or memory does not end the wait: the connection stays in the
        // backlog and is taken after a short pause (ended early by the stop event).
        const platform::AcceptResult result =
            platform::AcceptConnection(m_hSocket.get(), &m_eventStopAccept, client, peer, error);
        if (m_bStopAccept) {
            platform::ShutdownAndClose(std::move(client));
            break;
        }
        if (result != platform::AcceptResult::Accepted) break;

        // A single-lane server waits a little for room, so that a lane reconnecting right after
        // leaving is served.
        bool refuse = IsFull();
        if (refuse && m_nMaxConnections.load() == 1) refuse = !WaitForRoom();
        if (m_bStopAccept) {
            platform::ShutdownAndClose(std::move(client));
            break;
        }
        // A refusal beyond those that can be answered is closed at once: no thread, no wait, and a
        // reset, so that a flood of them leaves no closing connections behind on this side.
        const bool answered = !refuse || TakeRefusalSlot();
        if (!answered || !StartConnection(client, peer, refuse)) platform::ResetAndClose(std::move(client));
        JoinEndedThreads();
    }
    m_bAcceptRunning = false;
    m_bStopAccept = false;
}

bool CSocketServer::WaitForRoom() {
    const std::int64_t deadline = platform::SteadyMs() + Timings().m_nSingleLaneAcceptRetryMs;
    for (;;) {
        if (!IsFull()) return true;
        const std::int64_t left = deadline - platform::SteadyMs();
        if (left <= 0) return false;
        // Woken when a connection leaves the list; both events were found valid when accepting began.
        const int woken = platform::WaitAny({&m_eventStopAccept, &m_eventConnectionsChanged}, static_cast<int>(left));
        if (woken == 0) return false;
        if (woken == platform::WAIT_FAILED_RESULT) return !IsFull();
    }
}

bool CSocketServer::IsFull() {
    // The connection threads started count from their start, not from when they have added
    // themselves to the list: a burst of accepts cannot let in more than the maximum. Refusals
    // still running count as well, as the list counts them.
    std::lock_guard lock(m_csConnections);
    return m_nThreads >= m_nMaxConnections.load();
}

bool CSocketServer::TakeRefusalSlot() {
    std::lock_guard lock(m_csConnections);
    if (m_nRefusing >= SOCKET_SERVER_REFUSALS_AT_ONCE) return false;
    ++m_nRefusing;
    return true;
}

bool CSocketServer::StartConnection(platform::UniqueFd& hSocket, const sockaddr_in& peer, bool refuse) {
    try {
        auto start = std::make_unique<ConnectionStart>();
        start->hListenSocket = m_hSocket.get();
        start->peerAddress = peer;
        start->bRefuse = refuse;
        start->pServer = this;
        // Counted (under the lock, before the new thread can take it) so that nobody destroys the
        // server while the new thread has yet to add itself to the list.
        std::lock_guard lock(m_csConnections);
        const auto slot = m_Threads.emplace(m_Threads.end());
        // Handed over only now, through a plain pointer: a thread that cannot start would destroy a
        // start moved into it, and the socket goes back to the caller then.
        start->hSocket = std::move(hSocket);
        ConnectionStart* const handed = start.release();
        try {
            *slot = std::thread([this, handed] { RunConnection(std::unique_ptr<ConnectionStart>(handed)); });
        } catch (...) {
            start.reset(handed);
            hSocket = std::move(start->hSocket);
            m_Threads.erase(slot);
            throw;
        }
        ++m_nThreads;
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {}
    if (refuse) {
        std::lock_guard lock(m_csConnections);
        --m_nRefusing;
    }
    return false;
}

void CSocketServer::RunConnection(std::unique_ptr<ConnectionStart> start) {
    CSocketConnection* connection = nullptr;
    try {
        connection = CreateConnection();
    } catch (const std::bad_alloc&) {
        connection = nullptr;
    }
    if (connection) {
        connection->m_hSocket = start->hSocket.get();
        connection->m_hListenSocket = start->hListenSocket;
        connection->m_PeerAddress = start->peerAddress;
        connection->m_pServer = start->pServer;
    }
    // A connection that cannot be served (its object lacks a resource) is refused like one beyond
    // the maximum, when a refusal slot is free; otherwise it is closed.
    if (connection && !start->bRefuse && !connection->CanServe()) {
        if (TakeRefusalSlot()) {
            start->bRefuse = true;
        } else {
            DestroyConnection(connection);
            connection = nullptr;
        }
    }
    if (!connection) {
        platform::ShutdownAndClose(std::move(start->hSocket));
        ThreadEnded(start->bRefuse);
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    // Always true: the list grows without a limit of its own (the maximum is kept by the accept thread).
    (void)AddConnection(connection, self, start->hSocket.get());

    // A refusal is answered within its own short time, whatever the peer does.
    const int socketMs =
        start->bRefuse ? std::min(Timings().m_nClientSocketMs, Timings().m_nRefuseMs) : Timings().m_nClientSocketMs;
    // Without its time-outs a silent peer could hold this thread for ever: such a connection is closed
    // unserved.
    const bool timed = connection->SetReceiveTimeout(socketMs) && connection->SetSendTimeout(socketMs);
    // Every message goes out in one send of its own; none should wait for the peer's acknowledgement.
    // Should the option be refused, replies are only slower.
    (void)platform::SetNoDelay(start->hSocket.get());
    if (timed && start->bRefuse) {
        connection->OnRefuse();
    } else if (timed) {
        connection->OnConnect();
    }

    // The object and the socket go before the node: once the node is gone the server may be
    // destroyed, so removing it is the last thing this thread does with the server. The list-wide
    // operations let go of the object first.
    DetachConnection(self);
    DestroyConnection(connection);
    platform::ShutdownAndClose(std::move(start->hSocket));
    // Always true: a connection not in the list has nothing to remove.
    (void)RemoveConnection(self);
    ThreadEnded(start->bRefuse);
}

void CSocketServer::ThreadEnded(bool refusal) {
    std::lock_guard lock(m_csConnections);
    --m_nThreads;
    if (refusal) --m_nRefusing;
    m_EndedThreads.insert(std::this_thread::get_id());
    m_eventConnectionsChanged.Set();
}

// ---------------------------------------------------------------------------------------------------
// Free functions

int ConnectAndClose(int port, const std::string& dottedAddress) {
    if (!platform::OpenTcpSocket()) return 1;  // the probe closes at once
    platform::UniqueFd connected = platform::ConnectTcp(dottedAddress, port);
    if (!connected) return 2;
    platform::ShutdownAndClose(std::move(connected));
    return 0;
}

void TrimLineEnd(std::string& text) {
    const auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    if (text.size() >= 2 && isEnd(text[text.size() - 2])) {
        text.resize(text.size() - 2);
    } else if (!text.empty() && isEnd(text.back())) {
        text.pop_back();
    }
}

namespace {

// Start and length of the n-th token; false when there is none.
bool FindToken(const char* text, const char* delimiters, int n, std::size_t& begin, std::size_t& length) {
    if (!text || !delimiters || n < 0) return false;
    const std::string_view all(text);
    const std::string_view delims(delimiters);
    std::size_t at = 0;
    int index = 0;
    while (at < all.size()) {
        at = all.find_first_not_of(delims, at);
        if (at == std::string_view::npos) break;
        std::size_t end = all.find_first_of(delims, at);
        if (end == std::string_view::npos) end = all.size();
        if (index == n) {
            begin = at;
            length = end - at;
            return true;
        }
        ++index;
        at = end;
    }
    return false;
}

}  // namespace

int GetToken(const char* text, const char* delimiters, int n, char* buffer, std::size_t size) {
    std::size_t begin = 0;
    std::size_t length = 0;
    if (!FindToken(text, delimiters, n, begin, length) || !buffer || length >= size) return 1;
    std::memcpy(buffer, text + begin, length);
    buffer[length] = '\0';
    return 0;
}

int GetTokenNumber(const char* text, const char* delimiters, int n, long& number) {
    std::size_t begin = 0;
    std::size_t length = 0;
    if (!FindToken(text, delimiters, n, begin, length)) return 1;
    const std::string token(text + begin, length);
    number = std::strtol(token.c_str(), nullptr, 10);
    return 0;
}

int CountTokens(const char* text, const char* delimiters) {
    if (!text || !delimiters) return 0;
    const std::string_view all(text);
    const std::string_view delims(delimiters);
    int count = 0;
    std::size_t at = all.find_first_not_of(delims);
    while (at != std::string_view::npos) {
        ++count;
        at = all.find_first_of(delims, at);
        if (at == std::string_view::npos) break;
        at = all.find_first_not_of(delims, at);
    }
    return count;
}
