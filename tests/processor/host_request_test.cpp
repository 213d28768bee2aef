#include "processor/host_request.h"
#include "core/request.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

class HostRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_ProcessorXmlNamespace = "http://ns.example/sva";
        CMerchantParams params = DefaultParams();
        // Entries 1 to 4 end up as domain, profileId, password and sellerProfileId. The values all
        // differ, so two swapped parameters show up in the head. The default set has to contain
        // these keys, since the result of Find is used directly.
        params.Entries().Find(1)->SetValue("dom1");
        params.Entries().Find(2)->SetValue("prof2");
        params.Entries().Find(3)->SetValue("pw3");
        params.Entries().Find(4)->SetValue("seller4");
        // A fatal failure in SetUp keeps the test body from running, so no test compares against
        // parameters that were not installed.
        ASSERT_TRUE(UseParamsInGlobalStore(params));
    }

    // Neither the swiped nor the contactless flag is set, so the card goes out as MANUAL with the
    // account number. The reference number matters just for the voids, which send it as orderId.
    static CRequest Keyed(std::int32_t tranCode) {
        CRequest r;
        r.m_nTranCode = tranCode;
        r.m_strRequestId = "20261219031500000042";
        r.m_strAcctNo = "6000123456789012";
        r.m_strAuthorize = "1250";
        r.m_strRefNo = "ORD-77";
        return r;
    }

    // The order date is the local time of building; the goldens carry a fixed one.
    static std::string WithFixedDate(std::string text) {
        // The pattern asks for the full shape of date and time. A date written in another format
        // is not replaced and so still fails the comparison.
        return std::regex_replace(text,
                                  std::regex("orderDate=\"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\""),
                                  "orderDate=\"DATE\"");
    }
};

// Each attribute stands on its own line ended by CR LF, and the last one also closes the start
// tag.
const char* const kHead =
    "<request\r\n"
    "xmlns=\"http://ns.example/sva\"\r\n"
    "terminalId=\"1\"\r\n"
    "requestId=\"20261219031500000042\"\r\n"
    "posVersion=\"2.3\"\r\n"
    "domain=\"dom1\"\r\n"
    "profileId=\"prof2\"\r\n"
    "password=\"pw3\"\r\n"
    "sellerProfileId=\"seller4\">\r\n";

// The id of 1 is what svaRef="1" in the operation elements points to. A cash-out sends this
// element without promo, so its row spells the element out.
const char* const kManualCard =
    "<svaRef\r\n"
    "acquired=\"MANUAL\"\r\n"
    "val=\"6000123456789012\"\r\n"
    "id=\"1\"\r\n"
    "promo=\"true\"/>\r\n";

}  // namespace

