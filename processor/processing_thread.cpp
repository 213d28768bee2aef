#include "processor/processing_thread.h"

#include "channel/sspi_provider.h"
#include "core/app_mode.h"
#include "core/error_codes.h"
#include "core/log_writer.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timed_message.h"
#include "core/timings.h"
#include "core/vocabulary.h"
#include "platform/notice_sink.h"
#include "platform/steady_clock.h"
#include "processor/host_http.h"
#include "processor/host_tls_channel.h"
#include "processor/reverse_worker.h"
#include "processor/worker_start.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

constexpr const char* kStartFailed = "The Korvane Processing thread could NOT be started.\r\nThis error is FATAL!";

void WriteBack(const CRequest& request) { g_RequestQueue.UpdateBySequence(request.m_nSequence, request); }

// The outcome of a transaction goes back into the queue for its client. When the queue no longer holds
// the request, its client is gone (its session ended, or the interfaces were restarted): nobody will
// deliver the reply, so an approval is reversed as undeliverable. A time-out has queued its reversal
// already, and a reversal's own retries belong to the reversal worker.
void WriteBackOutcome(CRequest& request) {
    if (g_RequestQueue.UpdateBySequence(request.m_nSequence, request)) return;
    if (request.m_nStatus != REQ_REPLY_RECEIVED || request.m_nTranCode == TRAN_REVERSAL) return;
    request.ParseHostReply();
    if (request.m_bApproved) CReverseWorker::QueueReversal(request, std::string(REVERSAL_REASON_UNDELIVERABLE));
}

void LogInterfaceFailure(const CRequest& request) {
    GetLog().Log("RESPONSE from BRACKMOORE INTERFACE ->[%s] for %s", LogSafeText(request.m_strHostError).c_str(),
                 request.GetClientName().c_str());
}

// Takes one of the TRANSACTION_THREADS_MAX places for a thread about to start; false when all are
// taken.
bool ReserveThread(STransactionPool& pool) {
    std::lock_guard lock(pool.m_lock);
    if (pool.m_nRunning >= TRANSACTION_THREADS_MAX) return false;
    ++pool.m_nRunning;
    return true;
}

// Gives a place back.
void ReleasePlace(STransactionPool& pool) {
    {
        std::lock_guard lock(pool.m_lock);
        --pool.m_nRunning;
    }
    pool.m_idle.notify_all();
}

// The end of a transaction thread: its place goes back, and the processing thread wakes to dispatch
// what waits for one.
void ThreadEnded(STransactionPool& pool) {
    ReleasePlace(pool);
    pool.m_eventThreadEnded.Set();
}

}  // namespace

bool ConnectToHost(CHostTlsChannel& channel, int port) {
    if (channel.Connect(g_PrimaryHostName, port)) return true;
    return channel.Connect(g_BackupHostName, port);
}

void TransactionThreadProc(TransactionThreadArgs args) {
    CRequest request = std::move(args.m_request);
    const std::uint32_t id = args.m_nTransactionId;
    const std::shared_ptr<STransactionPool> pool = std::move(args.m_pPool);
    bool cutByStop = false;
    {
        CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(),
                                pool->m_Link.m_strCaFile);
        if (!ConnectToHost(channel, pool->m_Link.m_nPort)) {
            request.m_nStatus = REQ_HOST_FAILED;
            request.m_strHostError = channel.GetLastErrorText();
            LogInterfaceFailure(request);
        } else if (!channel.BuildRequest(request)) {
            // Without its processor XML there is nothing to send: the server's own failure, not the
            // host's, and the client is told so. Nothing went out, so nothing is reversed.
            request.m_nStatus = REQ_INTERNAL_ERROR;
            request.m_nErrorCode = ERR_GENERAL_FAILURE;
        } else {
            platform::PostNotice(platform::WM_AUTH_REQUEST_SENT);
            // The host's reply budget starts once the request has gone out, however long the request
            // waited in the queue for a thread.
            if (channel.SendRequest()) {
                request.m_strHostReply = channel.GetReply().m_strBody;
                platform::PostNotice(platform::WM_AUTH_RESPONSE_RECEIVED);
                // The reply carries card data: it is never logged.
                GetLog().Log("RESPONSE from BRACKMOORE ->[%s] for %s", "{Truncated}", request.GetClientName().c_str());
                request.m_nStatus = REQ_REPLY_RECEIVED;
            } else if (channel.GetReply().m_bTimedOut && channel.GetReply().m_bCutByStop &&
                       request.m_nTranCode == TRAN_REVERSAL) {
                // The stop ended the wait for the answer to a reversal that went out: the host may have
                // applied it, so this is no failed attempt to be followed by the next. It stays in
                // progress, and the reversal worker reports it as not known to be sent or approved.
                cutByStop = true;
                LogInterfaceFailure(request);
            } else if (channel.GetReply().m_bTimedOut) {
                // The request went out and no reply came: the processor may have acted on it.
                request.m_nStatus = REQ_HOST_TIMEOUT;
                if (request.m_nTranCode != TRAN_BALANCE && request.m_nTranCode != TRAN_REVERSAL) {
                    CReverseWorker::QueueReversal(request, std::string(REVERSAL_REASON_TIMEOUT));
                }
                LogInterfaceFailure(request);
            } else {
                platform::PostNotice(platform::WM_AUTH_RESPONSE_RECEIVED);
                request.m_nStatus = REQ_HOST_FAILED;
                request.m_strHostError = channel.GetLastErrorText();
                LogInterfaceFailure(request);
            }
        }
        if (!cutByStop) WriteBackOutcome(request);
        pool->m_activeTransactions.Release(id);
        pool->m_eventReleased.Set();
    }  // the channel closes its connection here
    ThreadEnded(*pool);
}

