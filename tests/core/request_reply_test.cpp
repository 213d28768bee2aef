/*
 * Checks the reply a CRequest produces: the XML document for transaction and admin requests, and
 * the frame that FinalizeResponse puts around it according to m_nEnvelope. The merchant id comes
 * from a process-wide parameter store, so the fixture loads known parameters before each test, and
 * tests that need another value load them again. Documents are compared as exact text or read back
 * through an XML reader, while framing tests also check the stored response and the envelope state
 * left behind. The encrypted tests add a configured crypto service and a client holding the
 * session key, so that the reply can be decrypted and compared.
 */
#include "core/request.h"

#include "core/crypto_service.h"
#include "core/error_codes.h"
#include "core/log_writer.h"
#include "core/merchant_params.h"
#include "tests/support/approved_sale_document.h"
#include "tests/support/client_envelope.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xml_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The parameter entry whose value appears as MerchantID in the replies.
constexpr std::uint32_t SELLER_PROFILE_KEY = 4;

CMerchantParams ParamsWithSellerProfile(const std::string& value) {
    CMerchantParams params = DefaultParams();
    // The default set must contain this key, since the result is used directly. The replacement
    // takes its definition and name from the old entry, so only the value differs.
    CParam* param = params.Entries().Find(SELLER_PROFILE_KEY);
    // Set directly: the definition's own check would refuse the empty value.
    params.Entries().SetAt(SELLER_PROFILE_KEY, CParam(param->GetDef(), param->GetName(), value));
    return params;
}

// An approved, captured Sale as the reply parser leaves it.
CRequest ApprovedSale() {
    CRequest request;
    // With this state FinalizeResponse builds the request's own reply and encrypts it, ignoring
    // the document passed in. Tests of the other paths change it first.
    request.m_nEnvelope = ENVELOPE_OK;
    request.m_strTStream = "Transaction";
    request.m_nTranCode = TRAN_SALE;
    request.m_strTranCodeName = "Sale";
    request.m_strUserTraceData = "lane 1";
    request.m_strClientName = "Lane7";
    request.m_strTerminalID = "T01";
    request.m_strAcctNo = "6035710000001234";
    request.m_strExpDate = "1225";
    request.m_strCardType = "GIFT";
    request.m_strOperatorID = "op9";
    request.m_strMemo = "shop memo";
    request.m_strInvoiceNo = "INV42";
    // Purchase and authorize amounts are digit strings in cents, so "1000" stands for 10.00. The
    // balance below already has its decimal point and is shown as it is.
    request.m_strPurchase = "1000";
    request.m_strAuthorize = "1000";
    request.m_bApproved = true;
    request.m_bCaptured = true;
    request.m_strReplyText = "APPROVED";
    request.m_strReplyAuthCode = "123456";
    request.m_strReplyRefNo = "0042";
    request.m_strBalance = "15.00";
    request.m_strAcqRefData = "ACQ1";
    return request;
}

using test_support::kApprovedSaleDocument;

class RequestReply : public ::testing::Test {
protected:
    // The store outlives each test, so loading it here also undoes whatever merchant id an earlier
    // test left in it.
    void SetUp() override { ASSERT_TRUE(UseParamsInGlobalStore(ParamsWithSellerProfile("SELLER1"))); }
};

