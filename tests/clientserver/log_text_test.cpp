// What a lane or a host sends never reads as the server's own lines in the daily log: line ends and
// other control bytes in request fields, the trace, raw frames before and after the login and a host's
// reason text all reach the log escaped, while the server's own entries keep their layout.

#include "clientserver/client_connection.h"
#include "tests/clientserver/cs_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

using namespace cs_test;

namespace {

// A line that the README tells the merchant to settle by hand, with line ends around it.
const std::string kForgedLine =
    "\r\n----------\r\n[10:59:59]Reversal (Attempt# 3) NOT approved, given up for this Transaction "
    "Acct:XXX...4242 PurchAmt:50000 -- answer: 001007 Timeout on Response\r\n----------\r\n";

const std::vector<std::string> kHostileValues = {
    kForgedLine,
    "\n[10:59:59]Reversal LF only",
    "\r[10:59:59]Reversal CR only",
    "\x1B[2J\x1B]0;title\x07 bell",
    "a\tb\x0B\x0C\x7F"
    "c",
};

// Every lane field that the server keeps and may log or echo.
const std::vector<std::string> kLaneFields = {"Memo",       "OperatorID", "InvoiceNo", "RefNo",
                                              "TerminalID", "Name",       "ShiftID",   "TerminalName"};

// The payload of a sale with one field set to value (a later field of the same name wins).
std::string SaleWith(const std::string& field, const std::string& value) {
    return Transaction("Sale") + FS + field + "=" + value;
}

class LogTextTest : public ServerTest {};

const std::string kSeparator = "\r\n----------\r\n";

// The log's entries as the writer wrote them, each without its separator.
std::vector<std::string> Entries(const std::string& log) {
    std::vector<std::string> entries;
    std::size_t from = 0;
    for (std::size_t at = log.find(kSeparator); at != std::string::npos; at = log.find(kSeparator, from)) {
        entries.push_back(log.substr(from, at - from));
        from = at + kSeparator.size();
    }
    if (from < log.size()) entries.push_back(log.substr(from));
    return entries;
}

// Why an entry is not one the server wrote; empty when it is. The server's entries begin with the time
// stamp; their only line breaks are those of a reply document it logs (a CR LF that the text-mode file
// writes as CR CR LF, then a tag, an indented tag, the frame's ETX or the end of the bracket); their
// only control bytes are those line ends, the documents' TABs and the protocol's framing bytes.
std::string NotTheServers(const std::string& entry) {
    static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\])");
    if (!std::regex_search(entry, stamp)) return "no time stamp at the start";
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            if (entry.compare(i, 3, "\r\r\n") != 0) return "a CR that is not a document's line end";
            i += 2;
            if (i + 1 >= entry.size()) return "a line end at the end of the entry";
            const char next = entry[i + 1];
            if (next != '<' && next != '\t' && next != ']' && next != ETX) {
                return "a line that no document of the server begins";
            }
            continue;
        }
        if (c == '\n') return "an LF that is not a document's line end";
        if (c == '\t') {
            if (i == 0 || (entry[i - 1] != '\n' && entry[i - 1] != '\t')) return "a TAB that is no indentation";
            continue;
        }
        const bool framing = c == FS || c == STX || c == ETX || c == DC1 || c == DC2 || c == RS || c == US;
        if ((u < 0x20 && !framing) || u == 0x7F) return "a raw control byte " + std::to_string(u);
    }
    return {};
}

}  // namespace

TEST_F(LogTextTest, NothingALaneOrAHostSendsBeginsALineOrStandsInTheLogAsARawControlByte) {
    // The processor's side: a request whose trace starts with "F" fails with the host's reason text,
    // one starting with "D" is declined with it, every other one is approved.
    std::size_t hostCase = 0;
    FakeProcessor processor([&](CRequest& r) {
        const std::string& hostile = kHostileValues[hostCase++ % kHostileValues.size()];
        if (r.m_strUserTraceData.rfind("F", 0) == 0) {
            r.m_nStatus = REQ_HOST_FAILED;
            r.m_strHostError = "17-" + hostile;
        } else {
            GiveReply(r, r.m_strUserTraceData.rfind("D", 0) != 0);
            if (r.m_strUserTraceData.rfind("D", 0) == 0) {
                r.m_strHostReply = "<newOrder status=\"failed\" reason=\"" + hostile + "\"/>";
            }
        }
        return true;
    });
    const int port = StartListener();

    // Before the login: a hostile login message is refused and the connection ends.
    for (const std::string& hostile : kHostileValues) {
        PosClient early;
        Reply welcome;
        ASSERT_TRUE(early.Connect(port));
        ASSERT_TRUE(early.ReadWelcome(welcome));
        ASSERT_TRUE(early.Send(hostile + RS + "00" + US + ETX));
        EXPECT_EQ(early.Read().Code(), "002010");
    }

    PosClient client;
    ASSERT_TRUE(client.Login(port));
    int sent = 0;
    const auto exchange = [&](const std::string& trace, const std::string& payload) {
        ++sent;
        ASSERT_TRUE(client.SendRequest(trace, payload)) << trace;
        ASSERT_EQ(client.Read().Response().rfind("Queued:", 0), 0u) << trace;
        ASSERT_TRUE(client.Read().ok) << trace;
    };
    for (std::size_t v = 0; v < kHostileValues.size(); ++v) {
        const std::string& hostile = kHostileValues[v];
        for (const std::string& field : kLaneFields) exchange("A" + std::to_string(v), SaleWith(field, hostile));
        // The trace, in an approved reply, a host failure and a decline.
        exchange("A" + hostile, Transaction("Sale"));
        exchange("F" + hostile, Transaction("Sale"));
        exchange("D" + hostile, Transaction("Sale"));
        // Raw frames that fail after the login: without FS, and with an unknown mode.
        ASSERT_TRUE(client.Send(hostile + ETX));
        EXPECT_EQ(client.Read().Code(), "004010");
        ASSERT_TRUE(client.Send("T" + std::string(1, FS) + "9" + hostile + STX + hostile + ETX));
        EXPECT_EQ(client.Read().Code(), "004010");
    }
    client.Close();

    const std::string log = Log();
    const std::vector<std::string> entries = Entries(log);
    ASSERT_FALSE(entries.empty());
    for (const std::string& entry : entries) {
        const std::string why = NotTheServers(entry);
        EXPECT_TRUE(why.empty()) << why << " in:\n" << entry;
    }
    // The hostile texts are there, shown: in the logged requests by the bytes' names, in the reply
    // documents as character references.
    EXPECT_GE(Count(log, "<CR><LF>----------<CR><LF>[10:59:59]Reversal (Attempt# 3)"), 10u);
    EXPECT_GE(Count(log, "&#13;&#10;----------&#13;&#10;[10:59:59]"), 4u);
    EXPECT_GE(Count(log, "<ESC>[2J<ESC>]0;title<BEL> bell"), 10u);
    EXPECT_EQ(Count(log, "Request ->["), static_cast<std::size_t>(sent) + 2 * kHostileValues.size());
}
