/*
 * Feeds framed request texts to CRequest and checks what the envelope yields: state, error code,
 * trace data, key blob and decrypted payload. Before a test body runs, the fixture puts an
 * exchange key into its own folder and starts the global g_CryptoService on it, and both the
 * requests and the ClientEnvelope objects work with that service's key pair. ClientEnvelope plays
 * the sender and builds the blobs and frames that the stored hex files do not cover. The first
 * tests send whole frames through SetRequest, the later ones call blob extraction, decryption and
 * the hex helpers one at a time.
 */
#include "core/crypto_service.h"
#include "core/error_codes.h"
#include "core/request.h"
#include "tests/support/client_envelope.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using test_support::FromHex;

namespace {

// These are strings and not chars because frames start with a literal: "AB" + FS joins text,
// whereas "AB" plus a char would be pointer arithmetic.
const std::string FS = "\x1c";
const std::string STX = "\x02";
const std::string DC1 = "\x11";
const std::string DC2 = "\x12";

// The payload that tests/fixtures/crypt/sale_request_rc4.hex holds, encrypted with the session key
// of session_key_simpleblob.hex (both made with the openssl command line).
const std::string kSaleRequest =
    "TStream=Transaction\x1cMerchantID=M100\x1cTranType=PrePaid\x1cInvoiceNo=INV1\x1cRefNo=REF1\x1c"
    "TranCode=Sale\x1c"
    "AcctNo=6000123456789012\x1cPurchase=1.00";
// A hex escape swallows all hex digits after it. Here M and T end the \x1c, but in kSaleRequest
// the literal has to be broken before AcctNo, since A would be read as part of the escape.
const std::string kVersionRequest = "TStream=Admin\x1cMerchantID=M100\x1cTranCode=ServerVersion";

// Line breaks at the end are dropped so that hex text can be put straight into a frame. A file
// that cannot be opened gives an empty string and no failure at this point; it shows up only in
// the checks that follow.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tests/fixtures/crypt/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string Lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The process-wide crypto service on a key container that holds the fixture's exchange key.
class RequestEnvelopeTest : public ::testing::Test {
protected:
    // The order counts: the key file is written first, then the settings are handed over, and Init
    // comes last.
    void SetUp() override {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the whole key is on disk before Init runs.
        std::ofstream(m_data / "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem")
            << Fixture("exchange_key.pem");
        SCryptoSettings settings;
        settings.m_strDataFolder = m_data.Path();
        // Each mask has the length of the material with the same index: 60, 60 and 70 characters.
        settings.m_strKeyMaterial[0] = std::string(60, 'a');
        settings.m_strKeyMaterial[1] = std::string(60, 'b');
        settings.m_strKeyMaterial[2] = std::string(70, 'c');
        settings.m_strKeyMask[0] = std::string(60, '0');
        settings.m_strKeyMask[1] = std::string(60, '0');
        settings.m_strKeyMask[2] = std::string(70, '0');
        g_CryptoService.Configure(settings);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // service that did not start. TearDown is still called.
        ASSERT_TRUE(g_CryptoService.Init());
    }
    // The service is a global that outlives the fixture object, so it is released here and the
    // next test configures it again for its own folder.
    void TearDown() override { g_CryptoService.Release(); }

    // GoogleTest builds a new fixture object for each test, so each has its own folder. As a
    // member it is destroyed after TearDown, which means Release runs while the folder object
    // still exists.
    TempFolder m_data;
};

}  // namespace

