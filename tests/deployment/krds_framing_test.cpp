// The deployment service's message layer: framing, completeness, splitting, parsing and URL encoding.

#include "channel/length_framing.h"
#include "deployment/krds_channel.h"
#include "deployment/krds_client.h"
#include "platform/settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks the text handling of the deployment messages without a network. A body is framed with a
// Content-Length header on the way out; on the way in, text is first judged complete or not, then
// split into header lines and body, then parsed into a reply. Clients here get null for the TLS
// function table and credential, so they may frame messages but never connect. Error texts rely on
// the URL encoding, and the hosts and port come from the deployment settings, which the last tests
// cover.
TEST(KrdsFraming, TwoCharactersAreFramedAndOneIsRefused) {
    CKrdsClient client(nullptr, nullptr, SServiceLink{});
    ASSERT_TRUE(client.FrameMessage("OK"));
    EXPECT_EQ(client.GetOutgoingMessage(), "Content-Length: 2\r\n\r\nOK");
    EXPECT_FALSE(client.FrameMessage("X"));
    EXPECT_FALSE(client.FrameMessage(""));
    EXPECT_EQ(client.GetOutgoingMessage(), "Content-Length: 2\r\n\r\nOK") << "a refused body changes nothing";
    ASSERT_TRUE(client.FrameMessage(std::string(1000, 'b')));
    EXPECT_EQ(client.GetOutgoingMessage(), "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'));
}

TEST(KrdsFraming, NothingIsSentWithoutAConnection) {
    CKrdsClient client(nullptr, nullptr, SServiceLink{});
    // "OK" is long enough for the framing, so this failure comes from the missing connection. The
    // one-character body below is already refused before that.
    EXPECT_FALSE(client.SendMessage("OK"));
    EXPECT_FALSE(client.SendMessage("X")) << "refused by the framing";
    EXPECT_FALSE(client.ResendMessage());
}

TEST(KrdsFraming, CompletenessOfReceivedText) {
    struct Case {
        std::string text;
        bool complete;
    };
    const Case cases[] = {
        {"", false},
        {"Content-Length: 3\r\n\r\nabc", true},
        {"Content-Length: 3\n\nabc", true},
        {"content-LENGTH: 3\r\n\r\nabc", true},
        {"Content-Length: 3\r\n\r\nab", false},
        {"Content-Length: 3\r\n\r\nabcd", false},  // longer than announced: never complete
        {"Content-Length: 3\r\n", false},
        {"Content-Length: 3", false},
        // Without a Content-Length line the first empty line completes it, whatever follows.
        {"X-Other: 1\r\n\r\n", true},
        {"X-Other: 1\r\n\r\nanything at all", true},
        {"\r\nabc", true},
        {"Content-Length: 0\r\n\r\nabc", true},
        // No blank after the colon: the length is read from the seventeenth character on.
        {"Content-Length:12\r\n\r\nab", true},
        {"Content-Length:12\r\n\r\n" + std::string(12, 'x'), false},
        // A later Content-Length line replaces an earlier one.
        {"Content-Length: 9\r\nContent-Length: 2\r\n\r\nab", true},
        // After an empty line that does not complete it, scanning goes on with the rest as lines.
        {"Content-Length: 2\r\n\r\nabc\r\n\r\nxy", true},
    };
    // For the last case, the first empty line leaves nine characters where 2 are announced, so the
    // scan goes on. The next empty line leaves "xy", which fits.
    for (const Case& c : cases) EXPECT_EQ(IsKrdsReplyComplete(c.text), c.complete) << c.text;

    // "Content-Length:" has 15 characters, so without a blank the '1' is the sixteenth and is
    // skipped. Reading starts at the '2', and 12 turns into 2.
    EXPECT_EQ(GetContentLengthValue("Content-Length:12"), 2);
    EXPECT_TRUE(IsContentLengthHeader("CONTENT-length: 5"));
}

TEST(KrdsFraming, SplitGivesTheHeaderLinesAndTheBody) {
    // Old content in both outputs shows that the call replaces what it finds and doesn't append to
    // it.
    std::vector<std::string> lines{"old"};
    std::string body = "old";
    // The result is the number of header lines. Only the first empty line separates, so later line
    // ends stay in the body.
    EXPECT_EQ(SplitReply("A: 1\r\nB: 2\r\n\r\nbody\r\nmore", lines, body), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"A: 1", "B: 2"}));
    EXPECT_EQ(body, "body\r\nmore");
    // Without an empty line all the text counts as header, including a last line with no line end,
    // and the body is emptied.
    EXPECT_EQ(SplitReply("A: 1\r\nlast", lines, body), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"A: 1", "last"}));
    EXPECT_EQ(body, "");
    EXPECT_EQ(SplitReply("\r\nbody", lines, body), 0);
    EXPECT_EQ(body, "body");
}