TEST_F(HostRequestTest, EveryOperationKindByteForByte) {
    const std::string orderHead = "<newOrder>\r\n<order\r\norderDate=\"DATE\">\r\n";
    // This piece ends with "/>" and so closes whichever element was opened before it. TRAN_ISSUE
    // uses it twice, once for activate and once for cashPayment.
    const std::string amount = "amount=\"1250\"\r\ncurrency=\"USD\"/>\r\n";
    const std::string orderTail = "</order>\r\n</newOrder>\r\n";
    struct Case {
        std::int32_t tranCode;
        std::int32_t hostOp;
        std::string body;
    };
    // Different tran codes may share one text: a return and a reload both add value, and the four
    // voids send just the order id, with neither amount nor card.
    const Case cases[] = {
        {TRAN_ISSUE, HOSTOP_ACTIVATE,
         orderHead + "<activate\r\nsvaRef=\"1\"\r\n" + amount + "<cashPayment\r\n" + amount + orderTail + kManualCard},
        {TRAN_RETURN, HOSTOP_ADD_VALUE, orderHead + "<addValue\r\nsvaRef=\"1\"\r\n" + amount + orderTail + kManualCard},
        {TRAN_RELOAD, HOSTOP_ADD_VALUE, orderHead + "<addValue\r\nsvaRef=\"1\"\r\n" + amount + orderTail + kManualCard},
        {TRAN_SALE, HOSTOP_PAYMENT,
         orderHead + "<storedValuePayment\r\nsvaRef=\"1\"\r\n" + amount + orderTail + kManualCard},
        {TRAN_NONSF_SALE, HOSTOP_PAYMENT_ACCEPT_NSF,
         orderHead +
             "<storedValuePayment\r\nsvaRef=\"1\"\r\namount=\"1250\"\r\nacceptNsf=\"true\"\r\ncurrency=\"USD\"/>\r\n" +
             orderTail + kManualCard},
        {TRAN_BALANCE, HOSTOP_BALANCE_INQUIRY, std::string("<balanceInquiry\r\nsvaRef=\"1\"/>\r\n") + kManualCard},
        {TRAN_CASHOUT, HOSTOP_CLOSE,
         "<close svaRef=\"1\"/>\r\n<svaRef\r\nacquired=\"MANUAL\"\r\nval=\"6000123456789012\"\r\nid=\"1\"/>\r\n"},
        {TRAN_VOID_ISSUE, HOSTOP_VOID_ORDER, "<voidOrderById\r\norderId=\"ORD-77\"/>\r\n"},
        {TRAN_VOID_SALE, HOSTOP_VOID_ORDER, "<voidOrderById\r\norderId=\"ORD-77\"/>\r\n"},
        {TRAN_VOID_RETURN, HOSTOP_VOID_ORDER, "<voidOrderById\r\norderId=\"ORD-77\"/>\r\n"},
        {TRAN_VOID_RELOAD, HOSTOP_VOID_ORDER, "<voidOrderById\r\norderId=\"ORD-77\"/>\r\n"},
    };
    for (const auto& c : cases) {
        CRequest r = Keyed(c.tranCode);
        ASSERT_TRUE(r.BuildHostRequest()) << c.tranCode;
        EXPECT_EQ(r.m_nHostOp, c.hostOp) << c.tranCode;
        EXPECT_EQ(WithFixedDate(r.m_strHostRequest), kHead + c.body + "</request>\r\n") << c.tranCode;
        const std::string first = r.m_strHostRequest;
        EXPECT_TRUE(r.BuildHostRequest()) << c.tranCode;
        // The date is replaced on both sides because the clock may move on to the next second
        // between the two builds.
        EXPECT_EQ(WithFixedDate(r.m_strHostRequest), WithFixedDate(first)) << "building twice gives the same text";
    }
}

TEST_F(HostRequestTest, SwipedAndContactlessCardsSendTrack2) {
    CRequest swiped = Keyed(TRAN_SALE);
    swiped.m_bSwiped = true;
    swiped.m_strTrack2 = "6000123456789012=2512101";
    ASSERT_TRUE(swiped.BuildHostRequest());
    // The track begins with the account number, so the search includes the line ends to prove that
    // the whole track was sent.
    EXPECT_NE(swiped.m_strHostRequest.find("acquired=\"SWIPE\"\r\nval=\"6000123456789012=2512101\"\r\n"),
              std::string::npos);

    // The card source decides which field is read, not which field is filled: a contactless
    // request without a track sends an empty val although it has an account number.
    CRequest contactless = Keyed(TRAN_BALANCE);
    contactless.m_bContactless = true;  // keyed with AcctNo, no Track2
    ASSERT_TRUE(contactless.BuildHostRequest());
    EXPECT_NE(contactless.m_strHostRequest.find("acquired=\"SWIPE\"\r\nval=\"\"\r\n"), std::string::npos);
}

