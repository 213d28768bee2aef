// Control of running connections from other threads: cancelling a connection's blocking call, and
// cooperative suspension, one connection at a time or every listed connection of a server.

#include "clientserver/socket_server.h"

#include "platform/socket.h"

#include <mutex>

// ---------------------------------------------------------------------------------------------------
// CSocketConnection

int CSocketConnection::CancelBlockingCall() {
    m_bCancelled = true;
    // A suspended connection wakes and fails its operation; it is never suspended again.
    m_nSuspension.store(RELEASED);
    m_nSuspension.notify_all();
    // The shut-down socket wakes a receive or send blocked on it; it stays open for its owner to
    // close. A socket that is already shut down (its peer reset it) has nothing left to wake.
    if (m_hSocket != platform::INVALID_SOCKET_FD) (void)platform::ShutdownBoth(m_hSocket);
    return 0;
}

void CSocketConnection::Suspend() {
    std::uint32_t running = RUNNING;
    // A cancelled connection stays released.
    (void)m_nSuspension.compare_exchange_strong(running, SUSPENDED);
}

void CSocketConnection::Resume() {
    std::uint32_t suspended = SUSPENDED;
    if (m_nSuspension.compare_exchange_strong(suspended, RUNNING)) m_nSuspension.notify_all();
}

bool CSocketConnection::PassSuspension() {
    // The connection thread waits here holding no lock of its own or of its server.
    while (m_nSuspension.load() == SUSPENDED) m_nSuspension.wait(SUSPENDED);
    return !m_bCancelled;
}

// ---------------------------------------------------------------------------------------------------
// CSocketServer

int CSocketServer::SuspendAllConnections() {
    std::lock_guard lock(m_csConnections);
    for (const ConnectionNode& node : m_Connections) {
        if (node.pConnection) node.pConnection->Suspend();
    }
    return static_cast<int>(m_Connections.size());
}

int CSocketServer::ResumeAllConnections() {
    std::lock_guard lock(m_csConnections);
    for (const ConnectionNode& node : m_Connections) {
        if (node.pConnection) node.pConnection->Resume();
    }
    return static_cast<int>(m_Connections.size());
}

int CSocketServer::CancelAllConnections() {
    std::lock_guard lock(m_csConnections);
    for (const ConnectionNode& node : m_Connections) {
        if (node.pConnection) node.pConnection->CancelBlockingCall();
    }
    const int former = m_nConnections.exchange(0);
    m_Connections.clear();
    // The threads still run and are counted in m_nThreads: the server is not destroyed under them.
    m_eventConnectionsChanged.Set();
    return former;
}

int CSocketServer::CountConnections() {
    std::lock_guard lock(m_csConnections);
    return static_cast<int>(m_Connections.size());
}

void CSocketServer::DetachConnection(std::thread::id threadId) {
    std::lock_guard lock(m_csConnections);
    for (ConnectionNode& node : m_Connections) {
        if (node.threadId == threadId) {
            node.pConnection = nullptr;
            return;
        }
    }
}
