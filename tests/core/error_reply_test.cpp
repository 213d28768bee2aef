/*
 * Checks that a refused request turns into the exact bytes a client gets, and that the code table
 * behind it gives the right texts. A test puts an envelope, an error code and trace data into a
 * CRequest, calls BuildErrorResponse and compares the result with a reply spelled out by hand. The
 * call also leaves the reply, its text and the final code in the request, so the tests read those
 * afterwards. One test uses an XML parser instead, to show that awkward input can't alter the
 * structure.
 */
#include "core/request.h"

#include "core/cmd_response.h"
#include "core/error_codes.h"
#include "tests/support/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The frame is FS, "000", STX, the document and one ETX. text and trace go in as they are, so a
// caller passes them already escaped. The first literal ends after \x1c because a hex escape takes
// in every hex digit that follows, and "000" would become part of it.
std::string ClearErrorReply(const std::string& code, const std::string& text, const std::string& trace) {
    return std::string("\x1c") + "000\x02" +
           "<?xml version=\"1.0\"?>\r\n"
           "<RStream>\r\n"
           "\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
           "\t\t<VRMXReturnCode>" +
           code +
           "</VRMXReturnCode>\r\n"
           "\t\t<CmdStatus>Error</CmdStatus>\r\n"
           "\t\t<TextResponse>" +
           text +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData>" +
           trace +
           "</UserTraceData>\r\n"
           "\t</CmdResponse>\r\n"
           "</RStream>\r\n"
           "\x03";
}

// Sets the fields the error path reads. The default trace "T" isn't empty, so a reply that loses
// it fails the comparison.
CRequest RefusedRequest(std::int32_t code, const std::string& trace = "T") {
    CRequest request;
    request.m_nEnvelope = ENVELOPE_ERROR;
    request.m_nErrorCode = code;
    request.m_strUserTraceData = trace;
    return request;
}

}  // namespace

TEST(ErrorReply, CodesGiveTheirFramedClearReplies) {
    struct Case {
        std::int32_t code;
        // What m_nErrorCode holds after the call: a code the table lacks is replaced in the
        // request too, so 5 becomes 8888.
        std::int32_t codeAfter;
        // Six digits, filled with zeros on the left: 4010 is sent as "004010".
        const char* wireCode;
        const char* text;
    };
    const Case cases[] = {
        {4010, 4010, "004010", "Unrecognized Request Format."},
        {100219, 100219, "100219", "Invalid Field - Invalid TranCode."},
        {100201, 100201, "100201", "Invalid Field - Transaction Type"},
        {100244, 100244, "100244", "Invalid Field - Total Item Cost"},
        {100242, 100242, "100242", "Invalid Field - Invalid Field TerminalID"},
        {100226, 100226, "100226", "Invalid Field - Sequence Number"},
        {100233, 100233, "100233", "Invalid Field - Sequence Number"},
        {1004, 1004, "001004", "Insufficient Fields "},
        {4011, 4011, "004011", "Error occured while decrypting request."},
        {4027, 4027, "004027", "Quenfold is Being Requested to ShutDown Restart Quenfold!"},
        {100, 100, "000100", "Card Type Not Accepted"},
        {1003, 1003, "001003", "Invalid Command Format."},
        // Codes the table does not hold, the field range's neighbours among them.
        {5, 8888, "008888", "Error to be defined."},
        {100200, 8888, "008888", "Error to be defined."},
        {100245, 8888, "008888", "Error to be defined."},
        {100227, 8888, "008888", "Error to be defined."},
        {100234, 8888, "008888", "Error to be defined."},
        {1000, 8888, "008888", "Error to be defined."},
        {8888, 8888, "008888", "Error to be defined."},
        {-1, 8888, "008888", "Error to be defined."},
    };
    for (const Case& c : cases) {
        CRequest request = RefusedRequest(c.code);
        const std::string wire = request.BuildErrorResponse();
        EXPECT_EQ(wire, ClearErrorReply(c.wireCode, c.text, "T")) << c.code;
        EXPECT_EQ(request.m_strResponse, wire) << c.code;
        EXPECT_EQ(request.m_strErrorText, c.text) << c.code;
        EXPECT_EQ(request.m_nErrorCode, c.codeAfter) << c.code;
        EXPECT_EQ(request.m_nEnvelope, ENVELOPE_ERROR) << c.code;
    }
}

