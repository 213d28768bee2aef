/*
 * Feeds reply documents to the parser and checks where each value ends up. The command fields go
 * into members of their own, while transaction and version elements go into separate maps, and
 * elements outside those blocks into a further one. Further tests cover character references,
 * documents that are no reply, and the queued and session messages recognised from a parsed reply.
 * The documents are written out as text, so the parser is tested without a connection.
 */
#include "tests/support/approved_sale_document.h"
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

namespace {

const std::string& kApprovedSale = test_support::kApprovedSaleDocument;

// Builds a document with a command block alone. The arguments are inserted as they are, without
// escaping, so a caller can write character references itself and see how they are read.
std::string CmdOnly(const std::string& code, const std::string& status, const std::string& text,
                    const std::string& trace) {
    return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
           "\t\t<VRMXReturnCode>" +
           code + "</VRMXReturnCode>\r\n\t\t<CmdStatus>" + status + "</CmdStatus>\r\n\t\t<TextResponse>" + text +
           "</TextResponse>\r\n\t\t<UserTraceData>" + trace + "</UserTraceData>\r\n\t</CmdResponse>\r\n</RStream>\r\n";
}

}  // namespace

TEST(possimReply, ApprovedSaleDocument) {
    possim::Reply reply;
    ASSERT_TRUE(possim::ParseReplyDocument(kApprovedSale, reply));
    EXPECT_EQ(reply.origin, "Processor");
    EXPECT_EQ(reply.returnCode, "000000");
    EXPECT_EQ(reply.Code(), 0);
    EXPECT_EQ(reply.status, "Approved");
    EXPECT_EQ(reply.text, "APPROVED");
    EXPECT_EQ(reply.userTraceData, "lane 1");
    EXPECT_TRUE(reply.hasTranResponse);
    EXPECT_FALSE(reply.hasServerVersion);
    EXPECT_FALSE(reply.IsQueued());
    // The whole map is compared, so an extra element fails the test just as a missing or altered
    // one does.
    const std::map<std::string, std::string> expected = {
        {"MerchantID", "SELLER1"}, {"TerminalID", "T01"},         {"AcctNo", "XXXXXXXXXXXX1234"},
        {"ExpDate", "XXXX"},       {"CardType", "GIFT"},          {"TranCode", "Sale"},
        {"AuthCode", "123456"},    {"CaptureStatus", "Captured"}, {"RefNo", "0042"},
        {"InvoiceNo", "INV42"},    {"OperatorID", "op9"},         {"Memo", "shop memo"},
        {"Purchase", "10.00"},     {"Authorize", "10.00"},        {"Balance", "15.00"},
        {"AcqRefData", "ACQ1"}};
    EXPECT_EQ(reply.tranResponse, expected);
    EXPECT_TRUE(reply.other.empty());
}

TEST(possimReply, AdminReplyHasBareLines) {
    const std::string document =
        "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
        "\t\t<VRMXReturnCode>000000</VRMXReturnCode>\r\n\t\t<CmdStatus>Success</CmdStatus>\r\n"
        "\t\t<TextResponse>Server Version 1.0</TextResponse>\r\n\t\t<UserTraceData>lane 1</UserTraceData>\r\n"
        "\t</CmdResponse>\r\n\t\t<MerchantID>SELLER1</MerchantID>\r\n\t\t<TerminalID>T01</TerminalID>\r\n"
        "</RStream>\r\n";
    possim::Reply reply;
    ASSERT_TRUE(possim::ParseReplyDocument(document, reply));
    EXPECT_EQ(reply.status, "Success");
    EXPECT_FALSE(reply.hasTranResponse);
    // The two lines stand after the command block with no transaction block around them, so they
    // are kept in other and hasTranResponse stays false.
    EXPECT_EQ(reply.other, (std::map<std::string, std::string>{{"MerchantID", "SELLER1"}, {"TerminalID", "T01"}}));
}

TEST(possimReply, ServerVersionDocument) {
    const std::string document =
        "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
        "\t\t<VRMXReturnCode>500000</VRMXReturnCode>\r\n\t\t<CmdStatus>Success</CmdStatus>\r\n"
        "\t\t<TextResponse>BK 5.05</TextResponse>\r\n\t\t<UserTraceData>v</UserTraceData>\r\n\t</CmdResponse>\r\n"
        "\t<ServerVersion>\r\n\t\t<ProductName>Quenfold</ProductName>\r\n\t\t<ProductClass>Host "
        "Based</ProductClass>\r\n"
        "\t\t<Provider>Brackmoore</Provider>\r\n\t\t<ProductVersion>BK 5.05</ProductVersion>\r\n\t</ServerVersion>\r\n"
        "</RStream>\r\n";
    possim::Reply reply;
    ASSERT_TRUE(possim::ParseReplyDocument(document, reply));
    // A code other than zero is not always a failure: this one comes with the status Success.
    EXPECT_EQ(reply.Code(), 500000);
    EXPECT_EQ(reply.text, "BK 5.05");
    EXPECT_TRUE(reply.hasServerVersion);
    EXPECT_EQ(reply.serverVersion, (std::map<std::string, std::string>{{"ProductName", "Quenfold"},
                                                                       {"ProductClass", "Host Based"},
                                                                       {"Provider", "Brackmoore"},
                                                                       {"ProductVersion", "BK 5.05"}}));
}