TEST_F(RequestEnvelopeTest, FramesGiveTheirEnvelopeStateCodeAndTraceData) {
    const std::string blob = Fixture("session_key_simpleblob.hex");
    const std::string payload = Fixture("sale_request_rc4.hex");
    // The full layout: trace data "AB", FS, the mode character 2 with two more characters, STX,
    // then the key blob between DC1 and DC2, then the encrypted payload. The rows below change one
    // part of this at a time where they can.
    const std::string good = "AB" + FS + "200" + STX + DC1 + blob + DC2 + payload;

    // Built from the service's own public key, so the service can open the blobs this client
    // makes, and from the session key that the stored payload was encrypted with.
    const test_support::ClientEnvelope client(g_CryptoService.GetPublicKeyText(), FromHex(Fixture("session_key.hex")));
    ASSERT_TRUE(client.Valid());
    // A block without PKCS#1 type 2 padding, and a well-padded key that is not the one the payload was
    // encrypted with: both decrypt into the same kind of garbage, which the field checks refuse.
    std::vector<unsigned char> unpadded(client.BlockSize(), 0x33);
    // A type 2 block starts with 00 02, has nonzero filler and then a zero separator. This one
    // starts with 00 33 and has no later zero, so both the type and the separator are wrong.
    unpadded[0] = 0x00;
    const std::string badPadding = client.SimpleBlobHexOfRawBlock(unpadded);
    const test_support::ClientEnvelope stranger(g_CryptoService.GetPublicKeyText(),
                                                FromHex("00112233445566778899AABBCCDDEEFF"));
    const std::string wrongKey = stranger.SimpleBlobHex();
    // Used by the 3DES row, which expects ERR_DECRYPT_FAILED and not ERR_NO_TSTREAM: such a key is
    // turned down at decryption, before any field is looked at.
    const std::string des = client.SimpleBlobHex(0x00006603);
    // An empty blob would turn its row into the "empty blob" case with ERR_DECRYPT_FAILED, so a
    // helper that failed is reported here and not as a puzzling code mismatch.
    ASSERT_FALSE(badPadding.empty());
    ASSERT_FALSE(wrongKey.empty());

    struct Case {
        const char* what;
        std::string frame;
        std::int32_t envelope;
        std::int32_t code;
        std::string trace;
        std::int32_t tranCode;
    };
    // The trace data shows how far the framing got. Without an FS or an STX the whole frame is the
    // trace, and so it is for "AB" FS "2". In "A" STX "B" FS "2" an STX does exist, though before
    // the FS, so the trace is cut at the FS and gives "A" STX "B". From ERR_DECRYPT_FAILED on, the
    // framing was accepted and the trace is plain "AB".
    const std::vector<Case> cases = {
        {"valid sale", good, ENVELOPE_OK, ERR_FIELDS_ACCEPTED, "AB", TRAN_SALE},
        {"two letters after the mode", "AB" + FS + "2xy" + STX + DC1 + blob + DC2 + payload, ENVELOPE_OK,
         ERR_FIELDS_ACCEPTED, "AB", TRAN_SALE},
        {"empty trace data", FS + "200" + STX + DC1 + blob + DC2 + payload, ENVELOPE_OK, ERR_FIELDS_ACCEPTED, "",
         TRAN_SALE},
        {"mode A", "AB" + FS + "A00" + STX, ENVELOPE_ABORT, ERR_UNRECOGNIZED_FORMAT, "AB", 0},
        {"mode A with a blob and payload", "AB" + FS + "A00" + STX + DC1 + blob + DC2 + payload, ENVELOPE_ABORT,
         ERR_UNRECOGNIZED_FORMAT, "AB", 0},
        {"mode 0", "AB" + FS + "000" + STX + "TStream=Admin", ENVELOPE_ERROR, ERR_CLEAR_TEXT_NOT_SUPPORTED, "AB", 0},
        {"mode 1", "AB" + FS + "100" + STX + DC1 + blob + DC2 + payload, ENVELOPE_ERROR, ERR_OLD_CLIENT_NOT_SUPPORTED,
         "AB", 0},
        {"mode E", "AB" + FS + "E00" + STX + DC1 + blob + DC2 + payload, ENVELOPE_ERROR,
         ERR_WEAK_ENCRYPTION_NOT_SUPPORTED, "AB", 0},
        {"mode x", "AB" + FS + "x00" + STX + DC1 + blob + DC2 + payload, ENVELOPE_ERROR, ERR_UNRECOGNIZED_FORMAT, "AB",
         0},
        {"no FS", "AB200" + STX + DC1 + blob + DC2 + payload, ENVELOPE_ERROR, ERR_UNRECOGNIZED_FORMAT,
         "AB200" + STX + DC1 + blob + DC2 + payload, 0},
        {"no STX", "AB" + FS + "200" + DC1 + blob + DC2 + payload, ENVELOPE_ERROR, ERR_UNRECOGNIZED_FORMAT,
         "AB" + FS + "200" + DC1 + blob + DC2 + payload, 0},
        {"nothing after the mode", "AB" + FS + "2", ENVELOPE_ERROR, ERR_UNRECOGNIZED_FORMAT, "AB" + FS + "2", 0},
        {"nothing after the mode, STX before the FS", "A" + STX + "B" + FS + "2", ENVELOPE_ERROR,
         ERR_UNRECOGNIZED_FORMAT, "A" + STX + "B", 0},
        {"STX right after the mode", "AB" + FS + "2" + STX, ENVELOPE_ERROR, ERR_DECRYPT_FAILED, "AB", 0},
        {"blob before the STX", "AB" + FS + "200" + DC1 + blob + DC2 + STX + payload, ENVELOPE_ERROR,
         ERR_DECRYPT_FAILED, "AB", 0},
        {"no blob", "AB" + FS + "200" + STX + payload, ENVELOPE_ERROR, ERR_DECRYPT_FAILED, "AB", 0},
        {"no DC2", "AB" + FS + "200" + STX + DC1 + blob + payload, ENVELOPE_ERROR, ERR_DECRYPT_FAILED, "AB", 0},
        {"empty blob", "AB" + FS + "200" + STX + DC1 + DC2 + payload, ENVELOPE_ERROR, ERR_DECRYPT_FAILED, "AB", 0},
        {"odd-length blob", "AB" + FS + "200" + STX + DC1 + blob + "0" + DC2 + payload, ENVELOPE_ERROR,
         ERR_DECRYPT_FAILED, "AB", 0},
        {"lower-case hex in the blob", "AB" + FS + "200" + STX + DC1 + Lower(blob) + DC2 + payload, ENVELOPE_ERROR,
         ERR_DECRYPT_FAILED, "AB", 0},
        {"a 3DES session key", "AB" + FS + "200" + STX + DC1 + des + DC2 + payload, ENVELOPE_ERROR, ERR_DECRYPT_FAILED,
         "AB", 0},
        {"empty payload", "AB" + FS + "200" + STX + DC1 + blob + DC2, ENVELOPE_ERROR, ERR_DECRYPT_FAILED, "AB", 0},
        {"odd-length payload", "AB" + FS + "200" + STX + DC1 + blob + DC2 + payload + "0", ENVELOPE_ERROR,
         ERR_DECRYPT_FAILED, "AB", 0},
        {"a key that is not the client's", "AB" + FS + "200" + STX + DC1 + wrongKey + DC2 + payload, ENVELOPE_ERROR,
         ERR_NO_TSTREAM, "AB", 0},
        {"bad padding: exactly like a wrong key", "AB" + FS + "200" + STX + DC1 + badPadding + DC2 + payload,
         ENVELOPE_ERROR, ERR_NO_TSTREAM, "AB", 0},
        {"server version built by the client side", client.RequestFrame("CD", kVersionRequest), ENVELOPE_OK,
         ERR_FIELDS_ACCEPTED, "CD", TRAN_SERVER_VERSION},
    };

    for (const Case& c : cases) {
        // A new request per row, so no blob or code from the row before can satisfy a check.
        CRequest request;
        request.SetRequest(c.frame);
        EXPECT_EQ(request.m_nEnvelope, c.envelope) << c.what;
        EXPECT_EQ(request.m_nErrorCode, c.code) << c.what;
        EXPECT_EQ(request.m_strUserTraceData, c.trace) << c.what;
        EXPECT_EQ(request.m_nTranCode, c.tranCode) << c.what;
    }
}