TEST(ErrorReply, HostFailureUsesTheHostErrorText) {
    // The table holds this code with an empty text, so the words come from m_strHostError. The
    // empty trace still gives a UserTraceData element.
    CRequest request = RefusedRequest(ERR_HOST_FAILED, "");
    request.m_strHostError = "Connection refused by host";
    EXPECT_EQ(request.BuildErrorResponse(), ClearErrorReply("004003", "Connection refused by host", ""));
    EXPECT_EQ(request.m_strErrorText, "Connection refused by host");

    // Without a host text the reply carries an empty TextResponse and keeps 4003. It doesn't fall
    // back to 8888, as the code itself is known.
    CRequest empty = RefusedRequest(ERR_HOST_FAILED);
    EXPECT_EQ(empty.BuildErrorResponse(), ClearErrorReply("004003", "", "T"));
    EXPECT_EQ(empty.m_strErrorText, "");
    EXPECT_EQ(empty.m_nErrorCode, ERR_HOST_FAILED);
}

TEST(ErrorReply, TraceDataIsEscaped) {
    CRequest request = RefusedRequest(ERR_USER_ABORT, "a&b<c");
    EXPECT_EQ(request.BuildErrorResponse(), ClearErrorReply("001010", "User Abort.", "a&amp;b&lt;c"));
}

TEST(ErrorReply, HostileTraceAndHostTextReadBackUnchangedThroughAnXmlParser) {
    const std::string head = std::string("\x1c") + "000\x02";
    // The element paths of a harmless reply serve as the pattern: two containers and five fields
    // make seven. The count is asserted first, since an empty list on both sides would also
    // compare equal.
    const std::vector<std::string> plainPaths = test_support::ReadXml(CCmdResponse().Build(1, "E", "t", "t")).Paths();
    ASSERT_EQ(plainPaths.size(), 7u);
    for (const test_support::HostileValue& h : test_support::HostileValues()) {
        // Two codes take their text from the table, so the value is in the trace alone; the host
        // failure puts it in the text as well.
        for (const std::int32_t code : {ERR_USER_ABORT, ERR_UNRECOGNIZED_FORMAT, ERR_HOST_FAILED}) {
            CRequest request = RefusedRequest(code, h.value);
            request.m_strHostError = h.value;
            const std::string wire = request.BuildErrorResponse();
            // One frame: the client reads up to the first ETX, so there must be no other.
            ASSERT_EQ(wire.compare(0, head.size(), head), 0) << wire;
            ASSERT_EQ(wire.find('\x03'), wire.size() - 1) << wire;
            // The head is 5 bytes and the closing ETX one more, so the parser gets 6 bytes less
            // than the frame.
            const std::string document = wire.substr(head.size(), wire.size() - head.size() - 1);
            const test_support::XmlRead read = test_support::ReadXml(document);
            ASSERT_EQ(read.error, "") << document;
            // Equal paths mean that the value has neither opened nor closed an element.
            EXPECT_EQ(read.Paths(), plainPaths) << document;
            EXPECT_EQ(read.Texts("RStream/CmdResponse/UserTraceData"), std::vector<std::string>{h.readBack});
            if (code == ERR_HOST_FAILED) {
                EXPECT_EQ(read.Texts("RStream/CmdResponse/TextResponse"), std::vector<std::string>{h.readBack});
            }
            EXPECT_EQ(read.Texts("RStream/CmdResponse/CmdStatus"), std::vector<std::string>{"Error"});
        }
    }
}

