/*
 * Checks how CCmdResponse turns its origin, return code, status, text and trace into an XML
 * document or into the bare CmdResponse element. Most tests call Build, which fills the members
 * and returns the document, and compare the result byte for byte with the one Document assembles
 * here. Difficult values also go through an XML parser, to show that they change neither the
 * element structure nor each other. The last two tests cover the masking helpers MaskAccountNumber
 * and MaskAll.
 */
#include "core/cmd_response.h"

#include "tests/support/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Inserts the values exactly as given, without escaping, so a caller must pass the escaped form it
// expects. Writing the layout out here, rather than using the class's own constants, makes a
// changed tab or line end fail the tests.
std::string Document(const std::string& origin, const std::string& code, const std::string& status,
                     const std::string& text, const std::string& trace) {
    return "<?xml version=\"1.0\"?>\r\n"
           "<RStream>\r\n"
           "\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>" +
           origin +
           "</ResponseOrigin>\r\n"
           "\t\t<VRMXReturnCode>" +
           code +
           "</VRMXReturnCode>\r\n"
           "\t\t<CmdStatus>" +
           status +
           "</CmdStatus>\r\n"
           "\t\t<TextResponse>" +
           text +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData>" +
           trace +
           "</UserTraceData>\r\n"
           "\t</CmdResponse>\r\n"
           "</RStream>\r\n";
}

}  // namespace

TEST(CCmdResponse, DefaultsFormatAsAnUnknownError) {
    const CCmdResponse cmd;
    EXPECT_EQ(cmd.m_strOrigin, "Server");
    EXPECT_EQ(cmd.m_strReturnCode, "999999");
    EXPECT_EQ(cmd.m_strStatus, "Error");
    EXPECT_EQ(cmd.m_strText, "Unknown Error");
    EXPECT_EQ(cmd.m_strTrace, "");
    EXPECT_EQ(cmd.FormatDocument(), Document("Server", "999999", "Error", "Unknown Error", ""));
}

TEST(CCmdResponse, BuildGivesTheWholeDocument) {
    CCmdResponse cmd;
    EXPECT_EQ(cmd.Build(4010, "E", "Unrecognized Request Format.", "T"),
              Document("Server", "004010", "Error", "Unrecognized Request Format.", "T"));
}

TEST(CCmdResponse, StatusLetters) {
    struct Case {
        const char* letter;
        const char* status;
    };
    // The whole string has to match one of the capital letters: "a" and "AD" both fall back to
    // Error, as do an unknown letter and an empty one.
    const Case cases[] = {{"A", "Approved"}, {"D", "Declined"}, {"S", "Success"}, {"E", "Error"},
                          {"X", "Error"},    {"", "Error"},     {"a", "Error"},   {"AD", "Error"}};
    for (const Case& c : cases) {
        CCmdResponse cmd;
        cmd.Build(0, c.letter, "t", "u");
        EXPECT_EQ(cmd.m_strStatus, c.status) << c.letter;
    }
}

TEST(CCmdResponse, ReturnCodeHasSixDigits) {
    struct Case {
        std::int32_t code;
        const char* text;
    };
    // Six digits is a minimum: 7 is padded to 000007, while 1234567 keeps its seven digits and is
    // not cut.
    const Case cases[] = {{7, "000007"},      {0, "000000"},      {4010, "004010"},
                          {100219, "100219"}, {500000, "500000"}, {1234567, "1234567"}};
    for (const Case& c : cases) {
        CCmdResponse cmd;
        cmd.Build(c.code, "X", "", "");
        EXPECT_EQ(cmd.m_strReturnCode, c.text) << c.code;
    }
}

// Build has no parameter for the origin, so the caller sets the member beforehand and Build must
// not put the default "Server" back.
TEST(CCmdResponse, BuildKeepsTheOriginTheCallerSet) {
    CCmdResponse cmd;
    cmd.m_strOrigin = "Processor";
    EXPECT_EQ(cmd.Build(0, "A", "APPROVED", ""), Document("Processor", "000000", "Approved", "APPROVED", ""));
}

TEST(CCmdResponse, FragmentIsTheElementAlone) {
    CCmdResponse cmd;
    EXPECT_EQ(cmd.BuildFragment(0, "S", "done", "lane 3"),
              "\t<CmdResponse>\r\n"
              "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
              "\t\t<VRMXReturnCode>000000</VRMXReturnCode>\r\n"
              "\t\t<CmdStatus>Success</CmdStatus>\r\n"
              "\t\t<TextResponse>done</TextResponse>\r\n"
              "\t\t<UserTraceData>lane 3</UserTraceData>\r\n"
              "\t</CmdResponse>\r\n");
    // The document is the fragment between two fixed pieces, so the element keeps its single tab
    // of indentation even when it stands alone.
    EXPECT_EQ(cmd.FormatDocument(),
              std::string(RSTREAM_DOCUMENT_START) + cmd.FormatFragment() + std::string(RSTREAM_DOCUMENT_END));
}

