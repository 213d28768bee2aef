#include "processor/reverse_worker.h"

#include "core/app_mode.h"
#include "core/error_codes.h"
#include "core/log_writer.h"
#include "core/timed_message.h"
#include "core/vocabulary.h"
#include "processor/host_reply.h"
#include "processor/worker_start.h"

#include <algorithm>
#include <cstdio>

CRequestQueue g_ReversalQueue;

namespace {

// Set whenever a reversal is queued, so the worker's next pass starts at once.
platform::Event& ReversalQueued() {
    static platform::Event event(platform::Event::ResetMode::Auto);
    return event;
}

constexpr const char* kStartFailed = "The ReverseWorker thread could NOT be started.\r\nThis error is FATAL!";

std::string LastFour(const std::string& text) { return text.size() <= 4 ? text : text.substr(text.size() - 4); }

// The lines from which a merchant settles by hand what the processor may still hold: each names the
// attempt, the card by its last four digits only, and the amount in cents.

// The attempt never went out.
void LogNotSent(const CRequest& reversal) {
    GetLog().Log(
        "Reversal (Attempt# %d) NOT sent before the interfaces stopped for this Transaction "
        "Acct:XXX...%s PurchAmt:%s",
        reversal.m_nReversalAttempt, LastFour(reversal.m_strAcctNo).c_str(), reversal.m_strPurchase.c_str());
}

// The attempt was handed to the processor interface and its outcome was not read: it may have gone out
// and the host may still act on it.
void LogNotKnown(const CRequest& reversal) {
    GetLog().Log(
        "Reversal (Attempt# %d) NOT known to be sent or approved before the interfaces stopped for this "
        "Transaction Acct:XXX...%s PurchAmt:%s",
        reversal.m_nReversalAttempt, LastFour(reversal.m_strAcctNo).c_str(), reversal.m_strPurchase.c_str());
}

// The reversal has ended without the processor's approval; no further attempt follows.
void LogNotApproved(const CRequest& reversal, const char* how, const std::string& code, const std::string& text) {
    GetLog().Log(
        "Reversal (Attempt# %d) NOT approved, %s for this Transaction Acct:XXX...%s PurchAmt:%s -- "
        "answer: %s %s",
        reversal.m_nReversalAttempt, how, LastFour(reversal.m_strAcctNo).c_str(), reversal.m_strPurchase.c_str(),
        code.c_str(), LogSafeText(text).c_str());
}

// After the last attempt failed; the error reply has been built, so the code and its text are set.
void LogGivenUp(const CRequest& reversal) {
    char code[16];
    std::snprintf(code, sizeof code, "%06d", static_cast<int>(reversal.m_nErrorCode));
    LogNotApproved(reversal, "given up", code, reversal.m_strErrorText);
}

// After a reply that is no approval has been parsed: the host's status and its reason.
void LogDeclined(const CRequest& reversal) {
    const std::string status = StripXmlUnsafe(GetElementStatus(reversal.m_strHostReply, "timeoutReversal"));
    LogNotApproved(reversal, "declined", status.empty() ? "(no status)" : status, reversal.m_strReplyText);
}

}  // namespace

void CReverseWorker::QueueReversal(CRequest request, const std::string& reason) {
    CRequest& r = request;
    r.m_bApproved = false;
    r.m_bCaptured = false;
    r.m_bAdminSuccess = false;
    r.m_strHostRequest.clear();
    r.m_strHostReply.clear();
    r.m_strReplyAuthCode.clear();
    r.m_strReplyRefNo.clear();
    r.m_strHostError.clear();
    r.m_strReplyText.clear();
    r.m_strOrderId.clear();
    r.m_strCVVResult.clear();
    r.m_strAVSResult.clear();
    r.m_strBalance.clear();
    r.m_strAcqRefData.clear();
    r.m_strAdminText.clear();
    // Every attempt names the transaction being reversed.
    if (r.m_nTranCode != TRAN_REVERSAL) r.m_strReverseRequestId = r.m_strRequestId;
    r.m_nTranCode = TRAN_REVERSAL;
    r.m_strTranCodeName = "Reversal";
    r.m_nStatus = REQ_NEW;
    r.m_nEnvelope = ENVELOPE_OK;
    r.m_nReversalAttempt += 1;
    GetLog().Log("Adding Reversal (Attempt# %d) for this Transaction Acct:XXX...%s PurchAmt:%s -- because %s",
                 r.m_nReversalAttempt, LastFour(r.m_strAcctNo).c_str(), r.m_strPurchase.c_str(), reason.c_str());
    g_ReversalQueue.Add(r);
    ReversalQueued().Set();
}

bool CReverseWorker::OwesReversals() {
    if (g_ReversalQueue.GetCount() != 0) return true;
    // Submitted reversals stay on g_RequestQueue until the worker has read their outcome and purged them.
    CRequestList queued;
    g_RequestQueue.CopyAllTo(queued);
    return std::any_of(queued.begin(), queued.end(),
                       [](const CRequest& request) { return request.m_nTranCode == TRAN_REVERSAL; });
}

