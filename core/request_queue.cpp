#include "core/request_queue.h"

#include "core/text_fields.h"
#include "platform/steady_clock.h"

#include <algorithm>
#include <ctime>

CRequestQueue g_RequestQueue;

namespace {

std::string RequestIdTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return stamp;
}

}  // namespace

CRequestQueue::CRequestQueue(std::function<std::uint32_t()> tickSource) : m_TickSource(std::move(tickSource)) {
    const std::uint32_t now = Tick();
    m_dwLastAddTick = now > REQUEST_QUEUE_IDLE_START_MS ? now - REQUEST_QUEUE_IDLE_START_MS : 0;
}

std::uint32_t CRequestQueue::Tick() const {
    if (m_TickSource) return m_TickSource();
    return static_cast<std::uint32_t>(platform::SteadyMs());
}

std::uint32_t CRequestQueue::TicksBetween(std::uint32_t last, std::uint32_t now) {
    if (now >= last) return now - last;
    return now - last - 1;  // modulo 2^32
}

bool CRequestQueue::IsQueued(std::uint32_t sequence) const {
    return std::any_of(m_listRequests.begin(), m_listRequests.end(),
                       [&](const CRequest& r) { return r.m_nSequence == static_cast<std::int32_t>(sequence); });
}

void CRequestQueue::Add(CRequest& request) {
    // The copy and the clock's text are made before the lock is taken: every client connection, the
    // processing thread and every transaction thread wait for it.
    CRequestList node;
    node.push_back(request);
    const std::string stamp = RequestIdTime();
    {
        std::lock_guard lock(m_Lock);
        m_dwLastAddTick = Tick();
        // A number that comes round again while its request is still queued is skipped: two queued
        // requests with one number would hand one client's result to another.
        for (std::uint32_t tries = 0; tries < REQUEST_SEQUENCE_MAX; ++tries) {
            m_nSequence = m_nSequence + 1 > REQUEST_SEQUENCE_MAX ? 1 : m_nSequence + 1;
            if (!IsQueued(m_nSequence)) break;
        }
        request.m_nSequence = static_cast<std::int32_t>(m_nSequence);
        request.m_strRequestId = stamp + FormatZeroPadded(request.m_nSequence, 6);
        node.front().m_nSequence = request.m_nSequence;
        node.front().m_strRequestId = request.m_strRequestId;
        m_listRequests.splice(m_listRequests.end(), node);
        m_nCount.fetch_add(1, std::memory_order_relaxed);
    }
    // Set after the lock is let go: the processing thread it wakes takes the lock at once.
    m_eventAdded.Set();
}

void CRequestQueue::CopyAllTo(CRequestList& requests) {
    std::lock_guard lock(m_Lock);
    requests = m_listRequests;
}

void CRequestQueue::CopyNewTo(CRequestList& requests) {
    requests.clear();
    std::lock_guard lock(m_Lock);
    for (const CRequest& queued : m_listRequests) {
        if (queued.m_nStatus == REQ_NEW) requests.push_back(queued);
    }
}

void CRequestQueue::CopyBySequences(const std::vector<std::int32_t>& sequences, CRequestList& requests) {
    std::lock_guard lock(m_Lock);
    requests.clear();
    if (sequences.empty()) return;
    for (const CRequest& queued : m_listRequests) {
        for (std::int32_t sequence : sequences) {
            if (queued.m_nSequence != sequence) continue;
            requests.push_back(queued);
            if (requests.size() == sequences.size()) return;
        }
    }
}

CRequestList::iterator CRequestQueue::FindLocked(std::int32_t sequence) {
    return std::find_if(m_listRequests.begin(), m_listRequests.end(),
                        [&](const CRequest& r) { return r.m_nSequence == sequence; });
}

bool CRequestQueue::RemoveBySequence(std::int32_t sequence) {
    std::lock_guard lock(m_Lock);
    auto it = FindLocked(sequence);
    if (it == m_listRequests.end()) return false;
    m_listRequests.erase(it);
    m_nCount.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool CRequestQueue::TakeBySequence(std::int32_t sequence, CRequest& request) {
    std::lock_guard lock(m_Lock);
    auto it = FindLocked(sequence);
    if (it == m_listRequests.end()) return false;
    request = std::move(*it);
    m_listRequests.erase(it);
    m_nCount.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool CRequestQueue::UpdateBySequence(std::int32_t sequence, const CRequest& request) {
    // The copy is made, and the value it replaces is freed, outside the queue's lock.
    CRequest copy = request;
    {
        std::lock_guard lock(m_Lock);
        auto it = FindLocked(sequence);
        if (it == m_listRequests.end()) return false;
        std::swap(*it, copy);
    }
    if (IsOutcomeStatus(request.m_nStatus)) {
        // Set after the queue's lock is let go: the connection it wakes copies its requests at once and
        // would otherwise wait for this thread, which the wake-up itself may have put off the CPU. Set
        // under the watchers' lock, so a watcher that unwatches and destroys its event is never set
        // after. A waiter that copies between the write and the Set sees the outcome then and is only
        // woken once more.
        std::lock_guard watchLock(m_WatchLock);
        auto watcher = m_mapWatchers.find(request.m_strClientName);
        if (watcher != m_mapWatchers.end()) watcher->second->Set();
    }
    return true;
}

bool CRequestQueue::FindBySequence(std::int32_t sequence, CRequest& request) {
    std::lock_guard lock(m_Lock);
    auto it = FindLocked(sequence);
    if (it == m_listRequests.end()) return false;
    request = *it;
    return true;
}

bool CRequestQueue::PopFront(CRequest& request) {
    std::lock_guard lock(m_Lock);
    if (m_listRequests.empty()) return false;
    request = m_listRequests.front();
    m_listRequests.pop_front();
    m_nCount.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

std::uint32_t CRequestQueue::GetMsSinceLastAdd() {
    std::lock_guard lock(m_Lock);
    return TicksBetween(m_dwLastAddTick, Tick());
}

void CRequestQueue::RemoveAll() {
    std::lock_guard lock(m_Lock);
    m_listRequests.clear();
    m_nCount.store(0, std::memory_order_relaxed);
}

bool CRequestQueue::IsOutcomeStatus(std::int32_t status) {
    switch (status) {
        case REQ_ABORTED:
        case REQ_HOST_TIMEOUT:
        case REQ_HOST_FAILED:
        case REQ_INTERNAL_ERROR:
        case REQ_REPLY_RECEIVED: return true;
        default: return false;
    }
}

void CRequestQueue::WatchOutcomes(const std::string& clientName, platform::Event* event) {
    std::lock_guard lock(m_WatchLock);
    m_mapWatchers[clientName] = event;
}

void CRequestQueue::UnwatchOutcomes(const std::string& clientName, const platform::Event* event) {
    std::lock_guard lock(m_WatchLock);
    auto watcher = m_mapWatchers.find(clientName);
    if (watcher != m_mapWatchers.end() && watcher->second == event) m_mapWatchers.erase(watcher);
}
