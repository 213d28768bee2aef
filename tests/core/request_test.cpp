/*
 * Pins what a new CRequest holds, how copies behave, which word belongs to a transaction code, and
 * how the dispatch time is printed, then checks the VOCABULARY_TEXTS table by position. The copy
 * test fills a request through one helper and reads it back through another, so original and
 * copies are measured against the same literals. The time test depends on the process time zone,
 * so it runs under a guard that sets TZ and puts it back. The tables of cases print their code or
 * index on failure to identify the row.
 */
#include "core/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/vocabulary.h"

TEST(Request, NewRequestHasTheInitialValues) {
    const CRequest r;
    EXPECT_EQ(r.m_nErrorCode, 1000);
    EXPECT_EQ(r.m_nTranCode, 0);
    EXPECT_EQ(r.m_strTranCodeName, "INVALID");
    EXPECT_EQ(r.m_nEnvelope, ENVELOPE_ERROR);
    EXPECT_EQ(r.m_nStatus, 0);
    EXPECT_EQ(r.m_nSequence, -1);
    EXPECT_EQ(r.m_nReversalAttempt, 0);
    EXPECT_EQ(r.m_chCardLetter, 'O');
    EXPECT_EQ(r.m_nHostOp, -1);
    EXPECT_EQ(r.m_timeDispatched, 0);

    // Pointers to members let one loop check all these strings. The list is kept by hand, so a
    // string member added to CRequest is checked only once it is entered here. m_strTranCodeName
    // is left to its own check above because it starts as "INVALID", not empty.
    const std::string CRequest::*texts[] = {
        &CRequest::m_strKeyBlob,          &CRequest::m_strTStream,       &CRequest::m_strUserTraceData,
        &CRequest::m_strRequest,          &CRequest::m_strResponse,      &CRequest::m_strErrorText,
        &CRequest::m_strAuthCode,         &CRequest::m_strRefNo,         &CRequest::m_strInvoiceNo,
        &CRequest::m_strClientName,       &CRequest::m_strAcctNo,        &CRequest::m_strExpDate,
        &CRequest::m_strTrack2,           &CRequest::m_strCardType,      &CRequest::m_strName,
        &CRequest::m_strCVVData,          &CRequest::m_strAuthorize,     &CRequest::m_strPurchase,
        &CRequest::m_strOperatorID,       &CRequest::m_strMemo,          &CRequest::m_strTerminalID,
        &CRequest::m_strShiftID,          &CRequest::m_strTerminalName,  &CRequest::m_strHostRequest,
        &CRequest::m_strHostReply,        &CRequest::m_strReplyAuthCode, &CRequest::m_strReplyRefNo,
        &CRequest::m_strHostError,        &CRequest::m_strReplyText,     &CRequest::m_strOrderId,
        &CRequest::m_strCVVResult,        &CRequest::m_strAVSResult,     &CRequest::m_strBalance,
        &CRequest::m_strAcqRefData,       &CRequest::m_strAdminText,     &CRequest::m_strRequestId,
        &CRequest::m_strReverseRequestId,
    };
    for (auto member : texts) EXPECT_EQ(r.*member, "");

    const bool CRequest::*flags[] = {
        &CRequest::m_bCardFlag,    &CRequest::m_bSwiped,   &CRequest::m_bOverride, &CRequest::m_bCVVPresent,
        &CRequest::m_bContactless, &CRequest::m_bApproved, &CRequest::m_bCaptured, &CRequest::m_bAdminSuccess,
    };
    for (auto member : flags) EXPECT_FALSE(r.*member);

    // Five items means the highest index is 4, the one the copy test fills.
    ASSERT_EQ(r.m_LineItems.size(), 5u);
    for (const auto& item : r.m_LineItems) {
        EXPECT_EQ(item.m_strItemCode, "");
        EXPECT_EQ(item.m_strQuantity, "");
        EXPECT_EQ(item.m_strUnitCost, "");
        EXPECT_EQ(item.m_strTotal, "");
    }
}