TEST_F(RequestEnvelopeTest, AValidFrameIsDecryptedAndParsedIntoASale) {
    CRequest request;
    request.SetRequest("AB" + FS + "200" + STX + DC1 + Fixture("session_key_simpleblob.hex") + DC2 +
                       Fixture("sale_request_rc4.hex"));
    ASSERT_EQ(request.m_nEnvelope, ENVELOPE_OK);
    EXPECT_EQ(request.m_strRequest, kSaleRequest);
    // The blob is kept after decryption because EncryptForClient needs it to recover the session
    // key for the reply.
    EXPECT_EQ(request.m_strKeyBlob, Fixture("session_key_simpleblob.hex"));
    EXPECT_EQ(request.m_nTranCode, TRAN_SALE);
    EXPECT_EQ(request.m_strTranCodeName, "Sale");
    EXPECT_EQ(request.m_strAcctNo, "6000123456789012");
    EXPECT_EQ(request.m_strInvoiceNo, "INV1");

    // Replies go back under the same session key, from its initial state every time.
    std::string first;
    std::string second;
    ASSERT_TRUE(request.EncryptForClient(first, "CmdStatus=Approved"));
    ASSERT_TRUE(request.EncryptForClient(second, "CmdStatus=Approved"));
    // RC4 is a stream cipher: if the second call went on from where the first stopped, the same
    // text would give other bytes, and a client that starts afresh could not read them.
    EXPECT_EQ(first, second);
    const test_support::ClientEnvelope client(g_CryptoService.GetPublicKeyText(), FromHex(Fixture("session_key.hex")));
    EXPECT_EQ(client.DecryptHex(first), "CmdStatus=Approved");
    EXPECT_EQ(first, client.EncryptHex("CmdStatus=Approved"));
}

