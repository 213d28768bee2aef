// The processor-host simulator: its certificates, its XML reader, its card-balance model read back by
// the server's own reply parser, and its fault modes seen through the server's host channel.

#include "tools/hostsim/hostsim.h"
#include "channel/sspi_provider.h"
#include "core/request.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timings.h"
#include "platform/openssl_ptr.h"
#include "processor/host_http.h"
#include "processor/host_tls_channel.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

using hostsim::CertKind;

// Both objects are made on the first call and shared by the tests of this program. The folder is
// declared first so that it is destroyed last, after the record of the files that live in it.
const hostsim::TestCertificates& Certs() {
    static TempFolder folder;
    // EXPECT_TRUE is used because a fatal assertion cannot return from a function that has a
    // result. After a failure the set is returned as it stands and is not made again, so the later
    // tests run with that same set.
    static const hostsim::TestCertificates certs = [] {
        hostsim::TestCertificates made;
        std::string error;
        EXPECT_TRUE(hostsim::MakeTestCertificates(folder.Path(), made, error)) << error;
        return made;
    }();
    return certs;
}

// The OpenSSL verification error of a certificate file against a CA file, for a TLS server "localhost".
int VerifyError(const std::string& certFile, const std::string& caFile) {
    // The context keeps plain pointers to the store and the certificate without owning them, so it
    // is declared last and freed first. A file that cannot be opened gives a null certificate,
    // which the check below reports.
    const platform::BioPtr file(BIO_new_file(certFile.c_str(), "r"));
    const platform::X509Ptr cert(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    const platform::X509StorePtr store(X509_STORE_new());
    const platform::X509StoreCtxPtr context(X509_STORE_CTX_new());
    // The order matters: the null checks come before the calls that use the pointers, and the
    // context must be initialised before its purpose and host name are set. The purpose makes a
    // certificate for another usage fail, and the host name makes a certificate for another name
    // fail; without them both would verify. The length 0 means the name ends at its null
    // character.
    if (!cert || !store || !context || X509_STORE_load_file(store.get(), caFile.c_str()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), cert.get(), nullptr) != 1 ||
        X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER) != 1 ||
        X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context.get()), "localhost", 0) != 1) {
        ADD_FAILURE() << "cannot set up the verification of " << certFile;
        // No test expects -1, and X509_V_OK is 0, so a failed setup cannot pass for a verification
        // result.
        return -1;
    }
    // Anything but 1 counts as a failure, including the negative results OpenSSL gives for
    // internal errors, and the reason is then read from the context.
    const int ok = X509_verify_cert(context.get());
    return ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
}

