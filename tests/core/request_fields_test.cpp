/*
 * Checks how CRequest turns a decrypted payload of FS-separated name=value pieces into typed
 * members or a refusal code. Small helpers join the pieces, mark the envelope as opened and call
 * ParseRequest, so these tests need neither encryption nor the crypto service. The tables cover
 * the order of the checks, the values settled on success and what remains after a failure. Further
 * tests call the admin and prepaid parsers, the line item parser and the digit, card type and
 * check digit helpers directly, with no payload around them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/request.h"

namespace {

constexpr char FS = '\x1c';

// The pieces joined with FS, as a decrypted payload.
std::string Payload(const std::vector<std::string>& pieces) {
    // FS goes between pieces only, so one piece gives no separator and an empty list gives an
    // empty payload.
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += FS;
        text += pieces[i];
    }
    return text;
}

// A request whose envelope was opened, holding the payload, and parsed.
CRequest Parsed(const std::vector<std::string>& pieces) {
    CRequest r;
    // Has to be set before ParseRequest, which leaves the request alone in the abort and error
    // states. A refusal during parsing changes this member to ENVELOPE_ERROR.
    r.m_nEnvelope = ENVELOPE_OK;
    r.m_strRequest = Payload(pieces);
    r.ParseRequest();
    return r;
}

// The fields every accepted stored-value transaction carries, followed by the case's own.
std::vector<std::string> Transaction(std::vector<std::string> rest) {
    // These five get a payload past all checks that come before TranCode, so a table row fails or
    // passes on its own fields alone.
    std::vector<std::string> pieces = {"TStream=Transaction", "MerchantID=M100", "TranType=PrePaid", "InvoiceNo=INV1",
                                       "RefNo=REF1"};
    // The case's fields go last. Where a name occurs twice the later piece counts, as the TranCode
    // rows show, so a row could also replace one of the common fields.
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    return pieces;
}

}  // namespace

// Many rows break two rules at once to pin the order of the checks. It runs: TStream, MerchantID,
// TranType present, InvoiceNo, RefNo, TranType value, TranCode, AuthCode for voids, Track2 or
// AcctNo present, ExpDate length, account length, Purchase. Moving a check changes the code a
// client gets for such a payload.
TEST(RequestFields, RefusedPayloadsGiveTheFirstFailedCheck) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::int32_t code;
    };
    // Purchase can fail in two ways. "100" has no point and "+1.00" has a plus sign, so both are
    // malformed and give 100211, as a missing amount does for a Sale. "0.00", ".00" and "--.00"
    // pass as amounts but are zero, which gives 100208 for Sale, Return and Issue. The account
    // needs four characters: "600" and the "6" before the '=' in "6=1" are too short.
    const Case cases[] = {
        {"no TStream (and no MerchantID)", {"TranCode=Sale", "TStream"}, 4019},
        {"empty payload", {}, 4019},
        {"unknown TStream", {"TStream=Korvane", "MerchantID=M"}, 100221},
        {"TStream compared case-sensitively", {"TStream=transaction", "MerchantID=M"}, 100221},
        {"Transaction without MerchantID (and TranType)", {"TStream=Transaction", "InvoiceNo=1"}, 4018},
        {"Admin without MerchantID", {"TStream=Admin", "TranCode=ServerVersion"}, 4018},
        {"Transaction without TranType (and InvoiceNo)", {"TStream=Transaction", "MerchantID=M"}, 100201},
        {"Admin without TranCode", {"TStream=Admin", "MerchantID=M"}, 100219},
        {"Admin with a transaction TranCode", {"TStream=Admin", "MerchantID=M", "TranCode=Sale"}, 100219},
        {"Admin with TranType Administrative only",
         {"TStream=Admin", "MerchantID=M", "TranType=Administrative"},
         100219},
        {"no InvoiceNo (and no RefNo, bad TranType)", {"TStream=Transaction", "MerchantID=M", "TranType=Credit"}, 4022},
        {"no RefNo (and bad TranType)",
         {"TStream=Transaction", "MerchantID=M", "TranType=Credit", "InvoiceNo=1"},
         4023},
        {"TranType other than PrePaid (and no TranCode)",
         {"TStream=Transaction", "MerchantID=M", "TranType=Credit", "InvoiceNo=1", "RefNo=2"},
         100201},
        {"TranType compared case-sensitively",
         {"TStream=Transaction", "MerchantID=M", "TranType=Prepaid", "InvoiceNo=1", "RefNo=2", "TranCode=Sale",
          "AcctNo=60001234", "Purchase=1.00"},
         100201},
        {"no TranCode", Transaction({"AcctNo=60001234", "Purchase=1.00"}), 100219},
        {"unknown TranCode", Transaction({"TranCode=PreAuth", "AcctNo=60001234", "Purchase=1.00"}), 100219},
        {"TranCode compared case-sensitively", Transaction({"TranCode=sale", "AcctNo=60001234"}), 100219},
        {"ServerVersion in a transaction", Transaction({"TranCode=ServerVersion"}), 100219},
        {"VoidSale without AuthCode (and account)", Transaction({"TranCode=VoidSale"}), 4032},
        {"VoidReturn without AuthCode", Transaction({"TranCode=VoidReturn", "AcctNo=60001234"}), 4032},
        {"VoidReload without AuthCode", Transaction({"TranCode=VoidReload", "AcctNo=60001234"}), 4032},
        {"VoidIssue without AuthCode", Transaction({"TranCode=VoidIssue", "AcctNo=60001234"}), 4032},
        {"neither Track2 nor AcctNo", Transaction({"TranCode=Sale", "Purchase=1.00", "ExpDate=12"}), 100204},
        {"ExpDate of five characters (and short account)",
         Transaction({"TranCode=Sale", "AcctNo=600", "ExpDate=12255", "Purchase=1.00"}), 100205},
        {"ExpDate of three characters", Transaction({"TranCode=Sale", "AcctNo=60001234", "ExpDate=122"}), 100205},
        {"empty ExpDate", Transaction({"TranCode=Sale", "AcctNo=60001234", "ExpDate="}), 100205},
        {"keyed account of three characters (and no Purchase)", Transaction({"TranCode=Sale", "AcctNo=600"}), 100204},
        {"Track2 of three characters", Transaction({"TranCode=Sale", "Track2=6=1", "Purchase=1.00"}), 100204},
        {"Purchase without '.'", Transaction({"TranCode=Sale", "AcctNo=60001234", "Purchase=100"}), 100211},
        {"Purchase with a '+'", Transaction({"TranCode=Balance", "AcctNo=60001234", "Purchase=+1.00"}), 100211},
        {"Purchase 0.00 for a Sale", Transaction({"TranCode=Sale", "AcctNo=60001234", "Purchase=0.00"}), 100208},
        {"Purchase .00 for a Return", Transaction({"TranCode=Return", "AcctNo=60001234", "Purchase=.00"}), 100208},
        {"Purchase --.00 for an Issue", Transaction({"TranCode=Issue", "AcctNo=60001234", "Purchase=--.00"}), 100208},
        {"no Purchase for a Sale", Transaction({"TranCode=Sale", "AcctNo=60001234"}), 100211},
        {"no Purchase for a CashOut", Transaction({"TranCode=CashOut", "AcctNo=60001234"}), 100211},
        {"no Purchase for a NoNSFSale", Transaction({"TranCode=NoNSFSale", "Track2=6000123456789=2512"}), 100211},
    };
    for (const auto& c : cases) {
        const CRequest r = Parsed(c.pieces);
        EXPECT_EQ(r.m_nErrorCode, c.code) << c.what;
        // The code stays 0 and the name "INVALID" even where TranCode itself was good, as in a
        // Sale whose Purchase is "100". TranCode is settled only after the last check has passed,
        // so a nonzero code means that the whole payload was accepted.
        EXPECT_EQ(r.m_nTranCode, 0) << c.what;
        EXPECT_EQ(r.m_strTranCodeName, "INVALID") << c.what;
        EXPECT_EQ(r.m_nEnvelope, ENVELOPE_ERROR) << c.what;
    }
}

TEST(RequestFields, AcceptedTransactionsSettleTheirMembers) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::int32_t tranCode;
        std::string tranCodeName;
        // The expected values are in stored form: the amount is digits without point or sign, and
        // the expiry has the month first.
        std::string acctNo, expDate, purchase, authCode;
        bool swiped;
    };
    // A keyed card without ExpDate gets "1249". On Track2 the account ends at '=' and the next
    // four characters are year then month, so "2512101" gives "2512" and is stored as "1225"; with
    // only "251" there the expiry stays empty. VoidSale and VoidReturn keep the last six
    // characters of AuthCode, "AB345678" becoming "345678", while VoidIssue and VoidReload keep
    // all eight. A shorter one, "123", is kept whole. Balance and CashOut may have a zero amount,
    // but only Balance may leave Purchase out, which then counts as "000".
    const Case cases[] = {
        {"Issue keyed", Transaction({"TranCode=Issue", "AcctNo=6000123456789012", "ExpDate=1226", "Purchase=25.00"}),
         TRAN_ISSUE, "Issue", "6000123456789012", "1226", "2500", "", false},
        {"Sale without ExpDate", Transaction({"TranCode=Sale", "AcctNo=60001234", "Purchase=1.00"}), TRAN_SALE, "Sale",
         "60001234", "1249", "100", "", false},
        {"Return of one cent", Transaction({"TranCode=Return", "AcctNo=6000", "Purchase=0.01"}), TRAN_RETURN, "Return",
         "6000", "1249", "001", "", false},
        {"Reload with a negative amount", Transaction({"TranCode=Reload", "AcctNo=60001234", "Purchase=-5.00"}),
         TRAN_RELOAD, "Reload", "60001234", "1249", "500", "", false},
        {"NoNSFSale", Transaction({"TranCode=NoNSFSale", "AcctNo=60001234", "Purchase=9.99"}), TRAN_NONSF_SALE,
         "NoNSFSale", "60001234", "1249", "999", "", false},
        {"Balance with 0.00", Transaction({"TranCode=Balance", "AcctNo=60001234", "Purchase=0.00"}), TRAN_BALANCE,
         "Balance", "60001234", "1249", "000", "", false},
        {"Balance without Purchase", Transaction({"TranCode=Balance", "AcctNo=60001234"}), TRAN_BALANCE, "Balance",
         "60001234", "1249", "000", "", false},
        {"CashOut with 0.00", Transaction({"TranCode=CashOut", "AcctNo=60001234", "Purchase=0.00"}), TRAN_CASHOUT,
         "CashOut", "60001234", "1249", "000", "", false},
        {"VoidSale keeps the last six of AuthCode",
         Transaction({"TranCode=VoidSale", "AuthCode=AB345678", "AcctNo=60001234", "Purchase=1.00"}), TRAN_VOID_SALE,
         "VoidSale", "60001234", "1249", "100", "345678", false},
        {"VoidReturn keeps the last six of AuthCode",
         Transaction({"TranCode=VoidReturn", "AuthCode=AB345678", "AcctNo=60001234", "Purchase=1.00"}),
         TRAN_VOID_RETURN, "VoidReturn", "60001234", "1249", "100", "345678", false},
        {"VoidIssue keeps the whole AuthCode",
         Transaction({"TranCode=VoidIssue", "AuthCode=AB345678", "AcctNo=60001234", "Purchase=1.00"}), TRAN_VOID_ISSUE,
         "VoidIssue", "60001234", "1249", "100", "AB345678", false},
        {"VoidReload keeps the whole AuthCode",
         Transaction({"TranCode=VoidReload", "AuthCode=AB345678", "AcctNo=60001234", "Purchase=1.00"}),
         TRAN_VOID_RELOAD, "VoidReload", "60001234", "1249", "100", "AB345678", false},
        {"VoidSale with a short AuthCode",
         Transaction({"TranCode=VoidSale", "AuthCode=123", "AcctNo=60001234", "Purchase=1.00"}), TRAN_VOID_SALE,
         "VoidSale", "60001234", "1249", "100", "123", false},
        {"Track2 with expiry", Transaction({"TranCode=Sale", "Track2=6000123456789=2512101", "Purchase=1.00"}),
         TRAN_SALE, "Sale", "6000123456789", "1225", "100", "", true},
        {"Track2 with only three characters after '='",
         Transaction({"TranCode=Sale", "Track2=6000123456789=251", "Purchase=1.00"}), TRAN_SALE, "Sale",
         "6000123456789", "", "100", "", true},
        {"Track2 with exactly four characters after '='",
         Transaction({"TranCode=Sale", "Track2=6000123456789=2512", "Purchase=1.00"}), TRAN_SALE, "Sale",
         "6000123456789", "1225", "100", "", true},
        {"Track2 without '='", Transaction({"TranCode=Sale", "Track2=6000", "Purchase=1.00"}), TRAN_SALE, "Sale", "",
         "", "100", "", true},
        {"Track2 wins over AcctNo and ExpDate is not checked",
         Transaction(
             {"TranCode=Sale", "AcctNo=5555555555", "ExpDate=12345", "Track2=6000123=3001xyz", "Purchase=1.00"}),
         TRAN_SALE, "Sale", "6000123", "0130", "100", "", true},
        {"later TranCode replaces an earlier one",
         Transaction({"TranCode=Sale", "AcctNo=60001234", "TranCode=Reload", "Purchase=1.00"}), TRAN_RELOAD, "Reload",
         "60001234", "1249", "100", "", false},
        {"later valid TranCode replaces an invalid one",
         Transaction({"TranCode=Bogus", "AcctNo=60001234", "TranCode=Sale", "Purchase=1.00"}), TRAN_SALE, "Sale",
         "60001234", "1249", "100", "", false},
        {"pieces without '=' and unknown names are ignored",
         Transaction({"garbage", "TranCode", "Unknown=1", "TranCode=Sale", "=x", "AcctNo=60001234", "Purchase=1.00"}),
         TRAN_SALE, "Sale", "60001234", "1249", "100", "", false},
    };
    for (const auto& c : cases) {
        const CRequest r = Parsed(c.pieces);
        EXPECT_EQ(r.m_nEnvelope, ENVELOPE_OK) << c.what;
        // An accepted payload moves the code from its initial 1000 to 1003.
        EXPECT_EQ(r.m_nErrorCode, 1003) << c.what;
        EXPECT_EQ(r.m_nTranCode, c.tranCode) << c.what;
        EXPECT_EQ(r.m_strTranCodeName, c.tranCodeName) << c.what;
        EXPECT_EQ(r.m_strAcctNo, c.acctNo) << c.what;
        EXPECT_EQ(r.m_strExpDate, c.expDate) << c.what;
        EXPECT_EQ(r.m_strPurchase, c.purchase) << c.what;
        // The amount to authorize starts out equal to the purchase, also where Balance filled in
        // the default "000".
        EXPECT_EQ(r.m_strAuthorize, c.purchase) << c.what;
        EXPECT_EQ(r.m_strAuthCode, c.authCode) << c.what;
        EXPECT_EQ(r.m_bSwiped, c.swiped) << c.what;
        EXPECT_EQ(r.m_strTStream, "Transaction") << c.what;
        // Card type, letter and flag are fixed for a prepaid request and not derived from the
        // account: no row of the CardTypeFromAccount table gives the letter P.
        EXPECT_EQ(r.m_strCardType, "PrePaid") << c.what;
        EXPECT_EQ(r.m_chCardLetter, 'P') << c.what;
        EXPECT_TRUE(r.m_bCardFlag) << c.what;
        EXPECT_EQ(r.m_strInvoiceNo, "INV1") << c.what;
        EXPECT_EQ(r.m_strRefNo, "REF1") << c.what;
    }
}

TEST(RequestFields, TextFieldsAreCutAndFlagsSet) {
    const std::string memo45(45, 'm');
    // The front differs from the rest so that the test can tell which end is cut. InvoiceNo keeps
    // its last 25 characters, so "ABCDE" goes and the sevens stay.
    const std::string invoice30 = "ABCDE" + std::string(25, '7');
    const CRequest r =
        Parsed({"TStream=Transaction", "MerchantID=M", "TranType=PrePaid", "InvoiceNo=" + invoice30, "RefNo=R=1",
                "TranCode=Sale", "AcctNo=60001234", "Purchase=1.00", "Memo=" + memo45, "Name=" + std::string(35, 'n'),
                "OperatorID=" + std::string(25, 'o'), "ShiftID=" + std::string(21, 's'),
                "TerminalName=" + std::string(22, 't'), "TerminalID=" + std::string(40, 'i'), "Duplicate=Override",
                "AccountSource=Contactless", "CVVData=123"});
    ASSERT_EQ(r.m_nTranCode, TRAN_SALE);
    // Unlike InvoiceNo, the other fields are cut from 45, 35, 25, 21 and 22 characters down to
    // their limits of 40, 30 and 20. Their values repeat one character, so only the length is
    // checked.
    EXPECT_EQ(r.m_strMemo, std::string(40, 'm'));
    EXPECT_EQ(r.m_strInvoiceNo, std::string(25, '7'));
    EXPECT_EQ(r.m_strRefNo, "R=1");  // split at the first '=' only
    EXPECT_EQ(r.m_strName, std::string(30, 'n'));
    EXPECT_EQ(r.m_strOperatorID, std::string(20, 'o'));
    EXPECT_EQ(r.m_strShiftID, std::string(20, 's'));
    EXPECT_EQ(r.m_strTerminalName, std::string(20, 't'));
    // TerminalID has no cut at this length: all 40 characters are kept, twice what TerminalName
    // may hold.
    EXPECT_EQ(r.m_strTerminalID, std::string(40, 'i'));
    EXPECT_TRUE(r.m_bOverride);
    EXPECT_TRUE(r.m_bContactless);
    EXPECT_EQ(r.m_strCVVData, "123");
    EXPECT_TRUE(r.m_bCVVPresent);

    // The counterpart with flags off. "override" in lower case does not match "Override", and
    // another AccountSource leaves the contactless flag clear. An empty Name is accepted, whereas
    // an empty ExpDate on a keyed card is refused.
    const CRequest plain = Parsed(Transaction(
        {"TranCode=Sale", "AcctNo=60001234", "Purchase=1.00", "Name=", "Duplicate=override", "AccountSource=Reader"}));
    ASSERT_EQ(plain.m_nTranCode, TRAN_SALE);
    EXPECT_EQ(plain.m_strName, "");
    EXPECT_FALSE(plain.m_bOverride);
    EXPECT_FALSE(plain.m_bContactless);
    EXPECT_FALSE(plain.m_bCVVPresent);
    EXPECT_EQ(plain.m_strCVVData, "");
    EXPECT_EQ(plain.m_strMemo, "");
}

// Members are filled while the checks run and are not rolled back on a refusal, so code that
// handles a refused request can still use the fields read up to that point. Reordering the parser
// changes which ones are there.
TEST(RequestFields, KeptFieldsBeforeTheFailureStaySet) {
    // TerminalID and Name are taken before the MerchantID check, OperatorID only after it.
    const CRequest r = Parsed({"TStream=Transaction", "TerminalID=T9", "Name=Pat", "OperatorID=Op"});
    EXPECT_EQ(r.m_nErrorCode, 4018);
    EXPECT_EQ(r.m_strTStream, "Transaction");
    EXPECT_EQ(r.m_strTerminalID, "T9");
    EXPECT_EQ(r.m_strName, "Pat");
    EXPECT_EQ(r.m_strOperatorID, "");

    // InvoiceNo is stored as soon as its own check has passed, before RefNo is looked at.
    const CRequest noRef = Parsed({"TStream=Transaction", "MerchantID=M", "TranType=PrePaid", "InvoiceNo=I5"});
    EXPECT_EQ(noRef.m_nErrorCode, 4023);
    EXPECT_EQ(noRef.m_strInvoiceNo, "I5");
}

TEST(RequestFields, AdminServerVersionNeedsOnlyMerchantId) {
    struct Case {
        std::vector<std::string> pieces;
    };
    // MerchantID has to be present but may be empty, as the second row shows. The third shows that
    // TranType does not matter to an admin request and that the later TranCode replaces "Sale".
    const Case cases[] = {
        {{"TStream=Admin", "MerchantID=M", "TranCode=ServerVersion"}},
        {{"TStream=Admin", "MerchantID=", "TranType=Administrative", "TranCode=ServerVersion"}},
        {{"TStream=Admin", "MerchantID=M", "TranType=Credit", "TranCode=Sale", "TranCode=ServerVersion"}},
    };
    for (const auto& c : cases) {
        const CRequest r = Parsed(c.pieces);
        EXPECT_EQ(r.m_nTranCode, TRAN_SERVER_VERSION) << Payload(c.pieces);
        // The name stays "INVALID" although the request is accepted; for an admin request only the
        // numeric code identifies the transaction.
        EXPECT_EQ(r.m_strTranCodeName, "INVALID");
        EXPECT_EQ(r.m_nErrorCode, 1003);
        EXPECT_EQ(r.m_nEnvelope, ENVELOPE_OK);
        EXPECT_EQ(r.m_strTStream, "Admin");
    }

    CRequest direct;
    // ParseAdminRequest judges TranCode alone. It succeeds here without TStream or MerchantID, so
    // ParseRequest has to check those before it passes the fields on.
    EXPECT_TRUE(direct.ParseAdminRequest({{"TranCode", "ServerVersion"}}));
    EXPECT_EQ(direct.m_nTranCode, TRAN_SERVER_VERSION);
    CRequest refused;
    EXPECT_FALSE(refused.ParseAdminRequest({{"TranType", "Administrative"}}));
    EXPECT_EQ(refused.m_nErrorCode, 100219);
    EXPECT_EQ(refused.m_nTranCode, 0);
}

TEST(RequestFields, ParsePrePaidRequestReturnsWhetherItSettledTheTranCode) {
    CRequest r;
    // Set beforehand to prove that a keyed account clears the flag, even when the parse then fails
    // on the two-character account "60".
    r.m_bSwiped = true;
    EXPECT_FALSE(r.ParsePrePaidRequest({{"TranCode", "Sale"}, {"AcctNo", "60"}}));
    EXPECT_FALSE(r.m_bSwiped);
    EXPECT_EQ(r.m_nErrorCode, 100204);

    CRequest ok;
    // InvoiceNo, RefNo and TranType are missing here and the call still succeeds, since those
    // checks belong to ParseRequest. "6000" is the shortest account length that passes.
    EXPECT_TRUE(ok.ParsePrePaidRequest({{"TranCode", "CashOut"}, {"AcctNo", "6000"}, {"Purchase", "2.00"}}));
    EXPECT_EQ(ok.m_nTranCode, TRAN_CASHOUT);
    EXPECT_EQ(ok.m_strPurchase, "200");
}

TEST(RequestFields, ParseRequestOnlyParsesAnOpenedEnvelope) {
    const std::string valid = Payload(Transaction({"TranCode=Sale", "AcctNo=60001234", "Purchase=1.00"}));
    // The payload is a valid Sale, so if it were parsed by mistake the transaction code, the error
    // code and TStream would all change. 1000 is the code of a request that has not been parsed.
    for (std::int32_t envelope : {ENVELOPE_ABORT, ENVELOPE_ERROR}) {
        CRequest r;
        r.m_nEnvelope = envelope;
        r.m_strRequest = valid;
        r.ParseRequest();
        EXPECT_EQ(r.m_nEnvelope, envelope);
        EXPECT_EQ(r.m_nTranCode, 0);
        EXPECT_EQ(r.m_nErrorCode, 1000);
        EXPECT_EQ(r.m_strTStream, "");
    }
    // The same payload with an opened envelope gives a Sale, which shows that the state alone made
    // the difference above.
    CRequest opened;
    opened.m_nEnvelope = ENVELOPE_OK;
    opened.m_strRequest = valid;
    opened.ParseRequest();
    EXPECT_EQ(opened.m_nEnvelope, ENVELOPE_OK);
    EXPECT_EQ(opened.m_nTranCode, TRAN_SALE);
}

TEST(RequestFields, AmountAndQuantityDigits) {
    struct Case {
        std::string text;
        std::string amount;
        std::string quantity;
    };
    // Only '+', '-' and '.' are removed, wherever they stand: "+1.2-3" gives "123" and "a.b" gives
    // "ab". Neither helper validates or rescales, so "1.000" becomes "1000" in both, and the
    // format must be checked before the call. They differ on empty text: two zeros for an amount,
    // three for a quantity.
    const Case cases[] = {
        {"", "00", "000"},         {"-5.00", "500", "500"},   {"+1.2-3", "123", "123"},
        {"12.34", "1234", "1234"}, {"1.000", "1000", "1000"}, {"a.b", "ab", "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRequest::AmountDigits(c.text), c.amount) << c.text;
        EXPECT_EQ(CRequest::QuantityDigits(c.text), c.quantity) << c.text;
    }
}

TEST(RequestFields, LineItems) {
    struct Item {
        std::string code, quantity, unitCost, total;
    };
    struct Case {
        const char* what;
        CRequestFieldMap fields;
        bool ok;
        std::int32_t code;  // error code when refused
        // Counts from 0 while the field names count from 1, so ItemCode3 is found at index 2.
        std::size_t index;  // item checked
        Item item;
    };
    // An item's parts are checked in the order code, quantity, unit cost, total, with the codes
    // 100239, 100240, 100241 and 100244, and each is stored once it has passed. Quantity and unit
    // cost need three decimals and the total needs two: "1.00" is refused as a quantity and
    // "1.000" as a total. A code has two or three characters, and "12" becomes "012". Items need
    // not start at 1, since ItemCode3 or ItemCode5 alone is accepted.
    const Case cases[] = {
        {"no items at all", {}, true, 1000, 0, {"", "", "", ""}},
        {"two-character code gets a leading zero",
         {{"ItemCode1", "12"}, {"ItemQuantity1", "1.000"}, {"ItemUnitCost1", "2.500"}, {"ItemTotal1", "2.50"}},
         true,
         1000,
         0,
         {"012", "1000", "2500", "250"}},
        {"three-character code kept, signs dropped",
         {{"ItemCode3", "ABC"}, {"ItemQuantity3", "-2.000"}, {"ItemUnitCost3", ".500"}, {"ItemTotal3", "-1.00"}},
         true,
         1000,
         2,
         {"ABC", "2000", "500", "100"}},
        {"fifth item",
         {{"ItemCode5", "999"}, {"ItemQuantity5", "1.000"}, {"ItemUnitCost5", "1.000"}, {"ItemTotal5", "1.00"}},
         true,
         1000,
         4,
         {"999", "1000", "1000", "100"}},
        {"one-character code", {{"ItemCode1", "1"}}, false, 100239, 0, {"", "", "", ""}},
        {"four-character code", {{"ItemCode2", "1234"}}, false, 100239, 1, {"", "", "", ""}},
        {"empty code", {{"ItemCode1", ""}}, false, 100239, 0, {"", "", "", ""}},
        {"missing quantity", {{"ItemCode1", "123"}}, false, 100240, 0, {"123", "", "", ""}},
        {"quantity with two decimals",
         {{"ItemCode1", "123"}, {"ItemQuantity1", "1.00"}},
         false,
         100240,
         0,
         {"123", "", "", ""}},
        {"bad unit cost",
         {{"ItemCode1", "123"}, {"ItemQuantity1", "1.000"}, {"ItemUnitCost1", "1.00"}},
         false,
         100241,
         0,
         {"123", "1000", "", ""}},
        {"bad total",
         {{"ItemCode1", "123"}, {"ItemQuantity1", "1.000"}, {"ItemUnitCost1", "1.000"}, {"ItemTotal1", "1.000"}},
         false,
         100244,
         0,
         {"123", "1000", "1000", ""}},
        {"missing total",
         {{"ItemCode4", "12"}, {"ItemQuantity4", "1.000"}, {"ItemUnitCost4", "1.000"}},
         false,
         100244,
         3,
         {"012", "1000", "1000", ""}},
    };
    for (const auto& c : cases) {
        CRequest r;
        EXPECT_EQ(r.ParseLineItems(c.fields), c.ok) << c.what;
        // On success the code remains 1000: ParseLineItems reports only failures and leaves the
        // accepted code to its caller.
        EXPECT_EQ(r.m_nErrorCode, c.code) << c.what;
        const CLineItem& item = r.m_LineItems[c.index];
        EXPECT_EQ(item.m_strItemCode, c.item.code) << c.what;
        EXPECT_EQ(item.m_strQuantity, c.item.quantity) << c.what;
        EXPECT_EQ(item.m_strUnitCost, c.item.unitCost) << c.what;
        EXPECT_EQ(item.m_strTotal, c.item.total) << c.what;
    }

    // A good first item stays kept when the second one fails.
    CRequest r;
    // Items are handled in number order and earlier ones are not cleared, so after a false return
    // the array can hold finished items next to an empty one.
    EXPECT_FALSE(r.ParseLineItems({{"ItemCode1", "11"},
                                   {"ItemQuantity1", "1.000"},
                                   {"ItemUnitCost1", "1.000"},
                                   {"ItemTotal1", "1.00"},
                                   {"ItemCode2", "x"}}));
    EXPECT_EQ(r.m_nErrorCode, 100239);
    EXPECT_EQ(r.m_LineItems[0].m_strItemCode, "011");
    EXPECT_EQ(r.m_LineItems[0].m_strTotal, "100");
}

TEST(RequestFields, CardTypeFromAccount) {
    struct Case {
        std::string account;
        std::string type;
        char letter;
        bool flag;
    };
    // Both the prefix and the length decide. A leading 4 is VISA with 13, 16 or 19 digits but
    // OTHER with 15, and JCB covers 3528 to 3589 inclusive for 16 digits. The letter cannot be
    // worked out from the name: JCB gives J for 15 digits and O for 16, and V stands for both VISA
    // and VOYAGER, which differ in the flag. The check digit plays no part: 4111111111111 sums to
    // 22 and is still VISA.
    const Case cases[] = {
        {"180012345678901", "JCB", 'J', true},
        {"213112345678901", "JCB", 'J', true},
        {"213212345678901", "OTHER", 'O', true},
        {"341234567890123", "AMEX", 'O', true},
        {"371234567890123", "AMEX", 'O', true},
        {"351234567890123", "OTHER", 'O', true},
        {"36123456789012", "M/C", 'O', true},
        {"30123456789012", "DCLB", 'O', true},
        {"38123456789012", "DCLB", 'O', true},
        {"3528123456789012", "JCB", 'O', true},
        {"3589123456789012", "JCB", 'O', true},
        {"3527123456789012", "OTHER", 'O', true},
        {"3590123456789012", "OTHER", 'O', true},
        {"4111111111111", "VISA", 'V', false},
        {"4111111111111111", "VISA", 'V', false},
        {"4111111111111111111", "VISA", 'V', false},
        {"411111111111111", "OTHER", 'O', true},
        {"5500000000000004", "M/C", 'M', false},
        {"550000000000004", "OTHER", 'O', true},
        {"6011000000000004", "DCVR", 'D', true},
        {"6500000000000002", "DCVR", 'D', true},
        {"6200000000000000", "OTHER", 'O', true},
        {"6900460000000000001", "WEX", 'W', true},
        {"6900470000000000001", "OTHER", 'O', true},
        {"7088000000000000000", "VOYAGER", 'V', true},
        {"8112345678901", "DCLB", 'C', true},
        {"8212345678901", "OTHER", 'O', true},
        {"9112345678901", "OTHER", 'O', true},
        {"", "OTHER", 'O', true},
    };
    for (const auto& c : cases) {
        CRequest r;
        // The letter and the flag start at values no row expects, X and the opposite of the
        // expected flag, so a branch that forgets to set one of them fails even for OTHER.
        r.m_chCardLetter = 'X';
        r.m_bCardFlag = !c.flag;
        EXPECT_EQ(r.GetCardTypeFromAccount(c.account), c.type) << c.account;
        EXPECT_EQ(r.m_chCardLetter, c.letter) << c.account;
        EXPECT_EQ(r.m_bCardFlag, c.flag) << c.account;
    }
}

TEST(RequestFields, LuhnCheckDigit) {
    struct Case {
        std::string account;
        bool valid;
    };
    // From the right, every second digit is doubled, 9 is taken off results above 9, and the sum
    // must be a multiple of 10. For "59" that is 9 + (10 - 9) = 10, which is valid; for "19" it is
    // 9 + 2 = 11, which is not. Empty text would sum to 0 like "0" but is refused as a case of its
    // own. Dashes are not skipped: the grouped number fails although its digits alone pass.
    const Case cases[] = {
        {"4111111111111111", true},
        {"4111111111111112", false},
        {"79927398713", true},
        {"79927398710", false},
        {"5500000000000004", true},
        {"59", true},
        {"18", true},
        {"19", false},
        {"0", true},
        {"", false},
        {"4111-1111-1111-1111", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CRequest::IsCheckDigitValid(c.account), c.valid) << c.account;
}