TEST(ErrorReply, AbortEnvelopeKeepsTheStoredReply) {
    // In the abort envelope no reply is built: the stored one, here still empty, is returned. The
    // error text is looked up all the same.
    CRequest fresh;
    fresh.m_nEnvelope = ENVELOPE_ABORT;
    fresh.m_nErrorCode = ERR_UNRECOGNIZED_FORMAT;
    EXPECT_EQ(fresh.BuildErrorResponse(), "");
    EXPECT_EQ(fresh.m_strResponse, "");
    EXPECT_EQ(fresh.m_strErrorText, "Unrecognized Request Format.");

    CRequest answered = RefusedRequest(ERR_HOST_TIMEOUT);
    answered.m_strResponse = "sent before";
    answered.m_nEnvelope = ENVELOPE_ABORT;
    EXPECT_EQ(answered.BuildErrorResponse(), "sent before");
    EXPECT_EQ(answered.m_strResponse, "sent before");
}

TEST(ErrorCodeText, TableTexts) {
    struct Case {
        std::int32_t code;
        bool held;
        const char* text;
    };
    const Case cases[] = {
        {ERR_HOST_TIMEOUT, true, "Timeout on Response"},
        {ERR_USER_ABORT, true, "User Abort."},
        {ERR_EMPTY_COMMAND, true, "Empty command string."},
        {ERR_HOST_API_NOT_INITIALIZED, true, "Brackmoore API Not Initialized."},
        {ERR_HOST_REPLY_UNPARSABLE, true, "Unable to parse response from Brackmoore(Tran Type not distinguishable)."},
        {ERR_WEAK_ENCRYPTION_NOT_SUPPORTED, true, "Weak Encryption Request NOT supported."},
        {ERR_CLEAR_TEXT_NOT_SUPPORTED, true, "Clear Text Request NOT supported."},
        {ERR_OLD_CLIENT_NOT_SUPPORTED, true, "Old Client NOT Supported"},
        {ERR_COULD_NOT_ENCRYPT_RESPONSE, true, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
        {ERR_THREAD_FAILED, true, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Quenfold!"},
        {ERR_NO_PIN_PAD_SERIAL_NO, true, "Pin Pad Serial Number Missing"},
        {ERR_USE_PORT_9100, true, "This TranType MUST BE sent to Port 9100."},
        {ERR_BAD_DRIVERS_LICENSE, true, "Driver's License"},
        {ERR_BAD_ROUTING_NO, true, "Routing #"},
        {ERR_HOST_FAILED, true, ""},
        {ERR_UNDEFINED, false, ""},
        {ERR_INITIAL, false, ""},
        {ERR_VERSION_REPLY, false, ""},
        {1002, false, ""},
        {4031, false, ""},
    };
    for (const Case& c : cases) {
        // The string starts filled to show that a miss clears it. For ERR_HOST_FAILED a hit gives
        // an empty text too, so the return value is what tells the two apart.
        std::string text = "left over";
        EXPECT_EQ(ErrorCodeText(c.code, text), c.held) << c.code;
        EXPECT_EQ(text, c.text) << c.code;
    }
}

TEST(ErrorCodeText, FieldCodes) {
    EXPECT_FALSE(IsFieldErrorCode(100200));
    EXPECT_TRUE(IsFieldErrorCode(ERR_FIELD_FIRST));
    EXPECT_TRUE(IsFieldErrorCode(ERR_FIELD_LAST));
    EXPECT_FALSE(IsFieldErrorCode(100245));
    // Every field code from the first to the last is held, except the gaps of the client protocol.
    int held = 0;
    for (std::int32_t code = ERR_FIELD_FIRST; code <= ERR_FIELD_LAST; ++code) {
        std::string text;
        if (ErrorCodeText(code, text)) ++held;
    }
    // The range 100201 to 100244 has 44 codes, 6 of them gaps. 100227 and 100234 are two of these:
    // field codes by range, yet without a text.
    EXPECT_EQ(held, 38);
}