// Each certificate is held to one exact error code, because a bare "does not verify" would also
// accept a certificate that fails for some other reason than its kind.
TEST(HostSimCertificates, EachKindFailsTheWayItsNameSays) {
    const auto& certs = Certs();
    EXPECT_EQ(VerifyError(certs.Get(CertKind::Valid).certFile, certs.caFile), X509_V_OK);
    EXPECT_EQ(VerifyError(certs.Get(CertKind::Expired).certFile, certs.caFile), X509_V_ERR_CERT_HAS_EXPIRED);
    EXPECT_EQ(VerifyError(certs.Get(CertKind::WrongName).certFile, certs.caFile), X509_V_ERR_HOSTNAME_MISMATCH);
    EXPECT_EQ(VerifyError(certs.Get(CertKind::WrongUsage).certFile, certs.caFile), X509_V_ERR_INVALID_PURPOSE);
    EXPECT_EQ(VerifyError(certs.Get(CertKind::Untrusted).certFile, certs.caFile),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    // The same certificate passes against its own authority, so the failure above comes from the
    // issuer alone and not from its dates, name or usage.
    EXPECT_EQ(VerifyError(certs.Get(CertKind::Untrusted).certFile, certs.otherCaFile), X509_V_OK);
}

TEST(HostSimXml, TagsWithPrefixesQuotesAndEntities) {
    const auto tags = hostsim::ReadTags(
        "<?xml version=\"1.0\"?><ns:request\r\nxmlns=\"urn:x\"\r\npassword='a&amp;b&quot;c'>"
        "<svaRef\r\nval=\"1&#50;3\"/></ns:request><!-- <fake a=\"1\"/> -->");
    // Fatal, because the lines below index the first two tags. The request must come first: the
    // XML declaration before it yields no tag, and its "ns:" prefix is dropped.
    ASSERT_GE(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "request");
    EXPECT_EQ(tags[0].attributes.at("xmlns"), "urn:x");
    EXPECT_EQ(tags[0].attributes.at("password"), "a&b\"c");
    EXPECT_EQ(tags[1].name, "svaRef");
    // "&#50;" is the character with code 50, the digit 2, so 1&#50;3 reads as 123.
    EXPECT_EQ(tags[1].attributes.at("val"), "123");
    EXPECT_EQ(hostsim::EscapeXml("<a&'\">"), "&lt;a&amp;&apos;&quot;&gt;");
}

// Masking keeps the length of every value, so masked text still shows how long the original was. A
// card keeps its last four digits, while a value as short as "12" is hidden completely.
TEST(HostSimXml, MaskedTextHidesThePasswordAndTheCard) {
    const std::string masked =
        hostsim::MaskedRequestText("password=\"Secret1\"\r\nval=\"6011000000000012\"\r\nval=\"12\"\r\n");
    EXPECT_EQ(masked, "password=\"*******\"\r\nval=\"************0012\"\r\nval=\"**\"\r\n");
    // The four digits kept are the last of the account number, not of the whole track. The 13
    // characters before them (the start mark and 12 digits) and the 13 from the separator to the
    // end mark become asterisks.
    EXPECT_EQ(hostsim::MaskCardValue(";6011000000000012=25121010000?"), "*************0012*************");
    EXPECT_EQ(hostsim::MaskCardValue("6011000000000012=2512"), "************0012*****");
}

// ---- The model, through the server's request builder and reply parser -----------------------------

class CardModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams())); }

    // Builds a request with just the fields these tests need. Amounts are text in cents, and the
    // same amount is both the purchase and the amount to authorize. The request id is 14 fixed
    // digits and a six-digit counter, so the first in a test is 20260101000000100001; ids must
    // differ because a reversal finds its request by id.
    CRequest Make(std::int32_t tranCode, const std::string& card, const std::string& cents,
                  const std::string& refNo = {}) {
        CRequest r;
        r.m_nEnvelope = ENVELOPE_ERROR;  // no client reply is built here
        r.m_nTranCode = tranCode;
        r.m_strTranCodeName = CRequest::GetTranCodeName(tranCode);
        r.m_strAcctNo = card;
        r.m_strAuthorize = cents;
        r.m_strPurchase = cents;
        r.m_strRefNo = refNo;
        r.m_strRequestId = "20260101000000" + std::to_string(100000 + ++m_sequence);
        return r;
    }

    // Sends the request to the model and reads its reply as the server does.
    CRequest Run(CRequest r) {
        // The request is taken by value, so the reply fields are filled in only on the copy that
        // is returned. Callers must read the approval, the balance and the order id from the
        // result, not from what they passed in.
        EXPECT_TRUE(r.BuildHostRequest());
        r.m_strHostReply = m_model.Answer(r.m_strHostRequest);
        r.ParseHostReply();
        return r;
    }

    // GoogleTest makes a new fixture for each test, so cards and orders carry over between the Run
    // calls of one test but never into another.
    hostsim::CardModel m_model;
    int m_sequence = 0;
};

