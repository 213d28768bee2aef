#pragma once
// Stopping the interfaces without losing what the server owes: a reply to every request a client is
// waiting for, and every reversal of an approval that did not reach its client.
//
// The processor interface is stopped last, so that it can still finish what the client server hands
// it: new connections stop first; the requests already queued get their outcomes (bounded by the
// processing thread's stop time); the clients are told that the server goes off line and their
// connections end (each delivers what has its outcome first; an approval that arrives after its client
// left is reversed); the reversals still owed go out (same bound); then the reversal worker and the
// processing thread stop.

#include "clientserver/client_listener.h"

#include <functional>
#include <memory>

class CProcessingThread;
class CReverseWorker;

enum class StopStep {
    StoppingAccept,    // no more new connections
    AcceptStopFailed,  // the accept thread did not end in time
    StoppingClients,   // going off line; waiting for the connections to end
    StoppingReversals,
    StoppingProcessor,
};

// Every piece may already be stopped (a null listener: no client server). The listener is destroyed.
void StopInterfacesInOrder(std::unique_ptr<CClientListener>& listener, CReverseWorker& worker,
                           CProcessingThread& processing, const std::function<void(StopStep)>& onStep);
