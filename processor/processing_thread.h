#pragma once
// The processing thread watches g_RequestQueue: it cancels the new requests of a client that sent an
// abort request and hands every other new request to a transaction thread of its own, which makes one
// exchange with the processor's host (primary, then backup) and writes the outcome back into the queue.
// A pass over the queue runs at least every 50 ms and at once when a request is added.
//
// At most TRANSACTION_THREADS_MAX transactions run at once, each alone on a transaction thread; the end
// of each wakes the processing thread, which then dispatches what waits. The threads are a reusable set
// (CTransactionThreads): a thread whose transaction has ended takes the next one.
//
// Transaction threads share with the processing thread only the queue and a pool block (the list of
// running transaction ids and a count of running threads) that every thread keeps alive; a
// transaction that outlives a stop writes into live objects, and the destructor waits until the last
// one has ended (every wait of a transaction ends at once while g_ShutdownEvent is set).

#include "core/active_transactions.h"
#include "core/request_queue.h"
#include "platform/event.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "processor/host_http.h"
#include "processor/transaction_threads.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class CHostTlsChannel;

// Merchant parameter 7 "DO NOT CONNECT TO HOST ON STARTUP".
inline constexpr std::uint32_t PARAM_DO_NOT_CONNECT_ON_STARTUP = 7;

// The most transaction threads that run at once. Each holds a thread and a connection to the host
// (one descriptor) for up to a connect, a handshake and the host's reply budget; without a bound a
// stalling host and a lane that sends request after request would use up the process's threads and
// descriptors. 256 serves 200 lanes with one transaction each and room to spare for reversals and
// bursts; requests beyond it stay new in the queue and are dispatched, in queue order, as threads end.
inline constexpr int TRANSACTION_THREADS_MAX = 256;

struct STransactionPool {
    explicit STransactionPool(SProcessorLink link) : m_Link(std::move(link)) {}

    // The port and CA file of every transaction's connection; never changed.
    const SProcessorLink m_Link;
    // Ids of the transactions still running; no id while g_ShutdownEvent is set.
    CActiveTransactionList m_activeTransactions;
    // Set whenever a transaction releases its id (a stop waits on it).
    platform::Event m_eventReleased{platform::Event::ResetMode::Auto};
    // Set whenever a transaction thread has ended (the processing thread waits on it).
    platform::Event m_eventThreadEnded{platform::Event::ResetMode::Auto};
    // Guards m_nRunning; m_idle is notified when it falls.
    std::mutex m_lock;
    std::condition_variable m_idle;
    // Transaction threads started (or about to be) and not yet ended; at most TRANSACTION_THREADS_MAX.
    int m_nRunning = 0;
};

// What one transaction thread is given, by value: its own copy of the request, the id it registered
// under and the pool it reports to. The thread owns it; nothing else refers to it.
struct TransactionThreadArgs {
    CRequest m_request;
    std::uint32_t m_nTransactionId = 0;
    std::shared_ptr<STransactionPool> m_pPool;
};

// Connects the channel to g_PrimaryHostName, else to g_BackupHostName, on the port.
[[nodiscard]] bool ConnectToHost(CHostTlsChannel& channel, int port);
// One transaction: the exchange with the host and its outcome written back into g_RequestQueue. A
// request without its processor XML is not sent: it ends REQ_INTERNAL_ERROR with ERR_GENERAL_FAILURE.
// A reversal that went out and whose wait for the answer the stop cut short has no outcome: it stays
// REQ_IN_PROGRESS.
void TransactionThreadProc(TransactionThreadArgs args);

class CProcessingThread {
public:
    // The link reaches the processor's hosts: the start-up test and every transaction use it.
    explicit CProcessingThread(SProcessorLink link);
    // Stops the thread and waits for every transaction thread to end. A class that overrides
    // StartTransactionThread calls Stop in its own destructor.
    virtual ~CProcessingThread();
    CProcessingThread(const CProcessingThread&) = delete;
    CProcessingThread& operator=(const CProcessingThread&) = delete;

    // Starts the thread (after the connection test to the host, unless merchant parameter 7 is "Y")
    // and returns true once it polls the queue; false when it could not start.
    [[nodiscard]] bool Start();
    // Sets g_ShutdownEvent, waits up to 20 s for running transactions, and ends the thread; true.
    bool Stop();
    // Why the start-up connection test failed; empty otherwise.
    std::string GetLastErrorText() const;

    void Run();
    void ProcessAborts(CRequestList& snapshot);
    void DispatchNewRequests(CRequestList& snapshot);

    std::int32_t GetActiveTransactionCount() { return m_pPool->m_activeTransactions.GetCount(); }
    // True between a successful Start and the next Stop.
    bool IsRunning() const { return m_eventStarted.IsSet(); }
    // Waits until every transaction thread started so far has ended (negative: no limit); false on
    // time-out.
    [[nodiscard]] bool WaitForTransactionThreads(int timeoutMs);

protected:
    // Runs the body on a transaction thread of the set; false when the system gives no thread.
    [[nodiscard]] virtual bool StartTransactionThread(std::function<void()> body);

private:
    void SetLastErrorText(std::string text);
    // Transaction threads started and not yet ended.
    int RunningTransactionThreads();

    mutable std::mutex m_errorLock;
    std::string m_strLastError;
    platform::Event m_eventStarted{platform::Event::ResetMode::Manual};
    platform::Event m_eventFailed{platform::Event::ResetMode::Auto};
    platform::Event m_eventStop{platform::Event::ResetMode::Auto};
    std::unique_ptr<platform::Thread> m_pThread;
    std::shared_ptr<STransactionPool> m_pPool;
    // Used by the processing thread alone (in Run).
    platform::IdleMemoryTrim m_idleTrim;
    // Declared last, so destroyed first, after the destructor's wait: it ends its waiting threads and
    // waits until each has ended.
    CTransactionThreads m_transactionThreads{TRANSACTION_THREADS_MAX};
};
