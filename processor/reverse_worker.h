#pragma once
// Timeout reversals: when the processor may have approved a transaction whose outcome never reached
// the client, the processor is asked to undo it, at most three times. Reversals wait in
// g_ReversalQueue; the worker thread moves them onto g_RequestQueue, where the processing thread
// sends them like any other request, reads their outcome back and retries a failed one.

#include "core/request_queue.h"
#include "platform/event.h"
#include "platform/thread.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr std::int32_t REVERSAL_MAX_ATTEMPTS = 3;
// The longest pause between two passes of the worker.
inline constexpr int REVERSAL_PASS_MS = 150;

class CReverseWorker {
public:
    CReverseWorker() = default;
    // The owner stops the worker first.
    virtual ~CReverseWorker() = default;
    CReverseWorker(const CReverseWorker&) = delete;
    CReverseWorker& operator=(const CReverseWorker&) = delete;

    // Asks for a timeout reversal of the request, from any thread.
    static void QueueReversal(CRequest request, const std::string& reason);
    // True while a reversal waits in g_ReversalQueue or is on g_RequestQueue without its outcome read.
    static bool OwesReversals();
    // Once the worker thread has stopped (nothing otherwise): reads the outcomes that arrived after the
    // worker's last pass, then writes one log line for each reversal still owed: waiting in
    // g_ReversalQueue or submitted and not dispatched (not sent), or dispatched without its outcome
    // read (not known to be sent or approved). They stay owed for the next start.
    void LogReversalsLeft();

    [[nodiscard]] bool Start();
    bool Stop();
    // True between a successful Start and the next Stop.
    bool IsRunning() const { return m_eventStarted.IsSet(); }

    void Run();
    void SubmitReversals();
    void CheckReversalResults();
    void PurgeFinishedReversals();

private:
    void Finish(CRequest& reversal);

    platform::Event m_eventStarted{platform::Event::ResetMode::Manual};
    platform::Event m_eventFailed{platform::Event::ResetMode::Auto};
    platform::Event m_eventStop{platform::Event::ResetMode::Auto};
    std::unique_ptr<platform::Thread> m_pThread;
    // The three members below belong to the worker thread while it runs; LogReversalsLeft uses them
    // only while no worker thread exists. No lock.
    CRequestList m_listRequests;
    std::vector<std::int32_t> m_arrSequences;
    // What each submitted reversal looked like when it went onto g_RequestQueue, so that one the
    // queue no longer holds (emptied by a restart of the interfaces) is retried, not forgotten.
    std::map<std::int32_t, CRequest> m_mapSubmitted;
};

// Reversals waiting to be moved onto g_RequestQueue.
extern CRequestQueue g_ReversalQueue;
