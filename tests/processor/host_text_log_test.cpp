// A host's reason text in the daily log: the error headers of a failed exchange are logged with the
// transaction's failure and with a reversal given up after it, and no byte of them begins a line of the
// log or stands in it raw.

#include "core/vocabulary.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"
#include "tests/processor/processor_support.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

using hostsim::ConnectionPlan;
using namespace std::chrono_literals;

class HostTextLogTest : public ProcessorTest {};

// Waits until the queued request has its host failure.
bool WaitForHostFailure(std::int32_t sequence, CRequest& out) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (g_RequestQueue.FindBySequence(sequence, out) && out.m_nStatus == REQ_HOST_FAILED) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

}  // namespace

TEST_F(HostTextLogTest, AHostsReasonTextIsLoggedWithItsControlBytesShown) {
    struct Case {
        std::string reason;  // as the host sends it in its Error-Reason header
        std::string logged;  // as the failure's log line shows the host's error text
    };
    // Line ends end the header: what follows them is another header line, which the server ignores.
    const Case cases[] = {
        {"Bad\tReason", "17-Bad<HT>Reason"},
        {"Bad\x1B[2J\x07\x7F", "17-Bad<ESC>[2J<BEL><DEL>"},
        {"Bad\r\n----------\r\n[10:59:59]Reversal (Attempt# 3) NOT approved, given up", "17-Bad"},
        {"Plain reason", "17-Plain reason"},
    };
    StartSim();
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    int lane = 0;
    for (const Case& c : cases) {
        ConnectionPlan failing;
        failing.httpStatus = 412;
        failing.errorCode = "17";
        failing.errorReason = c.reason;
        m_sim->SetDefaultPlan(failing);
        CRequest request;
        request.m_nEnvelope = ENVELOPE_OK;
        request.m_nStatus = REQ_NEW;
        request.m_nTranCode = TRAN_SALE;
        request.m_strTranCodeName = CRequest::GetTranCodeName(TRAN_SALE);
        request.m_strClientName = "LANE" + std::to_string(++lane);
        request.m_strAcctNo = "6011000000000012";
        request.m_strAuthorize = "500";
        request.m_strPurchase = "500";
        g_RequestQueue.Add(request);
        CRequest done;
        ASSERT_TRUE(WaitForHostFailure(request.m_nSequence, done)) << c.logged;
        const std::string log = LogText();
        EXPECT_NE(log.find("RESPONSE from BRACKMOORE INTERFACE ->[" + c.logged + "] for " + request.m_strClientName),
                  std::string::npos)
            << c.logged << "\n"
            << log;
    }
    ASSERT_TRUE(thread.WaitForTransactionThreads(2000));
    const std::string log = LogText();
    EXPECT_EQ(log.find("\n[10:59:59]"), std::string::npos);
    for (const char ch : log) {
        const auto u = static_cast<unsigned char>(ch);
        EXPECT_FALSE((u < 0x20 && ch != '\r' && ch != '\n') || u == 0x7F) << "raw control byte " << int{u};
    }
}

TEST_F(HostTextLogTest, AReversalGivenUpAfterHostFailuresShowsTheHostsControlBytes) {
    StartSim();
    ConnectionPlan failing;
    failing.httpStatus = 412;
    failing.errorCode = "17";
    failing.errorReason = "Bad\tReason\x1B";
    m_sim->SetDefaultPlan(failing);
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    CReverseWorker worker;
    ASSERT_TRUE(worker.Start());
    CRequest sale;
    sale.m_nTranCode = TRAN_SALE;
    sale.m_strTranCodeName = "Sale";
    sale.m_nEnvelope = ENVELOPE_OK;
    sale.m_strTStream = "Transaction";
    sale.m_strClientName = "LANE1";
    sale.m_strAcctNo = "6000123456781234";
    sale.m_strPurchase = "1000";
    sale.m_strAuthorize = "1000";
    sale.m_strRequestId = "20261219031500000042";
    CReverseWorker::QueueReversal(sale, "UndeliverableToClient");
    const std::string givenUp =
        "Reversal (Attempt# 3) NOT approved, given up for this Transaction Acct:XXX...1234 PurchAmt:1000 -- answer: "
        "004003 17-Bad<HT>Reason<ESC>";
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (LogText().find("given up") == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    (void)worker.Stop();
    ASSERT_TRUE(thread.WaitForTransactionThreads(2000));
    const std::string log = LogText();
    EXPECT_NE(log.find(givenUp), std::string::npos) << log;
    // The logged error replies are indented by TABs; no other TAB is left.
    for (std::size_t at = log.find('\t'); at != std::string::npos; at = log.find('\t', at + 1)) {
        EXPECT_TRUE(at > 0 && (log[at - 1] == '\n' || log[at - 1] == '\t')) << "a raw TAB at " << at;
    }
}
