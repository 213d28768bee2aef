#pragma once
// The in-memory list of request copies through which the threads hand transactions to each other.
// Every operation copies requests by value under the queue's own lock; nobody holds a pointer into
// the queue. A request is found again by its sequence number, which Add gives it together with the
// processor requestId.

#include "core/request.h"
#include "platform/event.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

inline constexpr std::uint32_t REQUEST_SEQUENCE_MAX = 999999;
// Milliseconds the single-lane hold waits after the last Add; a new queue reads at least this.
inline constexpr std::uint32_t REQUEST_QUEUE_IDLE_START_MS = 30000;

using CRequestList = std::list<CRequest>;

class CRequestQueue {
public:
    // The tick source is the system's millisecond tick (32 bits, wrapping); tests may pass their own.
    explicit CRequestQueue(std::function<std::uint32_t()> tickSource = {});
    virtual ~CRequestQueue() = default;
    CRequestQueue(const CRequestQueue&) = delete;
    CRequestQueue& operator=(const CRequestQueue&) = delete;

    // Gives the request the next sequence number and its requestId, then queues a copy of it.
    void Add(CRequest& request);
    void CopyAllTo(CRequestList& requests);
    // Copies of the new requests (REQ_NEW) only, in queue order: what the dispatching thread works on,
    // without copying every request that waits for its host or its client.
    void CopyNewTo(CRequestList& requests);
    // Read without the lock: a value one off while another thread adds or removes is acceptable.
    std::int32_t GetCount() const { return m_nCount.load(std::memory_order_relaxed); }
    // Copies of the requests with these numbers, in queue order.
    void CopyBySequences(const std::vector<std::int32_t>& sequences, CRequestList& requests);
    bool RemoveBySequence(std::int32_t sequence);
    // Removes the request with this number and hands over what it held at that moment; false when the
    // queue holds no such request.
    bool TakeBySequence(std::int32_t sequence, CRequest& request);
    // Writes the copy back. When its status is an outcome (IsOutcomeStatus), the event watching the
    // copy's client label is set, so that the client's connection delivers the reply at once.
    bool UpdateBySequence(std::int32_t sequence, const CRequest& request);
    bool FindBySequence(std::int32_t sequence, CRequest& request);
    bool PopFront(CRequest& request);
    std::uint32_t GetMsSinceLastAdd();
    void RemoveAll();
    // Set by every Add (automatic reset), so that the one thread that dispatches new requests wakes at
    // once instead of at its next pass.
    platform::Event& AddedEvent() { return m_eventAdded; }

    // The event is set whenever UpdateBySequence writes an outcome for a request of this client label.
    // One event per label; a second watch of the same label replaces the first. The event must stay
    // alive until UnwatchOutcomes. A waiter consumes the signal before it copies its requests, so an
    // outcome written after the copy sets the event again and is never missed.
    void WatchOutcomes(const std::string& clientName, platform::Event* event);
    // Ends the watch of this label by this event (nothing when another event watches it now).
    void UnwatchOutcomes(const std::string& clientName, const platform::Event* event);

    // The statuses in which the processor interface has finished with a request and its client
    // connection answers it.
    static bool IsOutcomeStatus(std::int32_t status);

    // Milliseconds from one 32-bit tick to a later one, across a wrap of the counter.
    static std::uint32_t TicksBetween(std::uint32_t last, std::uint32_t now);

protected:
    // The last sequence number given; 0 at construction.
    std::uint32_t m_nSequence = 0;

private:
    std::uint32_t Tick() const;
    bool IsQueued(std::uint32_t sequence) const;
    CRequestList::iterator FindLocked(std::int32_t sequence);

    // Guards m_listRequests, m_nSequence and m_dwLastAddTick. Held only to find, link, unlink and swap
    // requests (and for the copies that readers ask for); events are set after it is let go.
    std::mutex m_Lock;
    CRequestList m_listRequests;
    std::atomic<std::int32_t> m_nCount{0};
    std::uint32_t m_dwLastAddTick = 0;
    std::function<std::uint32_t()> m_TickSource;
    platform::Event m_eventAdded{platform::Event::ResetMode::Auto};
    // Guards m_mapWatchers; taken alone, never together with m_Lock.
    std::mutex m_WatchLock;
    std::map<std::string, platform::Event*, std::less<>> m_mapWatchers;
};

// The hand-over point between client connections, the processing thread and the reversal worker.
extern CRequestQueue g_RequestQueue;
