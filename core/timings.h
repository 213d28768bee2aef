#pragma once
// Every time-out and pause of the system in one record. The product always runs with the defaults;
// tests shorten them through SetTimings so that a 30-second login wait takes a fraction of a second.

#include <cstdint>

struct STimings {
    // Client login: the whole wait for the login message, and one receive cycle.
    int m_nLoginMs = 30000;
    int m_nReceiveCycleMs = 1000;
    // Client session: idle allowance, the delivery time after the client left, and its step.
    int m_nIdleMs = 3600 * 1000;
    int m_nDrainMs = 300 * 1000;
    int m_nDrainStepMs = 100;
    // Single-lane hold: distance from the last queued request, and the length of each wait.
    int m_nSingleLaneHoldMs = 30000;
    int m_nSingleLaneStepMs = 250;
    // Socket send and receive time-outs of a client connection.
    int m_nClientSocketMs = 30000;
    // A full single-lane listener compares once more after this pause (or as soon as a connection
    // leaves within it).
    int m_nSingleLaneAcceptRetryMs = 1000;
    // A connection beyond the maximum is answered within this time: its login wait and its socket
    // time-outs, so that a peer that stays silent cannot hold a refusal for the whole login time.
    int m_nRefuseMs = 5000;
    // Stopping the accept thread.
    int m_nAcceptStopMs = 5000;
    // Processor host: connecting, each read of the TLS handshake, the whole wait for the HTTP reply,
    // and sending a request (a send that makes no progress for this long fails).
    int m_nHostConnectMs = 10000;
    int m_nHostHandshakeReadMs = 10000;
    // The whole TLS handshake (or renegotiation) of a channel, with the processor or the deployment
    // service, however the peer spreads its bytes.
    int m_nHandshakeTotalMs = 35000;
    int m_nHostReplyMs = 35000;
    int m_nHostSendMs = 10000;
    // Processing thread: the longest pause between two passes over the queue, and how long a stop
    // waits for running transactions, looking again after each step.
    int m_nProcessingPassMs = 50;
    int m_nProcessingStopMs = 20000;
    int m_nProcessingStopStepMs = 500;
    // Stopping the client server: how long the stop waits for the client connections to end, the
    // quiet time after the last one ended, and the step of that wait.
    int m_nConnectionsEndMs = 60000;
    int m_nConnectionsQuietMs = 5000;
    int m_nConnectionsStepMs = 500;
    // Deployment service: the download's connect to each host, the connect of CKrdsClient::Connect,
    // and the wait for each of the service's messages.
    int m_nServiceConnectMs = 10000;
    int m_nServiceClientConnectMs = 20000;
    int m_nServiceReplyMs = 20000;
};

const STimings& Timings();
void SetTimings(const STimings& timings);