// Only the builder and the simulator's request parser take part here; nothing is sent to the
// model, so the cards need not be active.
TEST_F(CardModelTest, TheServersRequestsAreReadAsTheyWereMeant) {
    CRequest sale = Make(TRAN_SALE, "6011000000000012", "1234");
    sale.m_bSwiped = true;
    sale.m_strTrack2 = "6011000000000012=2512";
    ASSERT_TRUE(sale.BuildHostRequest());
    const hostsim::ParsedRequest parsed = hostsim::ParseRequestXml(sale.m_strHostRequest);
    EXPECT_EQ(parsed.operation, "storedValuePayment");
    EXPECT_EQ(parsed.amount, 1234);
    // For a swiped sale the track data is sent in place of the account number, so the parsed card
    // includes the separator and what follows it.
    EXPECT_EQ(parsed.card, "6011000000000012=2512");
    EXPECT_EQ(parsed.acquired, "SWIPE");
    EXPECT_EQ(parsed.requestId, sale.m_strRequestId);
    EXPECT_FALSE(parsed.acceptNsf);

    CRequest nsf = Make(TRAN_NONSF_SALE, "1", "5");
    ASSERT_TRUE(nsf.BuildHostRequest());
    EXPECT_TRUE(hostsim::ParseRequestXml(nsf.m_strHostRequest).acceptNsf);

    // The reference number of a void goes out as the order id, which is how the host finds the
    // sale to take back.
    CRequest voidSale = Make(TRAN_VOID_SALE, "1", "5", "ORD9");
    ASSERT_TRUE(voidSale.BuildHostRequest());
    EXPECT_EQ(hostsim::ParseRequestXml(voidSale.m_strHostRequest).orderId, "ORD9");

    CRequest reversal = Make(TRAN_REVERSAL, "1", "5");
    // This is the id of the request to undo. It is separate from the reversal's own request id,
    // which Make has already set.
    reversal.m_strReverseRequestId = "20260101000000123456";
    ASSERT_TRUE(reversal.BuildHostRequest());
    EXPECT_EQ(hostsim::ParseRequestXml(reversal.m_strHostRequest).reversedRequestId, "20260101000000123456");

    // Reload and return share one operation, so the host cannot tell them apart by its name.
    const std::pair<std::int32_t, const char*> kinds[] = {
        {TRAN_ISSUE, "activate"},         {TRAN_RELOAD, "addValue"}, {TRAN_RETURN, "addValue"},
        {TRAN_BALANCE, "balanceInquiry"}, {TRAN_CASHOUT, "close"},   {TRAN_VOID_ISSUE, "voidOrderById"}};
    for (const auto& [tranCode, operation] : kinds) {
        CRequest r = Make(tranCode, "1", "5");
        ASSERT_TRUE(r.BuildHostRequest());
        EXPECT_EQ(hostsim::ParseRequestXml(r.m_strHostRequest).operation, operation) << tranCode;
    }
}

// The steps build on each other, so their order is fixed. The balance runs 50.00, 60.00 after the
// reload, 35.00 after the sale, 0.00 after the partial sale, 12.50 after the return, and 0.00 when
// the card is closed.
TEST_F(CardModelTest, ACardsLifeFromActivationToClose) {
    const std::string card = "6011000000000012";
    CRequest r = Run(Make(TRAN_ISSUE, card, "5000"));
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strBalance, "50.00");
    EXPECT_FALSE(r.m_strOrderId.empty());

    // The declined activation must not add its 1.00: the reload below ends at 60.00, not 61.00.
    r = Run(Make(TRAN_ISSUE, card, "100"));
    EXPECT_FALSE(r.m_bApproved);
    EXPECT_EQ(r.m_strReplyText, "Card already active");

    r = Run(Make(TRAN_RELOAD, card, "1000"));
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strBalance, "60.00");

    r = Run(Make(TRAN_SALE, card, "2500"));
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strBalance, "35.00");
    // The authorization code carries the new balance in cents, padded to six digits: 35.00 becomes
    // 003500. It is not the sale amount, which was 25.00.
    EXPECT_EQ(r.m_strReplyAuthCode, "003500");

    // A decline for lack of funds still reports the balance, and leaves it unchanged.
    r = Run(Make(TRAN_SALE, card, "10000"));
    EXPECT_FALSE(r.m_bApproved);
    EXPECT_EQ(r.m_strReplyText, "Insufficient funds");
    EXPECT_EQ(r.m_strBalance, "35.00");

    // The same amount that was just declined is approved in part here: 100.00 is asked for, the
    // 35.00 on the card is taken, and the authorized amount is lowered to match.
    r = Run(Make(TRAN_NONSF_SALE, card, "10000"));
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strAuthorize, "3500");
    EXPECT_EQ(r.m_strBalance, "0.00");

    r = Run(Make(TRAN_BALANCE, card, ""));
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strBalance, "0.00");

    // This result is not checked directly; the cash-out below proves it by paying out exactly
    // 1250.
    Run(Make(TRAN_RETURN, card, "1250"));
    r = Run(Make(TRAN_CASHOUT, card, ""));
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strAuthorize, "1250");
    EXPECT_EQ(r.m_strBalance, "0.00");
    EXPECT_EQ(r.m_strReplyAuthCode, "000000");

    // A balance of zero did not stop the earlier inquiry, so it is the closing of the card that
    // gets this one declined.
    r = Run(Make(TRAN_BALANCE, card, ""));
    EXPECT_FALSE(r.m_bApproved);
    r = Run(Make(TRAN_SALE, "4111111111111111", "1"));
    EXPECT_FALSE(r.m_bApproved);
    EXPECT_EQ(r.m_strReplyText, "Card not active");
}

