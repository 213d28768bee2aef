#pragma once
// The ids of the running transaction threads, so that a stop can wait for them; while the shutdown
// event is set no id is handed out and no new transaction starts.

#include "platform/event.h"

#include <cstdint>
#include <list>
#include <mutex>

inline constexpr std::uint32_t TRANSACTION_ID_MAX = 999999;

class CActiveTransactionList {
public:
    // The shutdown event is g_ShutdownEvent in the server; tests pass their own.
    explicit CActiveTransactionList(platform::Event& shutdownEvent);
    CActiveTransactionList();
    virtual ~CActiveTransactionList() = default;
    CActiveTransactionList(const CActiveTransactionList&) = delete;
    CActiveTransactionList& operator=(const CActiveTransactionList&) = delete;

    // The next id (1 to 999999, then 1 again), or 0 while the server is going down.
    std::uint32_t Register();
    bool Release(std::uint32_t id);
    std::int32_t GetCount();
    // Forgets every id; the numbering goes on where it stood.
    void Clear();

private:
    platform::Event& m_ShutdownEvent;
    std::mutex m_Lock;
    std::uint32_t m_nLastId = 0;
    std::list<std::uint32_t> m_listIds;
};