TEST_F(HostRequestTest, ReversalNamesTheOriginalTransactionUnderItsOwnRequestId) {
    CRequest reversal = Keyed(TRAN_REVERSAL);
    reversal.m_strReverseRequestId = "20261219031500000042";
    std::string bodies[3];
    // Each attempt carries a new request id in the head, while the body keeps naming the
    // transaction to be reversed.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        reversal.m_nReversalAttempt = attempt;
        reversal.m_strRequestId = "2026121903160000010" + std::to_string(attempt);
        ASSERT_TRUE(reversal.BuildHostRequest());
        EXPECT_EQ(reversal.m_nHostOp, HOSTOP_TIMEOUT_REVERSAL);
        const std::string& text = reversal.m_strHostRequest;
        EXPECT_NE(text.find("requestId=\"" + reversal.m_strRequestId + "\"\r\n"), std::string::npos);
        // The head has a requestId attribute as well, so the text is cut at the body before it is
        // compared. The check for npos comes first because substr would throw on it.
        const std::size_t body = text.find("<timeoutReversal");
        ASSERT_NE(body, std::string::npos);
        bodies[attempt - 1] = text.substr(body);
        EXPECT_EQ(bodies[attempt - 1], "<timeoutReversal\r\nrequestId=\"20261219031500000042\"/>\r\n</request>\r\n");
    }
}

TEST_F(HostRequestTest, ValuesAreEscapedAndMissingParametersGiveEmptyAttributes) {
    CRequest r = Keyed(TRAN_VOID_SALE);
    // The value holds all five characters that XML escapes: both quotes, both angle brackets and
    // the ampersand.
    r.m_strRefNo = "a\"b<c>&d'e";
    ASSERT_TRUE(r.BuildHostRequest());
    EXPECT_NE(r.m_strHostRequest.find("orderId=\"a&quot;b&lt;c&gt;&amp;d&apos;e\"/>\r\n"), std::string::npos);

    // The same request is built again after the store has changed, so this also shows that the
    // parameters are read at each build. Absent entries give empty attributes and the build still
    // succeeds.
    CMerchantParams empty;  // no entries at all
    ASSERT_TRUE(UseParamsInGlobalStore(empty));
    ASSERT_TRUE(r.BuildHostRequest());
    EXPECT_NE(r.m_strHostRequest.find("domain=\"\"\r\nprofileId=\"\"\r\npassword=\"\"\r\nsellerProfileId=\"\">\r\n"),
              std::string::npos);
}

TEST_F(HostRequestTest, TheCardValueIsEscapedKeyedAndSwiped) {
    struct Case {
        const char* name;
        std::int32_t tranCode;
        bool swiped;
    };
    const Case cases[] = {
        {"KeyedSale", TRAN_SALE, false},
        {"SwipedSale", TRAN_SALE, true},
        {"KeyedCashOut", TRAN_CASHOUT, false},
        {"SwipedCashOut", TRAN_CASHOUT, true},
    };
    const std::string card = "60\"01&23<45";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRequest r = Keyed(c.tranCode);
        r.m_bSwiped = c.swiped;
        if (c.swiped) {
            r.m_strTrack2 = card + "=2512";
        } else {
            r.m_strAcctNo = card;
        }
        ASSERT_TRUE(r.BuildHostRequest());
        const std::string expected = std::string("acquired=\"") + (c.swiped ? "SWIPE" : "MANUAL") +
                                     "\"\r\nval=\"60&quot;01&amp;23&lt;45" + (c.swiped ? "=2512" : "") + "\"\r\n";
        EXPECT_NE(r.m_strHostRequest.find(expected), std::string::npos) << r.m_strHostRequest;
        EXPECT_EQ(r.m_strHostRequest.find(card), std::string::npos) << "the raw value reached the XML";
    }
}

TEST_F(HostRequestTest, OtherTranCodesBuildNothing) {
    for (std::int32_t code : {0, 49, 71, 900}) {
        CRequest r = Keyed(code);
        // The marker text shows that a refused build leaves the request text untouched. The
        // operation kind is then -1, which stands for none.
        r.m_strHostRequest = "unchanged";
        EXPECT_FALSE(r.BuildHostRequest()) << code;
        EXPECT_EQ(r.m_strHostRequest, "unchanged");
        EXPECT_EQ(r.m_nHostOp, -1);
    }
}

TEST(XmlAttributeLine, PrefixNameValueSuffixAndLineEnd) {
    EXPECT_EQ(XmlAttributeLine("a", "b"), "a=\"b\"\r\n");
    // The prefix goes directly before the name, and the suffix goes between the closing quote and
    // the line end.
    EXPECT_EQ(XmlAttributeLine("a", "b", "<x ", "/>"), "<x a=\"b\"/>\r\n");
}