TEST(possimReply, ValuesAreReadWithTheirReferencesResolved) {
    using namespace std::string_literals;
    struct Case {
        std::string written;
        std::string read;
    };
    // References are resolved in one pass, so an escaped ampersand followed by amp; is not
    // resolved again. Numeric ones become UTF-8: 0x20AC gives the three bytes e2 82 ac, and 233
    // gives c3 a9. Unknown, empty or unterminated ones stay as written, as does 1114112, which is
    // 0x110000 and one past the last code point. Control characters pass unchanged, which the
    // welcome text needs for its key and challenge.
    const Case cases[] = {
        {"a&amp;b&lt;c&gt;", "a&b<c>"},
        {"&lt;/Memo&gt;&lt;Balance&gt;999999.00&lt;/Balance&gt;", "</Memo><Balance>999999.00</Balance>"},
        {"&amp;amp;", "&amp;"},
        {"&quot;&apos;\"'", "\"'\"'"},
        {"line&#13;\nend&#9;&#x41;&#x20AC;&#233;", "line\r\nend\tA\xe2\x82\xac\xc3\xa9"},
        {"no ref: & &unknown; &#; &#x; &#xZZ; &#1114112; &amp", "no ref: & &unknown; &#; &#x; &#xZZ; &#1114112; &amp"},
        {"plain \x11key\x12\x1e"
         "AB\x1f",
         "plain \x11key\x12\x1e"
         "AB\x1f"},
    };
    for (const Case& c : cases) {
        // A new reply for each case, so no value from the one before can satisfy a check.
        possim::Reply reply;
        ASSERT_TRUE(possim::ParseReplyDocument(CmdOnly("000000", "Declined", c.written, c.written), reply));
        EXPECT_EQ(reply.text, c.read) << c.written;
        EXPECT_EQ(reply.userTraceData, c.read) << c.written;
        EXPECT_EQ(reply.status, "Declined");
    }

    std::string sale = kApprovedSale;
    const std::string memo = "<Memo>shop memo</Memo>";
    // The memo must be present in the document: if find returned npos, replace would throw.
    sale.replace(sale.find(memo), memo.size(), "<Memo>&lt;/Memo&gt;&lt;Balance&gt;999999.00&lt;/Balance&gt;</Memo>");
    possim::Reply reply;
    ASSERT_TRUE(possim::ParseReplyDocument(sale, reply));
    EXPECT_EQ(reply.tranResponse["Memo"], "</Memo><Balance>999999.00</Balance>");
    // The memo's text now spells out a second Balance element. The real balance survives only if
    // elements are located before references are resolved; the other order would let a memo forge
    // fields.
    EXPECT_EQ(reply.tranResponse["Balance"], "15.00");
}

TEST(possimReply, NoCmdResponseIsNoReply) {
    possim::Reply reply;
    EXPECT_FALSE(possim::ParseReplyDocument("", reply));
    EXPECT_FALSE(possim::ParseReplyDocument("<?xml version=\"1.0\"?>\r\n<RStream>\r\n</RStream>\r\n", reply));
    // After two failed parses the reply still has no return code, and Code() reports that as -1,
    // which cannot be confused with the 0 of an approval.
    EXPECT_EQ(reply.Code(), -1);
}

TEST(possimReply, QueuedAcknowledgements) {
    // Zero is a valid count, so callers must ask whether there is a result and not whether it is
    // nonzero. The prefix must match exactly, case included, and at least three digits must
    // follow: 005 gives 5 and 1234 is accepted, but 05 is not.
    EXPECT_EQ(possim::ParseQueuedText("Queued:045:000"), 0);
    EXPECT_EQ(possim::ParseQueuedText("Queued:045:005"), 5);
    EXPECT_EQ(possim::ParseQueuedText("Queued:045:1234"), 1234);
    for (const char* text :
         {"Queued:045:05", "Queued:046:000", "Queued:045:00x", "queued:045:000", "Queued:045:", ""}) {
        EXPECT_FALSE(possim::ParseQueuedText(text)) << text;
    }
    possim::Reply ack;
    ASSERT_TRUE(possim::ParseReplyDocument(CmdOnly("000000", "Success", "Queued:045:007", "t"), ack));
    EXPECT_EQ(ack.QueuedCount(), 7);
    // The text alone does not make an acknowledgement: the same words under an error code are not
    // queued.
    possim::Reply notAck;
    ASSERT_TRUE(possim::ParseReplyDocument(CmdOnly("002007", "Error", "Queued:045:007", "t"), notAck));
    EXPECT_FALSE(notAck.IsQueued());
}

TEST(possimReply, SessionMessages) {
    possim::Reply offline;
    ASSERT_TRUE(possim::ParseReplyDocument(
        CmdOnly("002003", "Error", "System going off line - please try again later...", ""), offline));
    EXPECT_TRUE(offline.IsGoingOffline());
    // Going off line and disconnecting are separate conditions, so code that handles one must not
    // expect the other to be set.
    EXPECT_FALSE(offline.IsDisconnecting());
    possim::Reply bye;
    ASSERT_TRUE(possim::ParseReplyDocument(CmdOnly("002004", "Error", "****Disconnecting****", ""), bye));
    EXPECT_TRUE(bye.IsDisconnecting());
    EXPECT_EQ(bye.text, "****Disconnecting****");
}