// Quotes need no escaping in element content, and no value here is written into an attribute.
TEST(CCmdResponse, MarkupCharactersAreEscapedAndQuotesStay) {
    CCmdResponse cmd;
    EXPECT_EQ(cmd.Build(1, "D", "a<b>&c", "x&y<z\"'"),
              Document("Server", "000001", "Declined", "a&lt;b&gt;&amp;c", "x&amp;y&lt;z\"'"));
}

TEST(CCmdResponse, HostileValuesReadBackUnchangedThroughAnXmlParser) {
    // The element paths of a harmless response serve as the pattern. A value that managed to open
    // or close an element would give a different list of paths.
    const test_support::XmlRead plain = test_support::ReadXml(CCmdResponse().Build(7, "S", "text", "trace"));
    ASSERT_EQ(plain.error, "");
    for (const test_support::HostileValue& h : test_support::HostileValues()) {
        CCmdResponse cmd;
        cmd.m_strOrigin = h.value;
        const std::string document = cmd.Build(7, "S", h.value, h.value);
        const test_support::XmlRead read = test_support::ReadXml(document);
        ASSERT_EQ(read.error, "") << document;
        EXPECT_EQ(read.Paths(), plain.Paths()) << document;
        // The comparison is with readBack rather than value, since a value may hold bytes that the
        // response replaces.
        EXPECT_EQ(read.Texts("RStream/CmdResponse/ResponseOrigin"), std::vector<std::string>{h.readBack});
        EXPECT_EQ(read.Texts("RStream/CmdResponse/VRMXReturnCode"), std::vector<std::string>{"000007"});
        EXPECT_EQ(read.Texts("RStream/CmdResponse/CmdStatus"), std::vector<std::string>{"Success"});
        EXPECT_EQ(read.Texts("RStream/CmdResponse/TextResponse"), std::vector<std::string>{h.readBack});
        EXPECT_EQ(read.Texts("RStream/CmdResponse/UserTraceData"), std::vector<std::string>{h.readBack});

        // Here CmdResponse is the root element, so the path no longer starts with RStream.
        const test_support::XmlRead fragment = test_support::ReadXml(cmd.BuildFragment(7, "S", h.value, h.value));
        ASSERT_EQ(fragment.error, "") << h.value;
        EXPECT_EQ(fragment.Texts("CmdResponse/UserTraceData"), std::vector<std::string>{h.readBack});
    }
}

TEST(CCmdResponse, LoginMarkersStayInTheTextOnly) {
    // The login handshake's texts carry DC1 and DC2 around the key and RS and US around the challenge
    // or the answer; the client cuts them out by these bytes. Anywhere else they are replaced.
    const std::string text =
        "CONNECTED\x11"
        "0A1B\x12\x1e"
        "C2D3\x1f";
    CCmdResponse cmd;
    cmd.m_strOrigin = "o\x11\x12\x1e\x1f";
    EXPECT_EQ(cmd.Build(0, "S", text, "t\x11\x12\x1e\x1f&"),
              Document("o????", "000000", "Success", text, "t????&amp;"));
}

// An empty text means "keep the present one": code 42 leaves "Unknown Error" in place, while 43
// replaces it. The status is not touched by either call.
TEST(CCmdResponse, SetReturnCodeReplacesTheTextOnlyWhenGiven) {
    CCmdResponse cmd;
    cmd.SetReturnCode(42, "");
    EXPECT_EQ(cmd.m_strReturnCode, "000042");
    EXPECT_EQ(cmd.m_strText, "Unknown Error");
    cmd.SetReturnCode(43, "new text");
    EXPECT_EQ(cmd.m_strReturnCode, "000043");
    EXPECT_EQ(cmd.m_strText, "new text");
    EXPECT_EQ(cmd.m_strStatus, "Error");
}

// The document shows all five members, so comparing documents compares them all. Origin, text and
// trace differ from their defaults, so a copy that lost one of them would show.
TEST(CCmdResponse, CopiesHoldTheFiveMembers) {
    CCmdResponse cmd;
    cmd.m_strOrigin = "Processor";
    cmd.Build(5, "A", "text", "trace");
    const CCmdResponse copy(cmd);
    EXPECT_EQ(copy.FormatDocument(), cmd.FormatDocument());
    CCmdResponse assigned;
    assigned = cmd;
    EXPECT_EQ(assigned.FormatDocument(), cmd.FormatDocument());
}

// Keeps the end and masks the front. Up to four characters come back unchanged; five give a single
// X, as "51234" becomes "X1234".
TEST(Masks, AccountNumberKeepsTheLastFour) {
    struct Case {
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"", ""}, {"123", "123"}, {"1234", "1234"}, {"51234", "X1234"}, {"6035710000001234", "XXXXXXXXXXXX1234"}};
    for (const Case& c : cases) EXPECT_EQ(MaskAccountNumber(c.text), c.masked) << c.text;
}

// One X for each character, so the length of the value stays visible.
TEST(Masks, MaskAllReplacesEveryCharacter) {
    EXPECT_EQ(MaskAll(""), "");
    EXPECT_EQ(MaskAll("1225"), "XXXX");
    EXPECT_EQ(MaskAll("a"), "X");
}