CProcessingThread::CProcessingThread(SProcessorLink link)
    : m_pPool(std::make_shared<STransactionPool>(std::move(link))) {}

CProcessingThread::~CProcessingThread() {
    Stop();
    // Without a time limit the wait ends only when the last transaction thread has: always true.
    (void)WaitForTransactionThreads(platform::WAIT_INFINITE);
}

std::string CProcessingThread::GetLastErrorText() const {
    std::lock_guard lock(m_errorLock);
    return m_strLastError;
}

void CProcessingThread::SetLastErrorText(std::string text) {
    std::lock_guard lock(m_errorLock);
    m_strLastError = std::move(text);
}

bool CProcessingThread::Start() {
    // A second start without a stop first ends the running thread.
    if (m_pThread) Stop();
    // Without these events the thread could neither be told to stop nor be woken for new work.
    if (!m_eventFailed.IsValid() || !m_eventStarted.IsValid() || !m_eventStop.IsValid() ||
        !m_pPool->m_eventReleased.IsValid() || !m_pPool->m_eventThreadEnded.IsValid() || !g_ShutdownEvent.IsValid() ||
        !g_RequestQueue.AddedEvent().IsValid()) {
        ShowTimedMessage(kStartFailed, true, IsRunningAsService(), 0);
        return false;
    }
    // Every event starts reset; g_ShutdownEvent stays set from the last stop until here. Only a reset:
    // a Set just before it would not release a waiter, whose poll sees the descriptor readable only if
    // it happens to look between the two calls.
    m_eventFailed.Reset();
    m_eventStarted.Reset();
    m_eventStop.Reset();
    g_ShutdownEvent.Reset();
    switch (StartWorkerThread(
        m_pThread, [this] { Run(); }, m_eventFailed, m_eventStarted, m_eventStop)) {
        case WorkerStart::Started: return true;
        case WorkerStart::CouldNotCreate: ShowTimedMessage(kStartFailed, true, IsRunningAsService(), 0); return false;
        case WorkerStart::WaitFailed:
            // The thread has ended; what it left behind goes, and the start is reported as failed.
            Stop();
            ShowTimedMessage(kStartFailed, true, IsRunningAsService(), 0);
            return false;
        case WorkerStart::Ended: break;
    }
    Stop();
    return false;
}

bool CProcessingThread::Stop() {
    g_ShutdownEvent.Set();
    STransactionPool& pool = *m_pPool;
    const std::int64_t start = platform::SteadyMs();
    for (;;) {
        const std::int64_t left = Timings().m_nProcessingStopMs - (platform::SteadyMs() - start);
        if (pool.m_activeTransactions.GetCount() == 0 || left <= 0) break;
        const int step = static_cast<int>(std::min<std::int64_t>(Timings().m_nProcessingStopStepMs, left));
        // A release, or the step's time-out, ends the wait. A wait that fails returns at once; then
        // the step is slept, so that the loop never spins.
        if (platform::WaitAny({&pool.m_eventReleased}, step) == platform::WAIT_FAILED_RESULT) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
        }
    }
    if (pool.m_activeTransactions.GetCount() != 0) pool.m_activeTransactions.Clear();
    m_eventStop.Set();
    if (m_eventStarted.IsSet() && m_pThread) m_pThread->Join();
    m_pThread.reset();
    m_eventStarted.Reset();
    return true;
}

