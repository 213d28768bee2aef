/*
 * Feeds raw reply texts from the processor host to requests that look as if the host had just
 * answered, and checks which fields ParseHostReply fills. The large table goes through one loop,
 * which also builds the client's document from each parsed request, so parsing and answering are
 * checked as one path. What is read from a reply depends on the operation kind and the tran code
 * set beforehand, so every row gives both. The last two tests cover an operation kind the parser
 * does not know and the small XML helpers called directly.
 */
#include "processor/host_reply.h"
#include "core/request.h"
#include "processor/host_request.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"

#include <gtest/gtest.h>

namespace {

// One row holds the input and the expected fields. The flag approved is compared with both
// m_bApproved and m_bCaptured and picks the CmdStatus word; orderId is compared with both
// m_strOrderId and m_strReplyRefNo.
struct ReplyCase {
    const char* what;
    std::int32_t hostOp;
    std::int32_t tranCode;
    std::string reply;
    bool approved;
    std::string text, orderId, balance, authCode, authorize;
};

// Both amounts start as 1000, so a row that expects another value in authorize proves that the
// parse overwrote it, and a row that expects 1000 proves that it was left alone.
CRequest Received(const ReplyCase& c) {
    CRequest r;
    r.m_nEnvelope = ENVELOPE_OK;
    r.m_strTStream = "Transaction";
    r.m_nHostOp = c.hostOp;
    r.m_nTranCode = c.tranCode;
    r.m_strTranCodeName = CRequest::GetTranCodeName(c.tranCode);
    r.m_strAuthorize = "1000";  // what intake stored
    r.m_strPurchase = "1000";
    r.m_nStatus = REQ_REPLY_RECEIVED;
    r.m_strHostReply = c.reply;
    return r;
}

// The amount is in cents: 4321 is expected as balance "43.21" and as auth code "004321", padded
// with zeros to six digits.
const std::string kBalanceNew = "<valueStoreBalance currency=\"USD\" status=\"NEW\" amount=\"4321\"/>";

}  // namespace