TEST_F(CardModelTest, VoidsAndTimeoutReversalsTakeOrdersBack) {
    const std::string card = "6011000000000020";
    Run(Make(TRAN_ISSUE, card, "2000"));
    const CRequest sale = Run(Make(TRAN_SALE, card, "500"));
    ASSERT_TRUE(sale.m_bApproved);

    // The void passes "0" as its amount. The 500 that comes back is the amount of the order
    // itself, and it brings the balance from 15.00 back to 20.00.
    CRequest r = Run(Make(TRAN_VOID_SALE, card, "0", sale.m_strOrderId));
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strAuthorize, "500");
    EXPECT_EQ(r.m_strBalance, "20.00");
    // An order can be taken back once; a second void must not credit the card again.
    r = Run(Make(TRAN_VOID_SALE, card, "0", sale.m_strOrderId));
    EXPECT_FALSE(r.m_bApproved);
    EXPECT_EQ(r.m_strReplyText, "Order not found");

    const CRequest reload = Run(Make(TRAN_RELOAD, card, "700"));
    CRequest reversal = Make(TRAN_REVERSAL, card, "700");
    // A reversal names the request id, not the order id as a void does, because a lane whose sale
    // timed out never received an order id. Here it takes the balance from 27.00 back to 20.00.
    reversal.m_strReverseRequestId = reload.m_strRequestId;
    r = Run(reversal);
    EXPECT_TRUE(r.m_bApproved);
    EXPECT_EQ(r.m_strBalance, "20.00");
    hostsim::CardModel::Card state;
    ASSERT_TRUE(m_model.GetCard(card, state));
    EXPECT_EQ(state.balance, 2000);
    const auto reversed = m_model.ReversedRequestIds();
    // The voided sale is counted as well, which puts the reload second. The declined second void
    // adds nothing.
    ASSERT_EQ(reversed.size(), 2u);
    EXPECT_EQ(reversed[1], reload.m_strRequestId);

    // A reversal of a request the model never saw changes nothing and is still answered.
    CRequest unknown = Make(TRAN_REVERSAL, card, "1");
    // Make numbers its requests upward from 100001, so this id belongs to none of them.
    unknown.m_strReverseRequestId = "20260101000000999999";
    EXPECT_TRUE(Run(unknown).m_bApproved);
}

// ---- The server side, through the host channel ---------------------------------------------------

class HostSimServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
        CMerchantParams params = g_SettingsStore.GetParams();
        params.Entries().Find(8)->SetValue("Y");
        ASSERT_TRUE(g_SettingsStore.SetParams(params));
        // The provider is global and TearDown does not release it, so it is set up only if no
        // earlier test has done so.
        if (!g_SspiProvider.IsAcquired()) {
            ASSERT_TRUE(g_SspiProvider.Init());
        }
        // Timings and the shutdown event are global too. They are set before any channel is made,
        // and the short reply budget keeps the tests that get no whole reply from waiting long.
        STimings timings;
        timings.m_nHostReplyMs = 1500;
        timings.m_nHostHandshakeReadMs = 2000;
        SetTimings(timings);
        g_ShutdownEvent.Reset();
        hostsim::HostSim::Options options;
        // The valid certificate matches both the authority file and the name "localhost" that the
        // tests give their channels.
        options.cert = Certs().Get(CertKind::Valid);
        m_sim = std::make_unique<hostsim::HostSim>(options);
        std::string error;
        ASSERT_TRUE(m_sim->Start(error)) << error;
    }
    // The simulator goes first, then the default timings return, so that the short budgets do not
    // reach tests that run later in this process.
    void TearDown() override {
        m_sim.reset();
        SetTimings(STimings{});
    }

    // One exchange with the simulator; the channel stays for the test to look at.
    bool Post(CHostTlsChannel& channel, const std::string& body) {
        // False means either that no connection was made or that the exchange failed. A test that
        // needs to know which looks at the channel or at what the simulator recorded.
        if (!channel.Connect("localhost", m_sim->Port())) return false;
        CRequest request;
        request.m_strHostRequest = body;
        EXPECT_TRUE(channel.BuildRequest(request));
        return channel.SendRequest();
    }

    std::unique_ptr<hostsim::HostSim> m_sim;
};

TEST_F(HostSimServerTest, RecordsTheExactBytesOfEachPost) {
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    const std::string body =
        "<request\r\nrequestId=\"R7\"\r\npassword=\"pw\">\r\n<balanceInquiry\r\nsvaRef=\"1\"/>\r\n"
        "<svaRef\r\nacquired=\"MANUAL\"\r\nval=\"42\"\r\nid=\"1\"/>\r\n</request>\r\n";
    ASSERT_TRUE(Post(channel, body)) << channel.GetLastErrorText();
    // The simulator records on its own side of the connection, so the test waits for the record
    // before reading it.
    ASSERT_TRUE(m_sim->WaitForRequests(1, 2000));
    const auto request = m_sim->Requests().at(0);
    // Compares the headers and the body in one go with what the channel says it sent.
    EXPECT_EQ(request.raw, channel.GetRequestText());
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.parsed.operation, "balanceInquiry");
    EXPECT_EQ(request.parsed.requestId, "R7");
    EXPECT_EQ(request.parsed.password, "pw");
    EXPECT_EQ(request.connection, 1);
    // An unknown card is declined in the reply body.
    EXPECT_NE(channel.GetReply().m_strBody.find("<balanceInquiry status=\"declined\""), std::string::npos);
}