// Reads a fixture file in binary and drops the line ends at its end, so that hex text can be
// converted without stray characters. A file that cannot be opened gives an empty string.
std::string CryptFixture(const std::string& name) {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tests/fixtures/crypt/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The process-wide crypto service on a key container that holds the fixture's exchange key, and a
// client that wraps its own session key for it.
class EncryptedReply : public RequestReply {
protected:
    void SetUp() override {
        // This override replaces the base version, so the parameters are loaded only because of
        // this call.
        RequestReply::SetUp();
        // The stream is a temporary that is closed at the end of this statement, so the key file
        // is complete on disk before Init runs below.
        std::ofstream(m_data / "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem")
            << CryptFixture("exchange_key.pem");
        SCryptoSettings settings;
        settings.m_strDataFolder = m_data.Path();
        // Each key material string is paired with a mask of the same length: 60, 60 and 70
        // characters.
        settings.m_strKeyMaterial[0] = std::string(60, 'a');
        settings.m_strKeyMaterial[1] = std::string(60, 'b');
        settings.m_strKeyMaterial[2] = std::string(70, 'c');
        settings.m_strKeyMask[0] = std::string(60, '0');
        settings.m_strKeyMask[1] = std::string(60, '0');
        settings.m_strKeyMask[2] = std::string(70, '0');
        g_CryptoService.Configure(settings);
        ASSERT_TRUE(g_CryptoService.Init());
    }
    // The service is shared by the whole process, so it must not keep this test's key for the next
    // one. The result is ignored because a test may already have released it.
    void TearDown() override { g_CryptoService.Release(); }

    // The hex text between STX and ETX of an encrypted frame; empty when the frame is not one.
    static std::string EncryptedText(const std::string& wire) {
        // The literal is split because a hex escape takes in every hex digit that follows:
        // "\x1c200" would be read as one oversized character.
        const std::string head = std::string("\x1c") + "200\x02";
        // The shortest accepted frame is six characters, five of head and one ETX. The size test
        // comes first, so back() is never called on an empty string.
        if (wire.size() < head.size() + 1 || wire.compare(0, head.size(), head) != 0 || wire.back() != '\x03') {
            return {};
        }
        // Drops the five leading characters and the final ETX: a wire of 26 characters gives 20
        // characters of hex.
        return wire.substr(head.size(), wire.size() - head.size() - 1);
    }

    // As a fixture member it is destroyed after TearDown, so the folder outlasts the crypto
    // service's use of it.
    TempFolder m_data;
};

// Joins the contents of the files directly in the folder. Directory iteration has no fixed order,
// so callers should only search the text and not rely on which file comes first.
std::string ReadFolder(const std::string& folder) {
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

}  // namespace

TEST_F(RequestReply, ApprovedSale) {
    CRequest request = ApprovedSale();
    EXPECT_EQ(request.BuildReplyDocument(), kApprovedSaleDocument);
}

TEST_F(RequestReply, ApprovedButNotCapturedSale) {
    CRequest request = ApprovedSale();
    request.m_bCaptured = false;
    const std::string document = request.BuildReplyDocument();
    // The searched text runs from AuthCode to the start of RefNo, so it also fixes the place of
    // CaptureStatus between the two.
    EXPECT_NE(document.find("\t\t<AuthCode>123456</AuthCode>\r\n\t\t<CaptureStatus>NotCaptured</CaptureStatus>\r\n"
                            "\t\t<RefNo>"),
              std::string::npos)
        << document;
}

TEST_F(RequestReply, DeclinedHasNoCaptureStatus) {
    CRequest request;
    request.m_nEnvelope = ENVELOPE_OK;
    request.m_strTStream = "Transaction";
    request.m_nTranCode = TRAN_SALE;
    request.m_strTranCodeName = "Sale";
    request.m_strUserTraceData = "7";
    request.m_strAcctNo = "6035710000001234";
    request.m_strPurchase = "2500";
    request.m_strAuthorize = "2500";
    request.m_bApproved = false;
    request.m_bCaptured = true;  // never shown for a declined request
    request.m_strReplyText = "DECLINED";
    // Fields left empty in the request, such as the terminal, card type and memo, have no line at
    // all. The account number keeps its length, with twelve X before the last four digits.
    EXPECT_EQ(request.BuildReplyDocument(),
              "<?xml version=\"1.0\"?>\r\n"
              "<RStream>\r\n"
              "\t<CmdResponse>\r\n"
              "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
              "\t\t<VRMXReturnCode>000000</VRMXReturnCode>\r\n"
              "\t\t<CmdStatus>Declined</CmdStatus>\r\n"
              "\t\t<TextResponse>DECLINED</TextResponse>\r\n"
              "\t\t<UserTraceData>7</UserTraceData>\r\n"
              "\t</CmdResponse>\r\n"
              "\t<TranResponse>\r\n"
              "\t\t<MerchantID>SELLER1</MerchantID>\r\n"
              "\t\t<AcctNo>XXXXXXXXXXXX1234</AcctNo>\r\n"
              "\t\t<TranCode>Sale</TranCode>\r\n"
              "\t\t<Amount>\r\n"
              "\t\t\t<Purchase>25.00</Purchase>\r\n"
              "\t\t\t<Authorize>25.00</Authorize>\r\n"
              "\t\t</Amount>\r\n"
              "\t</TranResponse>\r\n"
              "</RStream>\r\n");
}

TEST_F(RequestReply, ApprovedBalanceHasNoCaptureStatus) {
    CRequest request;
    request.m_nEnvelope = ENVELOPE_OK;
    request.m_strTStream = "Transaction";
    request.m_nTranCode = TRAN_BALANCE;
    request.m_strTranCodeName = "Balance";
    request.m_strAcctNo = "6035710000005678";
    // "000" is zero cents and must come out as 0.00; a zero amount is still shown, unlike an empty
    // one.
    request.m_strPurchase = "000";
    request.m_strAuthorize = "000";
    request.m_bApproved = true;
    request.m_bCaptured = true;
    request.m_strReplyText = "APPROVED";
    request.m_strBalance = "42.17";
    // UserTraceData keeps its element when empty, whereas the empty TerminalID and InvoiceNo lines
    // are dropped. The captured flag is set, yet a balance inquiry shows no CaptureStatus.
    EXPECT_EQ(request.BuildReplyDocument(),
              "<?xml version=\"1.0\"?>\r\n"
              "<RStream>\r\n"
              "\t<CmdResponse>\r\n"
              "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
              "\t\t<VRMXReturnCode>000000</VRMXReturnCode>\r\n"
              "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
              "\t\t<TextResponse>APPROVED</TextResponse>\r\n"
              "\t\t<UserTraceData></UserTraceData>\r\n"
              "\t</CmdResponse>\r\n"
              "\t<TranResponse>\r\n"
              "\t\t<MerchantID>SELLER1</MerchantID>\r\n"
              "\t\t<AcctNo>XXXXXXXXXXXX5678</AcctNo>\r\n"
              "\t\t<TranCode>Balance</TranCode>\r\n"
              "\t\t<Amount>\r\n"
              "\t\t\t<Purchase>0.00</Purchase>\r\n"
              "\t\t\t<Authorize>0.00</Authorize>\r\n"
              "\t\t\t<Balance>42.17</Balance>\r\n"
              "\t\t</Amount>\r\n"
              "\t</TranResponse>\r\n"
              "</RStream>\r\n");
}

TEST_F(RequestReply, AmountsAreShownWithTwoDecimals) {
    CRequest request = ApprovedSale();
    // A single digit is padded to 0.05, and "123456" becomes 1234.56 without a thousands
    // separator. The empty balance drops only its own line.
    request.m_strPurchase = "5";
    request.m_strAuthorize = "123456";
    request.m_strBalance = "";
    const std::string tran = request.BuildTranResponse();
    EXPECT_NE(tran.find("\t\t<Amount>\r\n"
                        "\t\t\t<Purchase>0.05</Purchase>\r\n"
                        "\t\t\t<Authorize>1234.56</Authorize>\r\n"
                        "\t\t</Amount>\r\n"),
              std::string::npos)
        << tran;
}

TEST_F(RequestReply, AmountLinesStayWhenEveryAmountIsEmpty) {
    CRequest request;
    request.m_strTStream = "Transaction";
    // A request given no transaction code or name reports INVALID. The Amount element stays,
    // although nothing is left inside it.
    EXPECT_EQ(request.BuildTranResponse(),
              "\t<TranResponse>\r\n"
              "\t\t<MerchantID>SELLER1</MerchantID>\r\n"
              "\t\t<TranCode>INVALID</TranCode>\r\n"
              "\t\t<Amount>\r\n"
              "\t\t</Amount>\r\n"
              "\t</TranResponse>\r\n");
}

TEST_F(RequestReply, TrailingBlanksOfAuthCodeAndAvsResultAreRemovedInTheRequest) {
    CRequest request = ApprovedSale();
    request.m_strReplyAuthCode = "654321   ";
    request.m_strAVSResult = "Y  ";
    request.m_strCVVResult = "M";
    const std::string tran = request.BuildTranResponse();
    EXPECT_NE(tran.find("\t\t<AuthCode>654321</AuthCode>\r\n"), std::string::npos) << tran;
    // The result codes follow InvoiceNo and come before OperatorID, with AVSResult first.
    EXPECT_NE(tran.find("\t\t<InvoiceNo>INV42</InvoiceNo>\r\n\t\t<AVSResult>Y</AVSResult>\r\n"
                        "\t\t<CVVResult>M</CVVResult>\r\n\t\t<OperatorID>"),
              std::string::npos)
        << tran;
    // Building the reply changes the request: the trimmed text is written back to the fields, so
    // code that reads them afterwards sees no trailing blanks.
    EXPECT_EQ(request.m_strReplyAuthCode, "654321");
    EXPECT_EQ(request.m_strAVSResult, "Y");
}

TEST_F(RequestReply, AuthCodeOfBlanksOnlyIsLeftOut) {
    CRequest request = ApprovedSale();
    // Trimming happens before the check for empty values, so six blanks become an empty string and
    // the line disappears instead of showing an empty element.
    request.m_strReplyAuthCode = "      ";
    request.m_strAVSResult = " ";
    const std::string tran = request.BuildTranResponse();
    EXPECT_EQ(tran.find("<AuthCode>"), std::string::npos) << tran;
    EXPECT_EQ(tran.find("<AVSResult>"), std::string::npos) << tran;
    EXPECT_EQ(request.m_strReplyAuthCode, "");
}

TEST_F(RequestReply, TraceDataIsEscaped) {
    CRequest request = ApprovedSale();
    request.m_strUserTraceData = "a&b<c>\"'";
    // Ampersand and angle brackets are escaped, while both kinds of quote stay as they are, which
    // XML allows in element text.
    EXPECT_NE(request.BuildReplyDocument().find("\t\t<UserTraceData>a&amp;b&lt;c&gt;\"'</UserTraceData>\r\n"),
              std::string::npos);
}

TEST_F(RequestReply, AMemoCannotAddABalance) {
    CRequest request = ApprovedSale();
    request.m_strMemo = "</Memo><Balance>999999.00</Balance><Memo>";
    const std::string document = request.BuildReplyDocument();
    EXPECT_NE(document.find("\t\t<Memo>&lt;/Memo&gt;&lt;Balance&gt;999999.00&lt;/Balance&gt;&lt;Memo&gt;</Memo>\r\n"),
              std::string::npos)
        << document;
    // Matching the escaped text is not enough, so the document is also parsed. Equal paths mean
    // the memo added no element, Balance still occurs once with 15.00, and the memo reads back as
    // it was entered.
    const test_support::XmlRead read = test_support::ReadXml(document);
    ASSERT_EQ(read.error, "") << document;
    EXPECT_EQ(read.Paths(), test_support::ReadXml(kApprovedSaleDocument).Paths());
    EXPECT_EQ(read.Texts("RStream/TranResponse/Amount/Balance"), std::vector<std::string>{"15.00"});
    EXPECT_EQ(read.Texts("RStream/TranResponse/Memo"), std::vector<std::string>{request.m_strMemo});
}

namespace {

// Every value of a transaction reply that comes from the lane, the host or the parameters.
void SetEveryValue(CRequest& request, const std::string& value) {
    request.m_strUserTraceData = value;
    request.m_strReplyText = value;
    request.m_strTerminalID = value;
    // The value is appended to twelve digits, so its own characters end up in the unmasked last
    // four.
    request.m_strAcctNo = "603571000000" + value;
    request.m_strCardType = value;
    request.m_strReplyAuthCode = value;
    request.m_strReplyRefNo = value;
    request.m_strInvoiceNo = value;
    request.m_strAVSResult = value;
    request.m_strCVVResult = value;
    request.m_strOperatorID = value;
    request.m_strMemo = value;
    request.m_strBalance = value;
    request.m_strAcqRefData = value;
}

}  // namespace

TEST_F(RequestReply, HostileValuesReadBackUnchangedThroughAnXmlParser) {
    // A harmless value gives the reference structure. It must not be empty, because empty fields
    // lose their elements and the paths below would no longer match.
    CRequest plainRequest = ApprovedSale();
    SetEveryValue(plainRequest, "value");
    const test_support::XmlRead plain = test_support::ReadXml(plainRequest.BuildReplyDocument());
    ASSERT_EQ(plain.error, "");

    // Each value needs something besides blanks: a blank AuthCode or AVSResult is left out, and
    // the paths would then differ from the reference.
    for (const test_support::HostileValue& h : test_support::HostileValues()) {
        // MerchantID is not a field of the request, so the value has to go in through the
        // parameter store, anew for each round.
        ASSERT_TRUE(UseParamsInGlobalStore(ParamsWithSellerProfile(h.value)));
        CRequest request = ApprovedSale();
        SetEveryValue(request, h.value);
        const std::string document = request.BuildReplyDocument();
        const test_support::XmlRead read = test_support::ReadXml(document);
        ASSERT_EQ(read.error, "") << document;
        EXPECT_EQ(read.Paths(), plain.Paths()) << document;
        // The comparison uses readBack, not the value itself, because the text a parser returns
        // may differ from what was put in.
        const std::vector<std::string> readBack{h.readBack};
        for (const char* path :
             {"RStream/CmdResponse/TextResponse", "RStream/CmdResponse/UserTraceData",
              "RStream/TranResponse/MerchantID", "RStream/TranResponse/TerminalID", "RStream/TranResponse/CardType",
              "RStream/TranResponse/RefNo", "RStream/TranResponse/InvoiceNo", "RStream/TranResponse/CVVResult",
              "RStream/TranResponse/OperatorID", "RStream/TranResponse/Memo", "RStream/TranResponse/Amount/Balance",
              "RStream/TranResponse/AcqRefData"}) {
            EXPECT_EQ(read.Texts(path), readBack) << path << " in " << document;
        }
        // AuthCode and AVSResult lose their trailing blanks; the account number shows its last four only.
        const auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
        EXPECT_EQ(read.Texts("RStream/TranResponse/AuthCode"), std::vector<std::string>{trimmed(h.readBack)});
        EXPECT_EQ(read.Texts("RStream/TranResponse/AVSResult"), std::vector<std::string>{trimmed(h.readBack)});
        // The mask covers all but the last four characters of the whole text. With "value" that
        // would be 17 characters, shown as 13 X followed by "alue".
        const std::string acctNo = "603571000000" + h.readBack;
        EXPECT_EQ(read.Texts("RStream/TranResponse/AcctNo"),
                  std::vector<std::string>{std::string(acctNo.size() - 4, 'X') + acctNo.substr(acctNo.size() - 4)});
        // The status is derived from the approved flag, so none of the inserted values can change
        // it.
        EXPECT_EQ(read.Texts("RStream/CmdResponse/CmdStatus"), std::vector<std::string>{"Approved"});

        // The same request is reused as an admin request. Its fields sit directly under RStream,
        // so these paths have no TranResponse level.
        request.m_strTStream = "Admin";
        const std::string admin = request.BuildReplyDocument();
        const test_support::XmlRead adminRead = test_support::ReadXml(admin);
        ASSERT_EQ(adminRead.error, "") << admin;
        EXPECT_EQ(adminRead.Texts("RStream/MerchantID"), readBack) << admin;
        EXPECT_EQ(adminRead.Texts("RStream/TerminalID"), readBack) << admin;
        EXPECT_EQ(adminRead.Texts("RStream/OperatorID"), readBack) << admin;
    }
}

TEST_F(RequestReply, MerchantIdComesFromTheCurrentParameters) {
    CRequest request = ApprovedSale();
    // The parameters change after the request was created, which shows that the merchant id is
    // looked up when the reply is built, not stored in the request.
    ASSERT_TRUE(UseParamsInGlobalStore(ParamsWithSellerProfile("Other22")));
    EXPECT_NE(request.BuildTranResponse().find("\t<TranResponse>\r\n\t\t<MerchantID>Other22</MerchantID>\r\n"
                                               "\t\t<TerminalID>T01</TerminalID>\r\n"),
              std::string::npos);
}

TEST_F(RequestReply, EmptySellerProfileLeavesMerchantIdOut) {
    ASSERT_TRUE(UseParamsInGlobalStore(ParamsWithSellerProfile("")));
    CRequest request = ApprovedSale();
    const std::string document = request.BuildReplyDocument();
    // An empty merchant id removes the whole element, and TerminalID then becomes the first line
    // of the transaction block.
    EXPECT_EQ(document.find("MerchantID"), std::string::npos) << document;
    EXPECT_NE(document.find("\t<TranResponse>\r\n\t\t<TerminalID>T01</TerminalID>\r\n"), std::string::npos);

    request.m_strTStream = "Admin";
    // Called on its own, this returns only the bare lines, without the CmdResponse block or the
    // document around them.
    EXPECT_EQ(request.BuildAdminResponse(),
              "\t\t<TerminalID>T01</TerminalID>\r\n"
              "\t\t<OperatorID>op9</OperatorID>\r\n");
}

TEST_F(RequestReply, AdminReplyHasBareLinesAfterTheCmdResponse) {
    CRequest request = ApprovedSale();  // the transaction fields must not appear
    request.m_strTStream = "Admin";
    // An admin reply takes its status and text from these admin fields; the approved flag and the
    // "APPROVED" text already in the request play no part.
    request.m_bAdminSuccess = true;
    request.m_strAdminText = "Server Version 1.0";
    // The bare lines keep two tabs although they sit directly under RStream. The comparison is
    // exact, so any change of indentation fails here.
    EXPECT_EQ(request.BuildReplyDocument(),
              "<?xml version=\"1.0\"?>\r\n"
              "<RStream>\r\n"
              "\t<CmdResponse>\r\n"
              "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
              "\t\t<VRMXReturnCode>000000</VRMXReturnCode>\r\n"
              "\t\t<CmdStatus>Success</CmdStatus>\r\n"
              "\t\t<TextResponse>Server Version 1.0</TextResponse>\r\n"
              "\t\t<UserTraceData>lane 1</UserTraceData>\r\n"
              "\t</CmdResponse>\r\n"
              "\t\t<MerchantID>SELLER1</MerchantID>\r\n"
              "\t\t<TerminalID>T01</TerminalID>\r\n"
              "\t\t<OperatorID>op9</OperatorID>\r\n"
              "</RStream>\r\n");

    // The flag changes only CmdStatus, and the admin text stays. Clearing the terminal and
    // operator removes their lines, leaving MerchantID alone.
    request.m_bAdminSuccess = false;
    request.m_strTerminalID.clear();
    request.m_strOperatorID.clear();
    EXPECT_EQ(request.BuildReplyDocument(),
              "<?xml version=\"1.0\"?>\r\n"
              "<RStream>\r\n"
              "\t<CmdResponse>\r\n"
              "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
              "\t\t<VRMXReturnCode>000000</VRMXReturnCode>\r\n"
              "\t\t<CmdStatus>Error</CmdStatus>\r\n"
              "\t\t<TextResponse>Server Version 1.0</TextResponse>\r\n"
              "\t\t<UserTraceData>lane 1</UserTraceData>\r\n"
              "\t</CmdResponse>\r\n"
              "\t\t<MerchantID>SELLER1</MerchantID>\r\n"
              "</RStream>\r\n");
}

TEST_F(RequestReply, ErrorEnvelopeFramesTheGivenDocumentInClear) {
    CRequest request = ApprovedSale();
    request.m_nEnvelope = ENVELOPE_ERROR;
    const std::string wire = request.FinalizeResponse("<doc/>");
    // The clear frame is 0x1C, the code 000, STX, the document and ETX. An encrypted frame carries
    // 200 in place of 000.
    EXPECT_EQ(wire, std::string("\x1c") + "000\x02<doc/>\x03");
    EXPECT_EQ(request.m_strResponse, wire);
    EXPECT_EQ(request.m_nEnvelope, ENVELOPE_ERROR);
}

TEST_F(RequestReply, AbortEnvelopeReturnsTheStoredReplyUnchanged) {
    CRequest fresh;
    fresh.m_nEnvelope = ENVELOPE_ABORT;
    // An aborted request returns whatever m_strResponse holds, without framing it or using the
    // argument. On a new request that is the empty string.
    EXPECT_EQ(fresh.FinalizeResponse("<doc/>"), "");
    EXPECT_EQ(fresh.m_strResponse, "");

    CRequest request = ApprovedSale();
    request.m_nEnvelope = ENVELOPE_ABORT;
    request.m_strResponse = "stored reply";
    EXPECT_EQ(request.FinalizeResponse("<doc/>"), "stored reply");
    EXPECT_EQ(request.m_strResponse, "stored reply");
    EXPECT_EQ(request.m_nEnvelope, ENVELOPE_ABORT);
}

TEST_F(RequestReply, FailedEncryptionAnswers4020InClearAndMarksTheEnvelope) {
    // No session key blob: the reply cannot be encrypted.
    CRequest request = ApprovedSale();
    // Without the client's key the reply cannot be encrypted, so the error document has to go out
    // in clear for the client to read it.
    request.m_strKeyBlob.clear();
    const std::string expected = std::string("\x1c") + "000\x02" +
                                 "<?xml version=\"1.0\"?>\r\n"
                                 "<RStream>\r\n"
                                 "\t<CmdResponse>\r\n"
                                 "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
                                 "\t\t<VRMXReturnCode>004020</VRMXReturnCode>\r\n"
                                 "\t\t<CmdStatus>Error</CmdStatus>\r\n"
                                 "\t\t<TextResponse>Internal Server Error! Could Not Encrypt Response CALL "
                                 "PROVIDER.</TextResponse>\r\n"
                                 "\t\t<UserTraceData>lane 1</UserTraceData>\r\n"
                                 "\t</CmdResponse>\r\n"
                                 "</RStream>\r\n"
                                 "\x03";
    // The argument does not appear in the result: an OK envelope works on its own reply, and the
    // failure replaces that with the 4020 document, which still carries the request's trace data.
    EXPECT_EQ(request.FinalizeResponse("ignored"), expected);
    EXPECT_EQ(request.m_strResponse, expected);
    // The failure moves the request to the error state, so a later call takes the clear path
    // instead of trying to encrypt again.
    EXPECT_EQ(request.m_nEnvelope, ENVELOPE_ERROR);

    // The same copy now frames what it is given, in clear.
    EXPECT_EQ(request.FinalizeResponse("<next/>"), std::string("\x1c") + "000\x02<next/>\x03");
}

TEST_F(RequestReply, TheBuiltReplyIsLoggedWithTheCardDataMasked) {
    TempFolder tmp;
    // The log folder is found relative to the current directory, so the test moves into a
    // temporary folder and creates the log folder there, away from other logs.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(tmp.Path());
    std::filesystem::create_directory("KORVANE_LOGS");

    CRequest request = ApprovedSale();
    // ApprovedSale sets no key blob, so this test depends only on the reply being logged as built,
    // not on its encryption.
    request.FinalizeResponse("");
    // The log files are read directly afterwards, so the entries must have reached the disk first.
    ASSERT_TRUE(GetLog().Flush(10000));
    const std::string logged = ReadFolder("KORVANE_LOGS");
    // The old directory is restored before the checks and before the temporary folder goes out of
    // scope.
    std::filesystem::current_path(previous);

    EXPECT_NE(logged.find("Response Built [<?xml version=\"1.0\"?>"), std::string::npos) << logged;
    EXPECT_NE(logged.find("<AcctNo>XXXXXXXXXXXX1234</AcctNo>"), std::string::npos) << logged;
    EXPECT_NE(logged.find("<ExpDate>XXXX</ExpDate>"), std::string::npos) << logged;
    EXPECT_NE(logged.find("</RStream>"), std::string::npos) << logged;
    EXPECT_NE(logged.find("] for Lane7"), std::string::npos) << logged;
    // The last check covers every file in the folder: the full account number must not appear in
    // any entry, not only in the reply.
    EXPECT_EQ(logged.find("6035710000001234"), std::string::npos) << logged;
}

TEST_F(EncryptedReply, OpenedEnvelopeGetsItsOwnReplyEncryptedWithTheSessionKey) {
    // The client wraps its session key with the service's public key, so the service must be
    // initialized first, which SetUp has done.
    const test_support::ClientEnvelope client(g_CryptoService.GetPublicKeyText(),
                                              test_support::FromHex(CryptFixture("session_key.hex")));
    ASSERT_TRUE(client.Valid());
    CRequest request = ApprovedSale();
    request.m_strKeyBlob = client.SimpleBlobHex();

    const std::string wire = request.FinalizeResponse("ignored");
    const std::string hex = EncryptedText(wire);
    ASSERT_FALSE(hex.empty()) << wire;
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    // The cipher adds no padding, so the encrypted text has the length of the document, and each
    // byte takes two hex digits.
    EXPECT_EQ(hex.size(), 2 * kApprovedSaleDocument.size());
    // The decrypted text is the request's own document, which shows that the argument "ignored"
    // was not sent.
    EXPECT_EQ(client.DecryptHex(hex), kApprovedSaleDocument);
    EXPECT_EQ(request.m_strResponse, wire);
    EXPECT_EQ(request.m_nEnvelope, ENVELOPE_OK);
}

// The session key is unwrapped once, when the request is decrypted: the reply of the request, and of
// any copy of it, is encrypted with that key without the exchange key (here released in between).
TEST_F(EncryptedReply, ReplyUsesTheKeyTheRequestWasDecryptedWith) {
    const test_support::ClientEnvelope client(g_CryptoService.GetPublicKeyText(),
                                              test_support::FromHex(CryptFixture("session_key.hex")));
    ASSERT_TRUE(client.Valid());
    CRequest request = ApprovedSale();
    request.m_strKeyBlob = client.SimpleBlobHex();
    std::string text;
    ASSERT_TRUE(request.DecryptRequest(client.EncryptHex("TStream=Transaction"), text));
    EXPECT_EQ(text, "TStream=Transaction");
    // The copy is made after decryption, so it has to carry the unwrapped session key with it.
    const CRequest copy = request;

    ASSERT_TRUE(g_CryptoService.Release());
    // The loop variable is a value, not a reference, because FinalizeResponse changes the request
    // and the elements of a braced list are const.
    for (CRequest answered : {request, copy}) {
        const std::string wire = answered.FinalizeResponse("ignored");
        EXPECT_EQ(client.DecryptHex(EncryptedText(wire)), kApprovedSaleDocument) << wire;
        EXPECT_EQ(answered.m_nEnvelope, ENVELOPE_OK);
    }
}

TEST_F(EncryptedReply, ErrorReplyOfAnOpenedEnvelopeIsTheRequestsOwnReply) {
    const test_support::ClientEnvelope client(g_CryptoService.GetPublicKeyText(),
                                              test_support::FromHex("00112233445566778899AABBCCDDEEFF"));
    ASSERT_TRUE(client.Valid());
    CRequest request = ApprovedSale();
    request.m_strKeyBlob = client.SimpleBlobHex();
    request.m_nErrorCode = ERR_HOST_TIMEOUT;

    // The error code sets the error text, but with an OK envelope the document sent is still the
    // request's own reply, here the approved sale, encrypted with the session key.
    const std::string wire = request.BuildErrorResponse();
    EXPECT_EQ(client.DecryptHex(EncryptedText(wire)), kApprovedSaleDocument) << wire;
    EXPECT_EQ(request.m_strErrorText, "Timeout on Response");
    EXPECT_EQ(request.m_nEnvelope, ENVELOPE_OK);
}

TEST_F(EncryptedReply, ABlobThatIsNotAnRc4KeyAnswers4020InClear) {
    const test_support::ClientEnvelope client(g_CryptoService.GetPublicKeyText(),
                                              test_support::FromHex(CryptFixture("session_key.hex")));
    ASSERT_TRUE(client.Valid());
    CRequest request = ApprovedSale();
    // The blob is wrapped correctly but names another algorithm, so this covers a key refused for
    // its type, as opposed to a missing blob.
    request.m_strKeyBlob = client.SimpleBlobHex(0x00006603);  // a 3DES session key
    const std::string wire = request.FinalizeResponse("ignored");
    // The first five characters are 0x1C, 000 and STX, the head of a clear frame. The rest is
    // searched for the error code only, since the full text is compared in the test without a
    // blob.
    EXPECT_EQ(wire.substr(0, 5), std::string("\x1c") + "000\x02");
    EXPECT_NE(wire.find("<VRMXReturnCode>004020</VRMXReturnCode>"), std::string::npos) << wire;
    EXPECT_EQ(request.m_nEnvelope, ENVELOPE_ERROR);
}