void CProcessingThread::Run() {
    SetLastErrorText({});
    const CParamMap params = g_SettingsStore.GetParams().CopyParams();
    if (params.GetValue(PARAM_DO_NOT_CONNECT_ON_STARTUP) != "Y") {
        const SProcessorLink& link = m_pPool->m_Link;
        CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), link.m_strCaFile);
        if (!channel.Connect(g_PrimaryHostName, link.m_nPort)) {
            std::string error = "Failed to Connect to Brackmoore!\n" + channel.GetLastErrorText();
            if (!channel.Connect(g_BackupHostName, link.m_nPort)) {
                error += "\n" + channel.GetLastErrorText();
                if (!GetAppMode().m_bStartedByVelmar) {
                    SetLastErrorText(error);
                    m_eventFailed.Set();
                    return;
                }
                // Under the launcher the server runs on and reports the failure in its log only.
                GetLog().Log("%s", error.c_str());
            }
        }
        channel.Disconnect();
    }
    m_eventStarted.Set();

    CRequestList snapshot;
    for (;;) {
        // Aborts and dispatch work on new requests only.
        g_RequestQueue.CopyNewTo(snapshot);
        ProcessAborts(snapshot);
        DispatchNewRequests(snapshot);
        // Between passes this thread is idle anyway: once the transactions have stopped for a while it
        // hands the memory they freed back to the system.
        (void)m_idleTrim.Observe(RunningTransactionThreads(), platform::IdleMemoryTrim::Clock::now());
        // A new request and the end of a transaction thread (a place for a waiting request) start the
        // next pass at once.
        const int woken = platform::WaitAny({&m_eventStop, &g_RequestQueue.AddedEvent(), &m_pPool->m_eventThreadEnded},
                                            Timings().m_nProcessingPassMs);
        if (woken == 0) break;
        if (woken == platform::WAIT_FAILED_RESULT) {
            // The events were valid at the start, so only the system's wait itself failed: pause for the
            // pass interval rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(Timings().m_nProcessingPassMs));
        }
    }
    snapshot.clear();
}

void CProcessingThread::ProcessAborts(CRequestList& snapshot) {
    for (auto abortIt = snapshot.begin(); abortIt != snapshot.end(); ++abortIt) {
        CRequest& abort = *abortIt;
        if (abort.m_nEnvelope != ENVELOPE_ABORT || abort.m_nStatus != REQ_NEW) continue;
        // Only what the client queued before its abort is cancelled: the snapshot is in queue order,
        // and a request sent after the abort is a new transaction of its own.
        for (auto it = snapshot.begin(); it != abortIt; ++it) {
            CRequest& request = *it;
            if (request.m_nEnvelope == ENVELOPE_ABORT || request.m_nTranCode == TRAN_REVERSAL ||
                request.m_nStatus != REQ_NEW || request.GetClientName() != abort.GetClientName()) {
                continue;
            }
            request.m_nStatus = REQ_ABORTED;
            WriteBack(request);
        }
        abort.m_nStatus = REQ_DONE;
        WriteBack(abort);
    }
}

void CProcessingThread::DispatchNewRequests(CRequestList& snapshot) {
    STransactionPool& pool = *m_pPool;
    for (CRequest& request : snapshot) {
        if (request.m_nStatus != REQ_NEW || request.m_nEnvelope != ENVELOPE_OK) continue;
        // Every place is taken: this request and the ones after it stay new, in queue order, until a
        // transaction thread ends and wakes the next pass.
        if (!ReserveThread(pool)) break;
        if (!request.BuildHostRequest()) {
            // A tran code without a processor request: nothing could be sent for it, and a thread would
            // only connect to the host to fail.
            ReleasePlace(pool);
            request.m_nStatus = REQ_INTERNAL_ERROR;
            request.m_nErrorCode = ERR_GENERAL_FAILURE;
            WriteBack(request);
            continue;
        }
        const std::uint32_t id = pool.m_activeTransactions.Register();
        if (id == 0) {
            ReleasePlace(pool);
            request.m_nStatus = REQ_INTERNAL_ERROR;
            request.m_nErrorCode = ERR_SHUTTING_DOWN;
            WriteBack(request);
            continue;
        }
        request.m_nStatus = REQ_IN_PROGRESS;
        request.m_timeDispatched = std::time(nullptr);
        WriteBack(request);

        // The thread owns its arguments: the body holds them until it hands them over, and a thread
        // that does not start drops them with the body.
        if (!StartTransactionThread([args = TransactionThreadArgs{request, id, m_pPool}]() mutable {
                TransactionThreadProc(std::move(args));
            })) {
            ReleasePlace(pool);
            pool.m_activeTransactions.Release(id);
            request.m_nStatus = REQ_INTERNAL_ERROR;
            request.m_nErrorCode = ERR_THREAD_FAILED;
            WriteBack(request);
        }
    }
}

bool CProcessingThread::StartTransactionThread(std::function<void()> body) {
    // Nobody waits for a transaction thread or holds it back (its end is counted in the pool): the set
    // runs the body on a thread that is free, or on a new one.
    return m_transactionThreads.Run(std::move(body));
}

int CProcessingThread::RunningTransactionThreads() {
    std::lock_guard lock(m_pPool->m_lock);
    return m_pPool->m_nRunning;
}

bool CProcessingThread::WaitForTransactionThreads(int timeoutMs) {
    STransactionPool& pool = *m_pPool;
    std::unique_lock lock(pool.m_lock);
    const auto idle = [&] { return pool.m_nRunning == 0; };
    if (timeoutMs < 0) {
        pool.m_idle.wait(lock, idle);
        return true;
    }
    return pool.m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}