namespace {

// Each value set here differs from the initial one, for example sequence 42 against -1 and
// envelope ENVELOPE_OK against ENVELOPE_ERROR. A copy that skipped one of these members would
// therefore fail in ExpectSameAsAnswered.
CRequest AnsweredRequest() {
    CRequest r;
    r.m_nSequence = 42;
    r.m_strRequestId = "20240102030405000042";
    r.m_strHostRequest = "<request/>";
    r.m_strHostReply = "<reply/>";
    r.m_strResponse = "wire reply";
    r.m_strRequest = "TStream=Transaction";
    r.m_strClientName = "10.0.0.1:0007";
    r.m_strReverseRequestId = "20240102030405000041";
    r.m_nReversalAttempt = 2;
    r.m_bApproved = true;
    r.m_strBalance = "12.50";
    r.m_nStatus = REQ_DONE;
    r.m_nEnvelope = ENVELOPE_OK;
    r.m_nTranCode = TRAN_SALE;
    r.m_nHostOp = 3;
    r.m_timeDispatched = 1700000000;
    r.m_LineItems[4].m_strTotal = "999";
    return r;
}

// Must list the same members and literals as AnsweredRequest; a member added there goes unchecked
// until it is added here. Reading three of them through getters also ties GetResponse,
// GetRequestText and GetClientName to the members set directly.
void ExpectSameAsAnswered(const CRequest& r) {
    EXPECT_EQ(r.m_nSequence, 42);
    EXPECT_EQ(r.m_strRequestId, "20240102030405000042");
    EXPECT_EQ(r.m_strHostRequest, "<request/>");
    EXPECT_EQ(r.m_strHostReply, "<reply/>");
    EXPECT_EQ(r.GetResponse(), "wire reply");
    EXPECT_EQ(r.GetRequestText(), "TStream=Transaction");
    EXPECT_EQ(r.GetClientName(), "10.0.0.1:0007");
    EXPECT_EQ(r.m_strReverseRequestId, "20240102030405000041");
    EXPECT_EQ(r.m_nReversalAttempt, 2);
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strBalance, "12.50");
    EXPECT_EQ(r.m_nStatus, REQ_DONE);
    EXPECT_EQ(r.m_nEnvelope, ENVELOPE_OK);
    EXPECT_EQ(r.m_nTranCode, TRAN_SALE);
    EXPECT_EQ(r.m_nHostOp, 3);
    EXPECT_EQ(r.m_timeDispatched, 1700000000);
    EXPECT_EQ(r.m_LineItems[4].m_strTotal, "999");
}

}  // namespace

TEST(Request, CopiesCarryEverythingAndStayIndependent) {
    const CRequest original = AnsweredRequest();

    CRequest copy(original);
    ExpectSameAsAnswered(copy);
    // Changing the copy and then checking the original shows that neither the strings nor the line
    // items are shared between them.
    copy.m_nSequence = 7;
    copy.m_strResponse = "changed";
    copy.m_strHostReply.clear();
    copy.m_LineItems[4].m_strTotal = "1";
    ExpectSameAsAnswered(original);

    CRequest assigned;
    assigned = original;
    ExpectSameAsAnswered(assigned);
    assigned.m_strRequestId = "other";
    assigned.m_bApproved = false;
    ExpectSameAsAnswered(original);

    CRequest self = AnsweredRequest();
    // Assigning through a reference makes source and target the same object without writing self =
    // self, which some compilers warn about. An assignment that cleared the target before reading
    // the source would lose the texts here.
    CRequest& alias = self;
    self = alias;
    ExpectSameAsAnswered(self);
}

TEST(Request, TranCodeNames) {
    struct Case {
        std::int32_t code;
        std::string_view word;
    };
    // TRAN_SERVER_VERSION and TRAN_REVERSAL are defined codes that still give "INVALID". 59 and 71
    // lie just outside the values 60 and 70 pinned below for TRAN_ISSUE and TRAN_CASHOUT.
    const Case cases[] = {
        {TRAN_ISSUE, "Issue"},
        {TRAN_VOID_ISSUE, "VoidIssue"},
        {TRAN_SALE, "Sale"},
        {TRAN_RETURN, "Return"},
        {TRAN_RELOAD, "Reload"},
        {TRAN_VOID_SALE, "VoidSale"},
        {TRAN_VOID_RETURN, "VoidReturn"},
        {TRAN_VOID_RELOAD, "VoidReload"},
        {TRAN_BALANCE, "Balance"},
        {TRAN_NONSF_SALE, "NoNSFSale"},
        {TRAN_CASHOUT, "CashOut"},
        {TRAN_SERVER_VERSION, "INVALID"},
        {TRAN_REVERSAL, "INVALID"},
        {71, "INVALID"},
        {0, "INVALID"},
        {59, "INVALID"},
        {-1, "INVALID"},
    };
    for (const auto& c : cases) EXPECT_EQ(CRequest::GetTranCodeName(c.code), c.word) << c.code;

    EXPECT_EQ(TRAN_ISSUE, 60);
    EXPECT_EQ(TRAN_CASHOUT, 70);
    EXPECT_EQ(TRAN_SERVER_VERSION, 900);
    EXPECT_EQ(TRAN_REVERSAL, 50);
}

