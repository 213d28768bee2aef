/*
 * Keeps each id in a list under one mutex from Register until Release or Clear, so the list's
 * length is the number of transactions still registered.
 */
#include "core/active_transactions.h"

#include "core/shutdown_event.h"

#include <algorithm>

CActiveTransactionList::CActiveTransactionList(platform::Event& shutdownEvent) : m_ShutdownEvent(shutdownEvent) {}

CActiveTransactionList::CActiveTransactionList() : CActiveTransactionList(g_ShutdownEvent) {}

std::uint32_t CActiveTransactionList::Register() {
    std::lock_guard lock(m_Lock);
    if (m_ShutdownEvent.IsSet()) return 0;
    // 0 means refused and is never given out: after 999999 the sum 1000000 exceeds the limit, so
    // numbering restarts at 1.
    m_nLastId = m_nLastId + 1 > TRANSACTION_ID_MAX ? 1 : m_nLastId + 1;
    m_listIds.push_back(m_nLastId);
    return m_nLastId;
}

bool CActiveTransactionList::Release(std::uint32_t id) {
    std::lock_guard lock(m_Lock);
    auto it = std::find(m_listIds.begin(), m_listIds.end(), id);
    // An id not in the list, for example after Clear, changes nothing.
    if (it == m_listIds.end()) return false;
    m_listIds.erase(it);
    return true;
}

std::int32_t CActiveTransactionList::GetCount() {
    std::lock_guard lock(m_Lock);
    return static_cast<std::int32_t>(m_listIds.size());
}

void CActiveTransactionList::Clear() {
    std::lock_guard lock(m_Lock);
    m_listIds.clear();
}