TEST(HostReply, OperationsRepliesAndTheirReplyFields) {
    ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
    // After the reply, the columns are approved, text, orderId, balance, authCode and authorize.
    // The cash-out rows differ from the rest: a reported balance of 1250 becomes the amount paid
    // out, and the balance left is "0.00" with auth code "000000". An approved cash-out without a
    // balance pays out "0", while a declined one keeps the 1000 from intake.
    const ReplyCase cases[] = {
        {"approved sale with receipt and balance", HOSTOP_PAYMENT, TRAN_SALE,
         "<reply><newOrder status=\"okay\"><orderReceipt orderId=\"ORD1\"/>" + kBalanceNew + "</newOrder></reply>",
         true, "APPROVED", "ORD1", "43.21", "004321", "1000"},
        {"approved without receipt", HOSTOP_ACTIVATE, TRAN_ISSUE, "<newOrder status=\"okay\"/>", true, "APPROVED", "",
         "", "", "1000"},
        {"declined with reason", HOSTOP_ADD_VALUE, TRAN_RELOAD,
         "<newOrder status=\"failed\" reason=\"Card &amp; <closed>\"/>", false, "Card  closed", "", "", "", "1000"},
        {"status in other case is a decline", HOSTOP_PAYMENT, TRAN_SALE, "<newOrder status=\"OKAY\" reason=\"x\"/>",
         false, "x", "", "", "", "1000"},
        {"no outcome element", HOSTOP_PAYMENT, TRAN_SALE, "<somethingElse/>", false, "", "", "", "", "1000"},
        {"reason stripped of control and high bytes", HOSTOP_PAYMENT, TRAN_SALE,
         "<newOrder status=\"no\" reason=\"line\nbreak caf\xC3\xA9\"/>", false, "linebreak caf", "", "", "", "1000"},
        {"balance: first USD ACTIVE/NEW element wins", HOSTOP_BALANCE_INQUIRY, TRAN_BALANCE,
         "<balanceInquiry status=\"okay\"/><valueStoreBalance currency=\"CAD\" status=\"NEW\" amount=\"1\"/>"
         "<valueStoreBalance currency=\"USD\" status=\"CLOSED\" amount=\"2\"/>"
         "<valueStoreBalance currency=\"USD\" status=\"NEW\" amount=\"5\"/>",
         true, "APPROVED", "", "0.05", "000005", "1000"},
        {"balance of zero", HOSTOP_BALANCE_INQUIRY, TRAN_BALANCE,
         "<balanceInquiry status=\"okay\"/><valueStoreBalance currency=\"USD\" status=\"ACTIVE\" amount=\"0\"/>", true,
         "APPROVED", "", "0.00", "000000", "1000"},
        {"NoNSF sale takes the adjusted amount", HOSTOP_PAYMENT_ACCEPT_NSF, TRAN_NONSF_SALE,
         "<newOrder status=\"okay\"><adjustedPayment currency=\"USD\" actual=\"650\"/>" + kBalanceNew + "</newOrder>",
         true, "APPROVED", "", "43.21", "004321", "650"},
        {"NoNSF sale without adjustment keeps intake's amount", HOSTOP_PAYMENT_ACCEPT_NSF, TRAN_NONSF_SALE,
         "<newOrder status=\"okay\"/>", true, "APPROVED", "", "", "", "1000"},
        {"void sale takes the voided payment amount", HOSTOP_VOID_ORDER, TRAN_VOID_SALE,
         "<voidOrderById status=\"okay\"><storedValuePayment currency=\"USD\" amount=\"777\"/></voidOrderById>", true,
         "APPROVED", "", "", "", "777"},
        {"void reload takes the add-value amount", HOSTOP_VOID_ORDER, TRAN_VOID_RELOAD,
         "<voidOrderById status=\"okay\"><addValue currency=\"USD\" amount=\"300\"/></voidOrderById>", true, "APPROVED",
         "", "", "", "300"},
        {"void issue takes the activation amount", HOSTOP_VOID_ORDER, TRAN_VOID_ISSUE,
         "<voidOrderById status=\"okay\"><activate currency=\"USD\" amount=\"2500\"/></voidOrderById>", true,
         "APPROVED", "", "", "", "2500"},
        {"approved cash-out", HOSTOP_CLOSE, TRAN_CASHOUT,
         "<close status=\"okay\"/><valueStoreBalance currency=\"USD\" status=\"ACTIVE\" amount=\"1250\"/>", true,
         "APPROVED", "", "0.00", "000000", "1250"},
        {"approved cash-out without balance", HOSTOP_CLOSE, TRAN_CASHOUT, "<close status=\"okay\"/>", true, "APPROVED",
         "", "0.00", "000000", "0"},
        {"declined cash-out without balance", HOSTOP_CLOSE, TRAN_CASHOUT, "<close status=\"bad\" reason=\"r\"/>", false,
         "r", "", "0.00", "000000", "1000"},
        {"reversal answered", HOSTOP_TIMEOUT_REVERSAL, TRAN_REVERSAL,
         "<timeoutReversal status=\"okay\"/>" + kBalanceNew, true, "APPROVED", "", "43.21", "004321", "1000"},
        // Names inside other names or inside values are not taken for the element or attribute.
        {"element name inside an attribute value", HOSTOP_CLOSE, TRAN_CASHOUT,
         "<note text=\"close status=&quot;okay&quot;\"/><closeAccount status=\"okay\"/><close status=\"declined\" "
         "reason=\"no\"/>",
         false, "no", "", "0.00", "000000", "1000"},
        {"attribute whose name ends in the wanted name", HOSTOP_PAYMENT, TRAN_SALE,
         "<newOrder substatus=\"okay\" status=\"declined\" reason=\"d\"/>", false, "d", "", "", "", "1000"},
        {"balance element closed by a child end tag", HOSTOP_BALANCE_INQUIRY, TRAN_BALANCE,
         "<balanceInquiry status=\"okay\"/><valueStoreBalance currency=\"CAD\" status=\"NEW\" "
         "amount=\"1\"></valueStoreBalance>"
         "<valueStoreBalance currency=\"USD\" status=\"NEW\" amount=\"9\"/>",
         true, "APPROVED", "", "0.09", "000009", "1000"},
        // Hostile replies.
        {"attribute without closing quote", HOSTOP_PAYMENT, TRAN_SALE, "<newOrder status=\"okay", false, "", "", "", "",
         "1000"},
        {"attribute without value", HOSTOP_PAYMENT, TRAN_SALE, "<newOrder status reason=\"r\">", false, "r", "", "", "",
         "1000"},
        {"very long reason", HOSTOP_PAYMENT, TRAN_SALE,
         "<newOrder status=\"x\" reason=\"" + std::string(100000, 'r') + "\"/>", false, std::string(100000, 'r'), "",
         "", "", "1000"},
        {"empty reply", HOSTOP_PAYMENT, TRAN_SALE, "", false, "", "", "", "", "1000"},
    };
    // A fresh request for each row keeps the fields of one reply out of the next. All rows share
    // these lines, so c.what is streamed to name the row that failed.
    for (const auto& c : cases) {
        CRequest r = Received(c);
        r.ParseHostReply();
        EXPECT_EQ(r.m_bApproved, c.approved) << c.what;
        EXPECT_EQ(r.m_bCaptured, c.approved) << c.what;
        EXPECT_EQ(r.m_strReplyText, c.text) << c.what;
        EXPECT_EQ(r.m_strOrderId, c.orderId) << c.what;
        // The order id of the host also serves as the reference number of the reply, and a reply
        // without a receipt leaves both empty.
        EXPECT_EQ(r.m_strReplyRefNo, c.orderId) << c.what;
        EXPECT_EQ(r.m_strBalance, c.balance) << c.what;
        // The auth code field carries the balance, not a code from the host: an amount of 5 gives
        // "000005", and no balance gives an empty text, except for a cash-out.
        EXPECT_EQ(r.m_strReplyAuthCode, c.authCode) << c.what;
        EXPECT_EQ(r.m_strAuthorize, c.authorize) << c.what;
        // The reply document the client receives carries the outcome.
        r.m_nEnvelope = ENVELOPE_OK;
        // The document is built from the fields just checked, so this catches an outcome that was
        // parsed correctly but lost on the way to the client.
        const std::string doc = r.BuildReplyDocument();
        EXPECT_NE(doc.find(std::string("<CmdStatus>") + (c.approved ? "Approved" : "Declined") + "</CmdStatus>"),
                  std::string::npos)
            << c.what;
        // The text can be compared as it stands because the parse has already removed the markup
        // characters. "Card &amp; <closed>" is decoded first and then loses &, < and >, which
        // leaves two spaces in "Card  closed".
        EXPECT_NE(doc.find("<TextResponse>" + c.text + "</TextResponse>"), std::string::npos) << c.what;
    }
}

