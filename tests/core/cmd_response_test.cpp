#include "core/cmd_response.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Document(const std::string& origin, const std::string& code, const std::string& status,
                     const std::string& text, const std::string& trace) {
    return "<?xml version=\"1.0\"?>\r\n"
           "<RStream>\r\n"
           "\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>" + origin + "</ResponseOrigin>\r\n"
           "\t\t<VRMXReturnCode>" + code + "</VRMXReturnCode>\r\n"
           "\t\t<CmdStatus>" + status + "</CmdStatus>\r\n"
           "\t\t<TextResponse>" + text + "</TextResponse>\r\n"
           "\t\t<UserTraceData>" + trace + "</UserTraceData>\r\n"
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
    const Case cases[] = {{7, "000007"}, {0, "000000"}, {4010, "004010"}, {100219, "100219"}, {500000, "500000"},
                          {1234567, "1234567"}};
    for (const Case& c : cases) {
        CCmdResponse cmd;
        cmd.Build(c.code, "X", "", "");
        EXPECT_EQ(cmd.m_strReturnCode, c.text) << c.code;
    }
}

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
    EXPECT_EQ(cmd.FormatDocument(), std::string(RSTREAM_DOCUMENT_START) + cmd.FormatFragment() +
                                        std::string(RSTREAM_DOCUMENT_END));
}

TEST(CCmdResponse, ValuesAreNotEscaped) {
    CCmdResponse cmd;
    EXPECT_EQ(cmd.Build(1, "D", "a<b>&c", "x&y<z\"'"), Document("Server", "000001", "Declined", "a<b>&c", "x&y<z\"'"));
}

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

TEST(Masks, AccountNumberKeepsTheLastFour) {
    struct Case {
        std::string text;
        std::string masked;
    };
    const Case cases[] = {{"", ""},         {"123", "123"},       {"1234", "1234"},
                          {"51234", "X1234"}, {"6035710000001234", "XXXXXXXXXXXX1234"}};
    for (const Case& c : cases) EXPECT_EQ(MaskAccountNumber(c.text), c.masked) << c.text;
}

TEST(Masks, MaskAllReplacesEveryCharacter) {
    EXPECT_EQ(MaskAll(""), "");
    EXPECT_EQ(MaskAll("1225"), "XXXX");
    EXPECT_EQ(MaskAll("a"), "X");
}
