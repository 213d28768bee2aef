#pragma once
// The client server of the system: a socket server on TCP port 9100 that makes a CClientConnection
// (login handshake, then session) for every accepted point-of-sale client.

#include "clientserver/socket_server.h"

inline constexpr int CLIENT_LISTENER_PORT = 9100;
inline constexpr int CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS = 200;
// The listen backlog: every lane may connect at the same moment (as after a restart of the server).
// Linux completes a connection beyond a full accept queue on the client's side and then lets it wait,
// unaccepted, until the client gives up, so the queue holds the lane maximum at least.
inline constexpr int CLIENT_LISTENER_BACKLOG = CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS;

class CClientListener : public CSocketServer {
public:
    // Allows CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS at a time; the owner may set another maximum.
    CClientListener();
    // Sets going off line (every connection announces it to its client and ends), stops accepting
    // and returns only when the last connection thread has ended.
    ~CClientListener() override;

    // 0 when listening on the port (every local address, a backlog of CLIENT_LISTENER_BACKLOG or the
    // maximum when that is higher) with the accept thread running; otherwise
    // the first failing step's code: 2 to 4 of Create, or 1 when the accept thread cannot start.
    // Tests pass another port; 0 takes any free one (GetPort).
    int Start(int port = CLIENT_LISTENER_PORT);

    CSocketConnection* CreateConnection() override;
    void DestroyConnection(CSocketConnection* pConnection) override;
};
