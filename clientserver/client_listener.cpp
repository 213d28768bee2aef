#include "clientserver/client_listener.h"

#include "clientserver/client_connection.h"

#include <algorithm>
#include <new>

CClientListener::CClientListener() { SetMaxConnections(CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS); }

CClientListener::~CClientListener() {
    m_bGoingOffline = true;
    Stop();
    // Each connection ends within a bounded time once the flag is set: a receive cycle, a login wait
    // that looks at the flag every cycle, a send bounded by the send time-out, a single-lane hold.
    WaitForConnections();
}

int CClientListener::Start(int port) {
    const int created = Listen(port, std::max(CLIENT_LISTENER_BACKLOG, GetMaxConnections()));
    if (created != 0) return created;
    return StartAcceptThread() == 0 ? 0 : 1;
}

CSocketConnection* CClientListener::CreateConnection() { return new (std::nothrow) CClientConnection(); }

void CClientListener::DestroyConnection(CSocketConnection* pConnection) { delete pConnection; }