TEST_F(HostSimServerTest, AnHttpErrorCarriesItsTwoHeaders) {
    hostsim::ConnectionPlan plan;
    plan.httpStatus = 412;
    plan.errorCode = "17";
    plan.errorReason = "Bad";
    m_sim->SetDefaultPlan(plan);
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    // The reply arrives whole, but a status of 412 still makes the exchange a failure. The error
    // text is then put together from the two headers as "17-Bad".
    EXPECT_FALSE(Post(channel, "<request/>"));
    EXPECT_EQ(channel.GetReplyText(),
              "HTTP/1.1 412 Precondition Failed\r\nError-Code: 17\r\nError-Reason: Bad\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(channel.GetLastErrorText(), "17-Bad");
}

TEST_F(HostSimServerTest, WithoutContentLengthTheReplyEndsWithTheSession) {
    hostsim::ConnectionPlan plan;
    plan.noContentLength = true;
    m_sim->SetDefaultPlan(plan);
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    // With no length given, an orderly end of the session marks the end of the body and the
    // exchange succeeds. A reset, tested further down, does not count as such an end.
    EXPECT_TRUE(Post(channel, "<request/>")) << channel.GetLastErrorText();
    EXPECT_EQ(channel.GetReplyText().find("Content-Length"), std::string::npos);
}

TEST_F(HostSimServerTest, ADelayedReplyComesAfterTheDelay) {
    hostsim::ConnectionPlan plan;
    // The delay must stay well below the 1500 ms reply budget of SetUp, or the exchange would time
    // out instead of succeeding late.
    plan.delayMs = 300;
    m_sim->SetDefaultPlan(plan);
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Post(channel, "<request/>"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(HostSimServerTest, RefusingConnectionsAndListeningAgain) {
    ASSERT_TRUE(m_sim->SetRefusing(true));
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    EXPECT_FALSE(channel.Connect("localhost", m_sim->Port()));
    EXPECT_EQ(channel.GetLastErrorCode(), SOCKET_ERR_CONNECT);
    ASSERT_TRUE(m_sim->SetRefusing(false));
    EXPECT_TRUE(Post(channel, "<request/>")) << channel.GetLastErrorText();
    // The refused attempt is not counted, and the same channel object can connect after its failed
    // try.
    EXPECT_EQ(m_sim->ConnectionCount(), 1);
}

TEST_F(HostSimServerTest, AResetPartWayThroughTheReplyLeavesOnlyThePartThatWentOut) {
    hostsim::ConnectionPlan plan;
    // 17 bytes are exactly the status line: 15 characters of "HTTP/1.1 200 OK" and its line end.
    plan.resetAfterBytes = 17;
    m_sim->SetDefaultPlan(plan);
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    EXPECT_FALSE(Post(channel, "<request/>"));
    EXPECT_TRUE(channel.GetReply().m_bTimedOut) << "a reply cut short is no reply";
    EXPECT_EQ(channel.GetReplyText(), "HTTP/1.1 200 OK\r\n");
    // The request had arrived whole before the reset, which is the case where a sale may have
    // taken effect without the lane knowing.
    EXPECT_EQ(m_sim->Requests().size(), 1u);
}

TEST_F(HostSimServerTest, BytesThatAreNotTlsAnswerTheHandshakeOrTheRequest) {
    hostsim::ConnectionPlan handshake;
    handshake.clearInsteadOfHandshake = "HTTP/1.1 400 Bad Request\r\n\r\n";
    m_sim->QueuePlan(handshake);
    CHostTlsChannel first(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    EXPECT_FALSE(first.Connect("localhost", m_sim->Port()));
    EXPECT_FALSE(first.IsHandshakeDone());

    hostsim::ConnectionPlan reply;
    reply.clearInsteadOfReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
    m_sim->QueuePlan(reply);
    CHostTlsChannel second(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    EXPECT_FALSE(Post(second, "<request/>"));
    // The bytes would be a valid HTTP reply in clear text, but the channel takes only what comes
    // out of decryption, so none of it may show up as reply text.
    EXPECT_EQ(second.GetReplyText(), "") << "nothing of it decrypts";
    EXPECT_EQ(m_sim->Requests().size(), 1u) << "only the second connection got as far as the request";
    // The channel is still in scope and would keep its connection open, so it is closed before
    // waiting for the simulator to become idle.
    second.Disconnect();
    EXPECT_TRUE(m_sim->WaitForIdle(5000));
    // Unlike a refused connection, one whose handshake fails is counted.
    EXPECT_EQ(m_sim->ConnectionCount(), 2);
}

TEST_F(HostSimServerTest, ConnectionsTakeTheQueuedPlansFirst) {
    hostsim::ConnectionPlan refused;
    refused.httpStatus = 503;
    m_sim->QueuePlan(refused);
    CHostTlsChannel first(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    EXPECT_FALSE(Post(first, "<request/>"));
    EXPECT_EQ(first.GetReply().m_nStatus, 503);
    CHostTlsChannel second(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), Certs().caFile);
    // A queued plan serves one connection only, so the second gets the default plan and succeeds.
    EXPECT_TRUE(Post(second, "<request/>"));
}

}  // namespace