TEST_F(RequestEnvelopeTest, AnAbortRequestIsNeitherDecryptedNorParsed) {
    const std::string frame =
        "AB" + FS + "A00" + STX + DC1 + Fixture("session_key_simpleblob.hex") + DC2 + Fixture("sale_request_rc4.hex");
    CRequest request;
    request.SetRequest(frame);
    EXPECT_EQ(request.m_nEnvelope, ENVELOPE_ABORT);
    // For an abort the frame is stored as received, with trace data, mode and separators still in
    // it, and the blob is not cut out.
    EXPECT_EQ(request.m_strRequest, frame);
    EXPECT_EQ(request.m_strKeyBlob, "");
    EXPECT_EQ(request.m_strTStream, "");
}

TEST_F(RequestEnvelopeTest, KeyBlobExtraction) {
    struct Case {
        std::string text;
        bool found;
        std::string blob;
        std::string rest;
    };
    // The blob runs from the first DC1 to the next DC2 after it. In "a" DC2 DC1 "12" DC2 DC2 the
    // early DC2 is passed over, "12" is taken and "a" DC2 DC2 remains. An empty blob still counts
    // as found.
    const Case cases[] = {
        {"x" + DC1 + "0A0B" + DC2 + "y", true, "0A0B", "xy"},
        {DC1 + DC2, true, "", ""},
        {"a" + DC2 + DC1 + "12" + DC2 + DC2, true, "12", "a" + DC2 + DC2},
        {"a" + DC1 + "12", false, "", "a" + DC1 + "12"},
        {"a" + DC2 + "12", false, "", "a" + DC2 + "12"},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        CRequest request;
        // A stale value shows that a failed extraction empties the member instead of leaving the
        // old blob in place.
        request.m_strKeyBlob = "left over";
        // ExtractKeyBlob edits its argument, so it gets a copy. When no blob is found the text
        // must come back unchanged.
        std::string text = c.text;
        EXPECT_EQ(request.ExtractKeyBlob(text), c.found);
        EXPECT_EQ(request.m_strKeyBlob, c.blob);
        EXPECT_EQ(text, c.rest);
    }
}

TEST_F(RequestEnvelopeTest, WithoutAUsableBlobNothingIsEncryptedOrDecrypted) {
    CRequest request;
    std::string out;
    EXPECT_FALSE(request.EncryptForClient(out, "text"));
    EXPECT_FALSE(request.DecryptRequest(Fixture("sale_request_rc4.hex"), out));
    // One extra digit makes the hex length odd, so the blob cannot be turned into bytes.
    request.m_strKeyBlob = Fixture("session_key_simpleblob.hex") + "0";
    EXPECT_FALSE(request.EncryptForClient(out, "text"));
    request.m_strKeyBlob = Fixture("session_key_simpleblob.hex");
    ASSERT_TRUE(request.DecryptRequest(Fixture("sale_request_rc4.hex"), out));
    EXPECT_EQ(out, kSaleRequest);
    // The key is usable by now, so it is the empty payload alone that is refused.
    EXPECT_FALSE(request.DecryptRequest("", out));
}

TEST_F(RequestEnvelopeTest, HexAndTextHelpers) {
    CRequest request;
    std::vector<unsigned char> bytes;
    // Starts at a nonzero value to show that the count is reset to 0 even when an odd length is
    // refused.
    std::size_t count = 9;
    EXPECT_FALSE(request.TranslateHexStringToByteArray(count, bytes, "ABC"));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(request.TranslateHexStringToByteArray(count, bytes, ""));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(request.TranslateHexStringToByteArray(count, bytes, "00AB7Fcd"));
    EXPECT_EQ(count, 4u);
    // Lower-case digits are not refused here: "cd" is converted to 0x00 while the call still
    // returns true.
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x00, 0xAB, 0x7F, 0x00}));

    std::string text = "round trip";
    ASSERT_TRUE(request.EncryptToHex(text));
    // EncryptToHex replaces the text in place. Ten characters become 16 bytes, hence 32 hex
    // digits. No key blob is set on this request, so unlike EncryptForClient this pair does not
    // depend on one.
    EXPECT_EQ(text.size(), 32u);
    std::string plain;
    ASSERT_TRUE(request.DecryptFromHex(text, plain));
    EXPECT_EQ(plain, "round trip");
}