TEST(HostReply, AnUnknownOperationKindIsAnswered4002InClear) {
    // The status says okay, yet the request must not be approved: with kind 9 the parser cannot
    // tell which element holds the outcome. The expected fields of the row are not read in this
    // test.
    ReplyCase c{"unknown", 9, TRAN_SALE, "<newOrder status=\"okay\"/>", false, "", "", "", "", ""};
    CRequest r = Received(c);
    r.m_strUserTraceData = "T1";
    r.ParseHostReply();
    EXPECT_EQ(r.m_nErrorCode, 4002);
    EXPECT_EQ(r.m_nEnvelope, ENVELOPE_ERROR);
    EXPECT_FALSE(r.m_bApproved);
    const std::string wire = r.GetResponse();
    // The frame starts with five bytes: 0x1C, the three characters 000, and 0x02. The literal is
    // split because a hex escape takes in all hex digits that follow, so "\x1c000" would be read
    // as one escape.
    EXPECT_EQ(wire.substr(0, 5),
              "\x1c"
              "000\x02");
    // The code 4002 is written with six digits.
    EXPECT_NE(wire.find("<VRMXReturnCode>004002</VRMXReturnCode>"), std::string::npos);
    EXPECT_NE(wire.find("Unable to parse response from Brackmoore(Tran Type not distinguishable)."), std::string::npos);
}

TEST(HostReply, AttributeReaderDecodesEntitiesAndIgnoresNamesInValues) {
    // Either quote character is accepted, and so are blanks around the equals sign.
    EXPECT_EQ(GetXmlAttribute(" a=\"1\" b='2' c = \"x&lt;y\"", "c"), "x<y");
    // The value of a contains the text b=, so the reader has to step over whole values; a plain
    // search for the name would return "no".
    EXPECT_EQ(GetXmlAttribute(" a=\"b=&quot;no&quot;\" b=\"yes\"", "b"), "yes");
    // The name must match from its first character, so xstatus does not answer for status.
    EXPECT_EQ(GetXmlAttribute(" xstatus=\"no\"", "status"), "");
    // A namespace prefix before the element name is ignored, but a longer name such as
    // newOrderResponse is a different element and gives an empty status.
    EXPECT_EQ(GetElementStatus("<ns:newOrder status=\"okay\"/>", "newOrder"), "okay");
    EXPECT_EQ(GetElementStatus("<newOrderResponse status=\"okay\"/>", "newOrder"), "");
    // Dropped are <, > and &, the control byte 0x01 and the high byte 0x80. The byte 0x7F stays,
    // so the upper limit lies between those two.
    EXPECT_EQ(StripXmlUnsafe(std::string("a<b>&c\x01\x7F\x80z")), "abc\x7Fz");
}