TEST(Request, StatusAndEnvelopeValues) {
    const std::int32_t statuses[] = {REQ_NEW,         REQ_IN_PROGRESS,    REQ_ABORTED, REQ_HOST_TIMEOUT,
                                     REQ_HOST_FAILED, REQ_INTERNAL_ERROR, REQ_DONE,    REQ_REPLY_RECEIVED};
    // The array order is the numeric order: REQ_NEW is 1 and REQ_REPLY_RECEIVED is 8. The status 0
    // of a new request is thus none of these.
    for (std::int32_t i = 0; i < 8; ++i) EXPECT_EQ(statuses[i], i + 1);
    EXPECT_EQ(ENVELOPE_OK, 0);
    EXPECT_EQ(ENVELOPE_ABORT, 1);
    EXPECT_EQ(ENVELOPE_ERROR, 2);
}

namespace {

// Runs a check with the local time zone set to UTC and restores the previous zone afterwards.
class CUtcZone {
public:
    CUtcZone() {
        // The text is copied because the pointer from getenv may no longer be valid after setenv.
        // An empty optional records that TZ was not set at all.
        if (const char* tz = std::getenv("TZ")) m_previous = tz;
        setenv("TZ", "UTC", 1);
        // The C library's local time conversion follows a changed TZ reliably only after tzset.
        tzset();
    }
    ~CUtcZone() {
        // A TZ that was unset has to be removed again, since an empty TZ is not the same as none.
        if (m_previous) setenv("TZ", m_previous->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // A copy would restore the zone a second time, possibly while another guard is active.
    CUtcZone(const CUtcZone&) = delete;
    CUtcZone& operator=(const CUtcZone&) = delete;

private:
    std::optional<std::string> m_previous;
};

}  // namespace

TEST(Request, DispatchTimeIsLocalHoursMinutesSeconds) {
    CUtcZone utc;
    CRequest r;
    // A request not yet dispatched has time 0, which prints as midnight in UTC.
    EXPECT_EQ(r.GetDispatchTimeText(), "00:00:00");
    // The three whole days drop out and 47049 seconds remain: 13 hours, 4 minutes and 9 seconds.
    r.m_timeDispatched = 86400 * 3 + 13 * 3600 + 4 * 60 + 9;
    EXPECT_EQ(r.GetDispatchTimeText(), "13:04:09");
}

TEST(Vocabulary, SetHasItsTextsInOrder) {
    // Stops the test on a wrong size, because the cases below index up to 160 without a check.
    ASSERT_EQ(VOCABULARY_TEXTS.size(), 161u);
    for (std::size_t i = 0; i < VOCABULARY_TEXTS.size(); ++i) EXPECT_FALSE(VOCABULARY_TEXTS[i].empty()) << i;

    struct Case {
        std::size_t index;
        std::string_view text;
    };
    // Positions matter as much as texts. ItemCode1 at 89 and ItemCode2 at 93 are four apart, so
    // five items fill 89 to 108, ending with ItemTotal5.
    const Case cases[] = {
        {0, "AMEX"},
        {2, "M/C"},
        {10, "DEBIT"},
        {15, "PrePaid"},
        {16, "DEBIT"},
        {17, "RETAIL"},
        {21, "BrackmooreTimeout"},
        {24, "MACFailure"},
        {25, "00000"},
        {26, "Transaction"},
        {28, "Korvane"},
        {29, "TStream"},
        {88, "FleetDervdKey"},
        {89, "ItemCode1"},
        {92, "ItemTotal1"},
        {93, "ItemCode2"},
        {108, "ItemTotal5"},
        {112, "RawReversalReason"},
        {113, "Administrative"},
        {119, "PrePaid"},
        {120, "Reader"},
        {122, "Contactless"},
        {123, "Savings"},
        {126, "Sale"},
        {137, "Override"},
        {141, "Balance"},
        {142, "CashOut"},
        {154, "ServerVersion"},
        {156, "DataTran"},
        {157, "NS1"},
        {160, "AN2"},
    };
    for (const auto& c : cases) EXPECT_EQ(VOCABULARY_TEXTS[c.index], c.text) << c.index;

    // Only "DEBIT" and "PrePaid" occur twice.
    std::set<std::string_view> seen;
    std::set<std::string_view> twice;
    for (auto text : VOCABULARY_TEXTS) {
        // insert reports false for a text already seen. A third occurrence would not change this
        // set, so the counts below pin exactly two.
        if (!seen.insert(text).second) twice.insert(text);
    }
    EXPECT_EQ(twice, (std::set<std::string_view>{"DEBIT", "PrePaid"}));
    EXPECT_EQ(std::count(VOCABULARY_TEXTS.begin(), VOCABULARY_TEXTS.end(), "DEBIT"), 2);
    EXPECT_EQ(std::count(VOCABULARY_TEXTS.begin(), VOCABULARY_TEXTS.end(), "PrePaid"), 2);

    // The keys 0 to 12 are thirteen, one more than NUM_PARMS.
    EXPECT_EQ(NUM_PARMS, 12);
    EXPECT_EQ(MAX_PARM, 12);
    EXPECT_EQ(FIRST_PARM, 0);
    EXPECT_EQ(LAST_PARM, 12);
}