TEST(KrdsFraming, ParseNeedsAHeaderLineAndABody) {
    CKrdsReply reply;
    ASSERT_TRUE(reply.Parse("Content-Length: 3\r\n\r\nabc"));
    // The text holds no status line. Parse sets 200 for whatever it accepts.
    EXPECT_EQ(reply.m_nStatus, 200);
    EXPECT_EQ(reply.m_strBody, "abc");

    // Refused texts leave the reply as it was.
    for (const std::string text : {"\r\nxyz", "\n\nxyz", "Content-Length: 3\r\n\r\n", "Content-Length: 3", ""}) {
        EXPECT_FALSE(reply.Parse(text)) << text;
        EXPECT_EQ(reply.m_nStatus, 200);
        EXPECT_EQ(reply.m_strBody, "abc");
    }
    // Header lines are not interpreted.
    ASSERT_TRUE(reply.Parse("anything\r\n\r\nb"));
    EXPECT_EQ(reply.m_strBody, "b");

    // Only the status is cleared, so after Reset the body may still be that of an earlier reply
    // and says nothing about the current one.
    reply.Reset();
    EXPECT_EQ(reply.m_nStatus, 0);
    EXPECT_EQ(reply.m_strBody, "b") << "Reset leaves the body";
}

TEST(KrdsFraming, UrlEncoding) {
    EXPECT_EQ(UrlEncode("a b/c"), "a+b%2fc");
    // A byte above 0x7F is negative where char is signed. It must still give two digits, and not a
    // sign-extended value.
    EXPECT_EQ(UrlEncode("\xE9"), "%e9");
    EXPECT_EQ(UrlEncode("AZaz09"), "AZaz09");
    // The length 13 is given because the text ends in a zero byte, which a plain literal would
    // lose. Even '-', '.', '_' and '~' are encoded.
    EXPECT_EQ(UrlEncode(std::string("\x1c\r\n%=|*-._~\x7f\x00", 13)), "%1c%0d%0a%25%3d%7c%2a%2d%2e%5f%7e%7f%00");
    EXPECT_EQ(UrlEncode(""), "");
}

TEST(KrdsFraming, TheClientTakesItsHostsAndPortFromTheSettings) {
    platform::DeploymentSettings settings;
    settings.firstHost = "one.example";
    settings.secondHost = "two.example";
    settings.port = 8443;
    settings.caFile = "/etc/ca.pem";
    settings.partNumber = "P1";
    settings.machineId = "M1";
    const SServiceLink link = ServiceLinkOf(settings);
    EXPECT_EQ(link.m_strFirstHost, "one.example");
    EXPECT_EQ(link.m_strSecondHost, "two.example");
    EXPECT_EQ(link.m_nPort, 8443);
    EXPECT_EQ(link.m_strCaFile, "/etc/ca.pem");
    EXPECT_EQ(link.m_strPartNumber, "P1");
    EXPECT_EQ(link.m_strMachineId, "M1");
    CKrdsClient client(nullptr, nullptr, link);
    EXPECT_FALSE(client.m_Success.IsSet());
    EXPECT_EQ(client.GetLastErrorCode(), SOCKET_NO_ERROR);
    // Defaults exist in two places, the settings and the link itself. Running the same checks on
    // both keeps them from drifting apart.
    for (const SServiceLink& defaults : {ServiceLinkOf(platform::DeploymentSettings{}), SServiceLink{}}) {
        EXPECT_EQ(defaults.m_strFirstHost, platform::DEPLOYMENT_DEFAULT_HOST);
        EXPECT_EQ(defaults.m_strSecondHost, platform::DEPLOYMENT_DEFAULT_HOST);
        EXPECT_EQ(defaults.m_nPort, 443);
        EXPECT_TRUE(defaults.m_strCaFile.empty());
    }
}