void CReverseWorker::LogReversalsLeft() {
    if (m_pThread) return;
    // The processing thread stops after the worker, so outcomes may have come in since the worker's
    // last pass: they are read as that pass would have read them (a failed attempt queues the next
    // one, which then waits for the next start).
    CheckReversalResults();
    PurgeFinishedReversals();
    if (!m_arrSequences.empty()) {
        g_RequestQueue.CopyBySequences(m_arrSequences, m_listRequests);
        for (const CRequest& reversal : m_listRequests) {
            if (reversal.m_nStatus == REQ_NEW) {
                LogNotSent(reversal);
            } else if (reversal.m_nStatus != REQ_DONE) {
                // In flight, sent and cut short by the stop of the processing thread, or an outcome
                // written by a transaction thread that outlived the stop after the reading above.
                LogNotKnown(reversal);
            }
        }
    }
    CRequestList waiting;
    g_ReversalQueue.CopyAllTo(waiting);
    for (const CRequest& reversal : waiting) LogNotSent(reversal);
}

bool CReverseWorker::Start() {
    m_eventFailed.Reset();
    m_eventStarted.Reset();
    m_eventStop.Reset();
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

bool CReverseWorker::Stop() {
    m_eventStop.Set();
    if (m_eventStarted.IsSet() && m_pThread) m_pThread->Join();
    m_pThread.reset();
    m_eventStarted.Reset();
    return true;
}

void CReverseWorker::Run() {
    m_eventStarted.Set();
    for (;;) {
        SubmitReversals();
        CheckReversalResults();
        PurgeFinishedReversals();
        if (platform::WaitAny({&m_eventStop, &ReversalQueued()}, REVERSAL_PASS_MS) == 0) return;
    }
}

void CReverseWorker::SubmitReversals() {
    CRequestList waiting;
    g_ReversalQueue.CopyAllTo(waiting);
    for (CRequest& reversal : waiting) {
        // Added before it leaves the waiting queue, so that a stop looking for work still owed
        // always finds the reversal in one queue or the other.
        const std::int32_t waitingSequence = reversal.m_nSequence;
        g_RequestQueue.Add(reversal);
        g_ReversalQueue.RemoveBySequence(waitingSequence);
        m_arrSequences.push_back(reversal.m_nSequence);
        m_mapSubmitted[reversal.m_nSequence] = reversal;
    }
}

void CReverseWorker::Finish(CRequest& reversal) {
    reversal.m_nStatus = REQ_DONE;
    g_RequestQueue.UpdateBySequence(reversal.m_nSequence, reversal);
}

void CReverseWorker::CheckReversalResults() {
    if (m_arrSequences.empty()) return;
    g_RequestQueue.CopyBySequences(m_arrSequences, m_listRequests);
    for (CRequest& reversal : m_listRequests) {
        switch (reversal.m_nStatus) {
            case REQ_HOST_TIMEOUT:
            case REQ_HOST_FAILED:
            case REQ_INTERNAL_ERROR: {
                const bool retried = reversal.m_nReversalAttempt < REVERSAL_MAX_ATTEMPTS;
                if (retried) QueueReversal(reversal, std::string(REVERSAL_REASON_PREVIOUS_FAILED));
                if (reversal.m_nStatus == REQ_HOST_TIMEOUT) reversal.m_nErrorCode = ERR_HOST_TIMEOUT;
                if (reversal.m_nStatus == REQ_HOST_FAILED) reversal.m_nErrorCode = ERR_HOST_FAILED;
                reversal.m_nEnvelope = ENVELOPE_ERROR;
                const std::string reply = reversal.BuildErrorResponse();
                GetLog().Log("%s", reply.c_str());
                if (!retried) LogGivenUp(reversal);
                Finish(reversal);
                break;
            }
            case REQ_REPLY_RECEIVED:
                // A declined reversal is done: it is not tried again.
                reversal.ParseHostReply();
                if (!reversal.m_bApproved) LogDeclined(reversal);
                Finish(reversal);
                break;
            default: break;
        }
    }
    // A submitted reversal that the queue no longer holds was swept away by a restart of the
    // interfaces before its outcome was read: it counts as not sent and is tried again.
    if (m_listRequests.size() == m_arrSequences.size()) return;
    std::vector<std::int32_t> vanished;
    for (std::int32_t sequence : m_arrSequences) {
        const bool present = std::any_of(m_listRequests.begin(), m_listRequests.end(),
                                         [&](const CRequest& r) { return r.m_nSequence == sequence; });
        if (!present) vanished.push_back(sequence);
    }
    for (std::int32_t sequence : vanished) {
        CRequest reversal = m_mapSubmitted[sequence];
        const bool retried = reversal.m_nReversalAttempt < REVERSAL_MAX_ATTEMPTS;
        if (retried) QueueReversal(reversal, std::string(REVERSAL_REASON_PREVIOUS_FAILED));
        reversal.m_nErrorCode = ERR_SHUTTING_DOWN;
        reversal.m_nEnvelope = ENVELOPE_ERROR;
        GetLog().Log("%s", reversal.BuildErrorResponse().c_str());
        if (!retried) LogGivenUp(reversal);
        m_arrSequences.erase(std::find(m_arrSequences.begin(), m_arrSequences.end(), sequence));
        m_mapSubmitted.erase(sequence);
    }
}

void CReverseWorker::PurgeFinishedReversals() {
    if (m_arrSequences.empty()) return;
    g_RequestQueue.CopyBySequences(m_arrSequences, m_listRequests);
    for (const CRequest& reversal : m_listRequests) {
        if (reversal.m_nStatus != REQ_DONE) continue;
        g_RequestQueue.RemoveBySequence(reversal.m_nSequence);
        auto it = std::find(m_arrSequences.begin(), m_arrSequences.end(), reversal.m_nSequence);
        if (it != m_arrSequences.end()) m_arrSequences.erase(it);
        m_mapSubmitted.erase(reversal.m_nSequence);
    }
}
