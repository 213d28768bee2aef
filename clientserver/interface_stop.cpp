#include "clientserver/interface_stop.h"

#include "core/timings.h"
#include "core/vocabulary.h"
#include "platform/steady_clock.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// How often the stop looks again at what is still owed.
constexpr int kOwedStepMs = 10;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsClientTransaction(const CRequest& request) {
    return request.m_nTranCode != TRAN_REVERSAL && request.m_nEnvelope == ENVELOPE_OK;
}

bool IsAwaitingOutcome(const CRequest& request) {
    return request.m_nStatus == REQ_NEW || request.m_nStatus == REQ_IN_PROGRESS;
}

// The client transactions queued now that have no outcome yet.
std::vector<std::int32_t> TransactionsAwaitingOutcome() {
    CRequestList queued;
    g_RequestQueue.CopyAllTo(queued);
    std::vector<std::int32_t> sequences;
    for (const CRequest& request : queued) {
        if (IsClientTransaction(request) && IsAwaitingOutcome(request)) sequences.push_back(request.m_nSequence);
    }
    return sequences;
}

void WaitForOutcomes(std::vector<std::int32_t> sequences, std::int64_t deadline) {
    CRequestList copies;
    while (!sequences.empty() && platform::SteadyMs() < deadline) {
        Pause(kOwedStepMs);
        g_RequestQueue.CopyBySequences(sequences, copies);
        sequences.clear();
        for (const CRequest& request : copies) {
            if (IsAwaitingOutcome(request)) sequences.push_back(request.m_nSequence);
        }
    }
}

bool OwesProcessorWork(CProcessingThread& processing) {
    return processing.GetActiveTransactionCount() != 0 || CReverseWorker::OwesReversals();
}

void WaitForProcessorWork(CProcessingThread& processing, std::int64_t deadline) {
    while (OwesProcessorWork(processing) && platform::SteadyMs() < deadline) Pause(kOwedStepMs);
}

// Waits until every connection has ended, then a quiet time more; a stuck peer cannot hold the stop
// longer than the limit.
void EndConnections(CClientListener& listener) {
    const STimings& timings = Timings();
    listener.m_bGoingOffline = true;
    const std::int64_t giveUp = platform::SteadyMs() + timings.m_nConnectionsEndMs;
    std::int64_t quietSince = -1;
    while (platform::SteadyMs() < giveUp) {
        if (listener.GetConnectionCount() > 0) {
            quietSince = -1;
        } else if (quietSince < 0) {
            quietSince = platform::SteadyMs();
        } else if (platform::SteadyMs() - quietSince >= timings.m_nConnectionsQuietMs) {
            break;
        }
        Pause(std::min(timings.m_nConnectionsStepMs, timings.m_nConnectionsQuietMs));
    }
}

}  // namespace

void StopInterfacesInOrder(std::unique_ptr<CClientListener>& listener, CReverseWorker& worker,
                           CProcessingThread& processing, const std::function<void(StopStep)>& onStep) {
    const auto step = [&onStep](StopStep s) {
        if (onStep) onStep(s);
    };
    const int owedMs = Timings().m_nProcessingStopMs;
    const bool processorRuns = processing.IsRunning() && worker.IsRunning();

    step(StopStep::StoppingAccept);
    if (listener && listener->Stop() == 1) step(StopStep::AcceptStopFailed);
    if (processorRuns) WaitForOutcomes(TransactionsAwaitingOutcome(), platform::SteadyMs() + owedMs);

    step(StopStep::StoppingClients);
    if (listener) {
        EndConnections(*listener);
        listener.reset();
    }
    if (processorRuns) WaitForProcessorWork(processing, platform::SteadyMs() + owedMs);

    step(StopStep::StoppingReversals);
    worker.Stop();
    step(StopStep::StoppingProcessor);
    processing.Stop();
    // What could not go out, or went out without its outcome known, stays owed for the next start of
    // the interfaces; the log keeps a record of each, for the case that the process ends first.
    worker.LogReversalsLeft();
}
