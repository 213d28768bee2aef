#include "tests/possim/fake_server.h"
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

namespace {

const std::string FS = "\x1c";
const std::string STX = "\x02";
const std::string ETX = "\x03";
const std::string DC1 = "\x11";
const std::string DC2 = "\x12";

}  // namespace

TEST(possimFrames, PayloadIsNameValueJoinedByFs) {
    possim::Fields fields = {{"TStream", "Transaction"}, {"Memo", "a=b"}, {"Empty", ""}};
    EXPECT_EQ(possim::BuildPayload(fields), "TStream=Transaction" + FS + "Memo=a=b" + FS + "Empty=");
    possim::SetField(fields, "Memo", "c");
    possim::SetField(fields, "Track2", "1234=2512");
    EXPECT_EQ(possim::BuildPayload(fields),
              "TStream=Transaction" + FS + "Memo=c" + FS + "Empty=" + FS + "Track2=1234=2512");
    EXPECT_EQ(possim::BuildPayload({}), "");
}

TEST(possimFrames, StandardRequestsCarryTheRequiredFields) {
    const possim::Request sale = possim::TransactionRequest("Sale", "t1", "INV9");
    EXPECT_EQ(sale.traceData, "t1");
    const std::string payload = possim::BuildPayload(sale.fields);
    for (const char* field : {"TStream=Transaction", "MerchantID=", "TranType=PrePaid", "InvoiceNo=INV9", "RefNo=INV9",
                              "TranCode=Sale", "AcctNo=", "Purchase=1.00"}) {
        EXPECT_NE(payload.find(field), std::string::npos) << field;
    }
    EXPECT_EQ(payload.find("AuthCode="), std::string::npos);
    EXPECT_EQ(possim::BuildPayload(possim::TransactionRequest("Balance").fields).find("Purchase="), std::string::npos);
    EXPECT_NE(possim::BuildPayload(possim::TransactionRequest("VoidSale").fields).find("AuthCode="), std::string::npos);
    EXPECT_EQ(possim::BuildPayload(possim::ServerVersionRequest().fields),
              "TStream=Admin" + FS + "MerchantID=POSSIM01" + FS + "TranCode=ServerVersion");
}

TEST(possimFrames, RequestAndAbortFrames) {
    EXPECT_EQ(possim::RequestFrame("AB", "0102", "C0FFEE"),
              "AB" + FS + "200" + STX + DC1 + "0102" + DC2 + "C0FFEE" + ETX);
    EXPECT_EQ(possim::AbortFrame("lane 3"), "lane 3" + FS + "A00" + STX + ETX);
    EXPECT_EQ(possim::AbortFrame(""), FS + "A00" + STX + ETX);
}

TEST(possimFrames, SealedRequestOpensWithThePrivateKeyAndRc4) {
    const std::string publicKeyText = test_support::PublicKeyTextOfPem(possim_test::Fixture("exchange_key.pem"));
    const std::optional<possim::ServerKey> key = possim::ServerKey::FromPublicKeyText(publicKeyText);
    ASSERT_TRUE(key);
    const possim::Request request = possim::TransactionRequest("Sale", "AB");
    const std::optional<possim::SealedRequest> sealed = possim::SealRequest(*key, request);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->sessionKey.size(), 16u);
    EXPECT_EQ(sealed->frame, possim::RequestFrame("AB", sealed->blobHex, sealed->payloadHex));
    EXPECT_EQ(sealed->payloadHex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(sealed->blobHex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // Decrypted by OpenSSL code of the tests' own, with the session key the blob carries.
    const test_support::ClientEnvelope cipher(publicKeyText, sealed->sessionKey);
    EXPECT_EQ(cipher.DecryptHex(sealed->payloadHex), possim::BuildPayload(request.fields));

    // A given session key is used as it is.
    const possim::Bytes fixed = *possim::FromHex(possim_test::Fixture("session_key.hex"));
    const std::optional<possim::SealedRequest> again = possim::SealRequest(*key, request, fixed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sessionKey, fixed);
    EXPECT_EQ(test_support::ClientEnvelope(publicKeyText, fixed).EncryptHex(possim::BuildPayload(request.fields)),
              again->payloadHex);
}

TEST(possimFrames, ServerFramesAreSplitAtEtxAndRead) {
    possim::FrameSplitter splitter;
    splitter.Feed(FS + "000" + STX + "one" + ETX + FS + "2");
    splitter.Feed("00" + STX + "ABCD" + ETX + "rest");
    const std::optional<std::string> first = splitter.Next();
    const std::optional<std::string> second = splitter.Next();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(splitter.Next());
    EXPECT_EQ(splitter.Pending(), "rest");

    const std::optional<possim::ServerFrame> clear = possim::ParseServerFrame(*first);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->mode, '0');
    EXPECT_EQ(clear->text, "one");
    const std::optional<possim::ServerFrame> encrypted = possim::ParseServerFrame(*second);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->mode, '2');
    EXPECT_EQ(encrypted->text, "ABCD");

    EXPECT_FALSE(possim::ParseServerFrame("junk"));
    EXPECT_FALSE(possim::ParseServerFrame(FS + "000X"));
    const std::optional<possim::ServerFrame> empty = possim::ParseServerFrame(FS + "000" + STX);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
}
