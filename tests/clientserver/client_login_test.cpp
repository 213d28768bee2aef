#include "tests/clientserver/cs_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace cs_test;

namespace {

// Letters change and digits stay, so "0A1F" becomes "0a1f"; text without a letter comes back as it
// was.
std::string Lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Adds no members: what the tests share, such as m_listener, StartListener and Log, comes from
// ServerTest.
class ClientLoginTest : public ServerTest {};

}  // namespace

// Keeps two connections open side by side so that their welcomes can be compared. Each welcome
// consists of a fixed text, the public key text and RS, then the challenge and US.
TEST_F(ClientLoginTest, TheWelcomeCarriesThePublicKeyAndAFreshChallenge) {
    const int port = StartListener();
    PosClient first;
    PosClient second;
    Reply one;
    Reply two;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(first.ReadWelcome(one));
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(second.ReadWelcome(two));
    EXPECT_EQ(one.mode, '0');
    EXPECT_EQ(one.Code(), "000000");
    EXPECT_EQ(one.Status(), "Success");
    EXPECT_EQ(one.Trace(), "");
    // Everything up to and including RS can be predicted from the loaded key; what follows it is
    // the part made for one connection.
    const std::string expectedStart = "CONNECTED to VRM_IP! -- Password ?" + g_CryptoService.GetPublicKeyText() + RS;
    EXPECT_EQ(one.Response().substr(0, expectedStart.size()), expectedStart);
    const std::string challenge = one.Response().substr(expectedStart.size());
    // 33 is 32 hex digits (16 bytes) plus the closing US. The check is fatal because back() below
    // needs a string that is not empty.
    ASSERT_EQ(challenge.size(), 33u);
    EXPECT_EQ(challenge.back(), US);
    for (char c : challenge.substr(0, 32)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << challenge;
    // Two logins never share a challenge.
    EXPECT_NE(one.Response(), two.Response());
    // The public-key text is the fixture key's PUBLICKEYBLOB.
    EXPECT_EQ(g_CryptoService.GetPublicKeyText(), test_support::PublicKeyTextOfPem(Fixture("exchange_key.pem")));
}

// Runs a table of login messages against one listener, with a new connection for each row. A row
// holds a function and not a finished message, because the right answer depends on the challenge
// and is known only once the welcome has been read.
TEST_F(ClientLoginTest, EveryLoginResult) {
    struct Case {
        const char* what;
        // Passed to SetParams before the row's client connects, so each row logs in under its own
        // password rule.
        std::string usePassword, password;
        // Builds the login message from the right answer.
        std::function<std::string(const std::string& answer)> message;
        // The text is compared for failed logins only; the loop puts together the expected
        // response of a verified one.
        std::string code, text;
        // For 2000: the answer the server must give (empty for none).
        std::string clientChallenge;
    };
    const std::string challenge = "00112233445566778899AABBCCDDEEFF";
    // The client's own challenge travels between DC1 and DC2. The rows capture this string by
    // reference, which is fine as it lives as long as the table does.
    const std::string dc = DC1 + challenge + DC2;
    const std::string verified = "Login Verified.";
    // The answer is judged before the client challenge and the password. The row that sends
    // nothing but the password lacks both an answer and a challenge and gets 2010, not 2020; the
    // row with a lower-case answer and the password "nope" gets 2010, not 2009. A new check in the
    // login must keep this order.
    const Case cases[] = {
        {"right answer and challenge", "N", "", [&](const std::string& a) { return RS + a + US + dc + ETX; }, "002000",
         verified, challenge},
        {"challenge before the answer", "N", "", [&](const std::string& a) { return dc + RS + a + US + ETX; }, "002000",
         verified, challenge},
        {"an empty client challenge", "N", "", [&](const std::string& a) { return RS + a + US + DC1 + DC2 + ETX; },
         "002000", verified, ""},
        {"answer in lower case", "N", "", [&](const std::string& a) { return RS + Lower(a) + US + dc + ETX; }, "002010",
         "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"answer with one byte more", "N", "", [&](const std::string& a) { return RS + a + "00" + US + dc + ETX; },
         "002010", "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"answer one character short", "N", "", [&](const std::string& a) { return RS + a.substr(1) + US + dc + ETX; },
         "002010", "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"wrong answer", "N", "",
         [&](const std::string& a) {
             std::string wrong = a;
             // Swaps the first character for another valid digit, so length and form stay right
             // and only the value is wrong: a leading "7" becomes "0", a leading "0" becomes "1".
             wrong[0] = wrong[0] == '0' ? '1' : '0';
             return RS + wrong + US + dc + ETX;
         },
         "002010", "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"no answer", "N", "", [&](const std::string&) { return dc + ETX; }, "002010",
         "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"answer without its US", "N", "", [&](const std::string& a) { return RS + a + dc + ETX; }, "002010",
         "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"an over-long answer", "N", "", [&](const std::string&) { return RS + std::string(258, 'A') + US + dc + ETX; },
         "002010", "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"no client challenge", "N", "", [&](const std::string& a) { return RS + a + US + ETX; }, "002020",
         "Requires VRMClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting.", ""},
        {"password right before the ETX", "Y", "Secret1",
         [&](const std::string& a) { return RS + a + US + dc + "Secret1" + ETX; }, "002000", verified, challenge},
        {"password in another case", "Y", "Secret1",
         [&](const std::string& a) { return RS + a + US + dc + "SECRET1" + ETX; }, "002009",
         "Password Failed!(Client/Server) -- Disconnecting.", ""},
        {"password and one more character", "Y", "Secret1",
         [&](const std::string& a) { return RS + a + US + dc + "Secret1x" + ETX; }, "002009",
         "Password Failed!(Client/Server) -- Disconnecting.", ""},
        {"password missing", "Y", "Secret1", [&](const std::string& a) { return RS + a + US + dc + ETX; }, "002009",
         "Password Failed!(Client/Server) -- Disconnecting.", ""},
        {"password only, at the very start", "Y", "Secret1",
         [&](const std::string&) { return "Secret1" + std::string(1, ETX); }, "002010",
         "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"a wrong answer is told before a wrong password", "Y", "Secret1",
         [&](const std::string& a) { return RS + Lower(a) + US + dc + "nope" + ETX; }, "002010",
         "Password Failed!(Challenge/Response) -- Disconnecting.", ""},
        {"password right but no challenge", "Y", "Secret1",
         [&](const std::string& a) { return RS + a + US + "Secret1" + ETX; }, "002020",
         "Requires VRMClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting.", ""},
        {"an empty password passes with any character before the ETX", "Y", "",
         [&](const std::string& a) { return RS + a + US + dc + ETX; }, "002000", verified, challenge},
        {"password not required: trailing text is ignored", "N", "Secret1",
         [&](const std::string& a) { return RS + a + US + dc + "anything" + ETX; }, "002000", verified, challenge},
        {"bytes after the ETX belong to the login", "N", "",
         [&](const std::string& a) { return RS + a + US + std::string(1, ETX) + dc; }, "002000", verified, challenge},
    };
    // The listener starts once, before the first SetParams of the loop. The rows can pass only if
    // a login goes by the parameters in force at that time and not by those the listener started
    // with.
    const int port = StartListener();
    for (const Case& c : cases) {
        SetParams("20", c.usePassword, c.password);
        PosClient client;
        Reply welcome;
        ASSERT_TRUE(client.Connect(port)) << c.what;
        ASSERT_TRUE(client.ReadWelcome(welcome)) << c.what;
        // Answer() belongs to the challenge this client has just read, so an answer cannot be
        // carried over from one row to the next.
        ASSERT_TRUE(client.Send(c.message(client.Answer()))) << c.what;
        const Reply result = client.Read();
        ASSERT_TRUE(result.ok) << c.what;
        EXPECT_EQ(result.mode, '0') << c.what;
        EXPECT_EQ(result.Code(), c.code) << c.what;
        if (c.code == "002000") {
            EXPECT_EQ(result.Status(), "Success") << c.what;
            // With an empty client challenge nothing stands between RS and US: the response is
            // then "Login Verified." followed directly by the two separators.
            const std::string expected =
                c.clientChallenge.empty() ? "" : PosClient::ExpectedServerAnswer(c.clientChallenge);
            EXPECT_EQ(result.Response(), verified + RS + expected + US) << c.what;
            // A verified login leaves the session open, so here the client has to end it; in the
            // other branch the server does.
            client.Close();
        } else {
            EXPECT_EQ(result.Status(), "Error") << c.what;
            EXPECT_EQ(result.Response(), c.text) << c.what;
            // A failed login ends without "****Disconnecting****".
            EXPECT_TRUE(client.ClosedByServer()) << c.what;
        }
    }
}

TEST_F(ClientLoginTest, AnAnswerWithAnyOneByteChangedIsRefused) {
    const int port = StartListener();
    const std::string hexDigits = "0123456789ABCDEF";
    // Every byte position in turn, the high half of the byte at even positions and the low half at odd
    // ones, so the last byte and both halves of a byte are each compared.
    for (std::size_t byte = 0; byte < 16; ++byte) {
        PosClient client;
        Reply welcome;
        ASSERT_TRUE(client.Connect(port)) << byte;
        ASSERT_TRUE(client.ReadWelcome(welcome)) << byte;
        std::string answer = client.Answer();
        ASSERT_EQ(answer.size(), 32u);
        const std::size_t at = 2 * byte + byte % 2;
        answer[at] = hexDigits[(hexDigits.find(answer[at]) + 1) % 16];
        ASSERT_TRUE(client.Send(RS + answer + US + DC1 + "0011" + DC2 + ETX)) << byte;
        const Reply result = client.Read();
        ASSERT_TRUE(result.ok) << byte;
        EXPECT_EQ(result.Code(), "002010") << "byte " << byte;
        EXPECT_EQ(result.Response(), "Password Failed!(Challenge/Response) -- Disconnecting.") << "byte " << byte;
        EXPECT_TRUE(client.ClosedByServer()) << byte;
    }
}

// A client challenge that the server will not answer does not fail the login. The code is still
// 2000, and only the empty field between RS and US tells the client that no answer was made.
TEST_F(ClientLoginTest, OddAndOverLongClientChallengesAreAcceptedWithAnEmptyAnswer) {
    const int port = StartListener();
    // 17 digits, so the last one is only half a byte.
    const std::string odd = "0123456789ABCDEF0";
    const std::string overLong(600, 'A');
    // 510 digits make 255 bytes and still get a computed answer, while the 600 above get an empty
    // one.
    const std::string longest(510, 'B');
    for (const std::string& challenge : {odd, overLong, longest}) {
        PosClient client;
        Reply welcome;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.ReadWelcome(welcome));
        ASSERT_TRUE(client.Send(RS + client.Answer() + US + DC1 + challenge + DC2 + ETX));
        const Reply result = client.Read();
        EXPECT_EQ(result.Code(), "002000") << challenge.size();
        // Compared by value, because the braced list holds copies of the three strings.
        const std::string answer = challenge == longest ? PosClient::ExpectedServerAnswer(longest) : "";
        // RS is wrapped in a std::string since adding a char to a literal would move the pointer
        // instead of joining the two.
        EXPECT_EQ(result.Response(), "Login Verified." + std::string(1, RS) + answer + US) << challenge.size();
    }
}

// The client sends nothing after the welcome, so only the login time can end the wait.
TEST_F(ClientLoginTest, ASilentClientGets2002WhenTheLoginTimeIsOver) {
    const int port = StartListener();
    PosClient client;
    Reply welcome;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.ReadWelcome(welcome));
    // The clock starts when the welcome has arrived, and by then part of the server's login time
    // may be gone. That is why the lower limit below is 700 ms and not 800.
    const auto start = std::chrono::steady_clock::now();
    const Reply result = client.Read(3000ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.Code(), "002002");
    EXPECT_EQ(result.Status(), "Error");
    EXPECT_EQ(result.Response(), "Login Failed! -- Disconnecting.");
    // The login time (800 ms here), rounded up to the next receive cycle (100 ms).
    EXPECT_GE(waited, 700ms);
    // 800 ms plus one receive cycle of 100 ms makes 900 ms, which leaves 400 ms for a slow
    // machine.
    EXPECT_LT(waited, 1300ms);
    EXPECT_TRUE(client.ClosedByServer());
    // The client receives the text unchanged; the log shows "Warning" for "Error".
    const std::string log = Log();
    EXPECT_NE(log.find("<CmdStatus>Warning</CmdStatus>"), std::string::npos);
    EXPECT_NE(log.find("Socket Connect from 127.0.0.1:"), std::string::npos);
}

// Shows that the amount of data alone can end a login, with the same code as a time-out.
TEST_F(ClientLoginTest, ALoginWithoutAnEtxIsBounded) {
    STimings t = ShortTimings();
    // 10 s is far above the 2 s allowed below, so a 2002 that comes in time cannot be due to the
    // clock.
    t.m_nLoginMs = 10000;
    SetTimings(t);
    const int port = StartListener();
    PosClient client;
    Reply welcome;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.ReadWelcome(welcome));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(std::string(40000, 'A')));
    const Reply result = client.Read(3000ms);
    EXPECT_EQ(result.Code(), "002002");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

// The peer leaves with its login half sent: RS and the answer, but neither the US nor the ETX.
TEST_F(ClientLoginTest, APeerThatLeavesDuringTheLoginEndsIt) {
    const int port = StartListener();
    {
        PosClient client;
        Reply welcome;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.ReadWelcome(welcome));
        // The block ends right after this, which destroys the client and with it the connection
        // before the waiting begins.
        ASSERT_TRUE(client.Send(RS + client.Answer()));
    }
    // Nobody is left to read a reply, so the connection count is the only thing to look at.
    EXPECT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 0; }, 2000ms));
}

// With room for one client, a second one still gets the welcome and a full login. Only a right
// answer learns that the listener is full (2006); a wrong one gets 2010 as usual.
TEST_F(ClientLoginTest, AFullListenerRunsTheLoginAndRefuses) {
    const int port = StartListener(1);
    PosClient first;
    ASSERT_TRUE(first.Login(port));
    // The next client is sure to be refused only once the single place is counted as taken.
    ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 1; }));

    // A correct login: 2006, and the connection closes.
    PosClient refused;
    Reply welcome;
    ASSERT_TRUE(refused.Connect(port));
    ASSERT_TRUE(refused.ReadWelcome(welcome));
    // This login has a right answer and a client challenge, so the full listener is the only
    // ground left for refusing it.
    ASSERT_TRUE(refused.Send(RS + refused.Answer() + US + DC1 + "0011" + DC2 + ETX));
    Reply result = refused.Read();
    EXPECT_EQ(result.Code(), "002006");
    EXPECT_EQ(result.Status(), "Error");
    EXPECT_EQ(result.Response(), "REFUSED - Max Connections (Failed)");
    EXPECT_TRUE(refused.ClosedByServer());

    // A wrong answer: the same failure as on a free listener.
    PosClient wrong;
    ASSERT_TRUE(wrong.Connect(port));
    ASSERT_TRUE(wrong.ReadWelcome(welcome));
    ASSERT_TRUE(wrong.Send(RS + Lower(wrong.Answer()) + US + DC1 + "0011" + DC2 + ETX));
    result = wrong.Read();
    EXPECT_EQ(result.Code(), "002010");
    EXPECT_TRUE(wrong.ClosedByServer());

    // The first client's session is untouched.
    ASSERT_TRUE(first.SendRequest("V1", kVersionRequest));
    // A version request is acknowledged and then answered by the server itself, so it proves the
    // session alive without any processor behind it.
    EXPECT_EQ(first.Read().Response(), "Queued:045:000");
    EXPECT_EQ(first.Read().Code(), "500000");
}

// The first client is caught while the server waits for its login, the second arrives when the
// flag is already set. Both must be told 2003, so the listener has to go on accepting connections
// while it is going off line.
TEST_F(ClientLoginTest, GoingOffLineBeforeOrDuringTheLoginSends2003) {
    const int port = StartListener();
    PosClient during;
    Reply welcome;
    ASSERT_TRUE(during.Connect(port));
    ASSERT_TRUE(during.ReadWelcome(welcome));
    // Set while the login is waiting. If the wait did not look at the flag, the client would get
    // 2002 at the end of the login time instead.
    m_listener->m_bGoingOffline = true;
    Reply result = during.Read(2000ms);
    EXPECT_EQ(result.Code(), "002003");
    EXPECT_EQ(result.Response(), "System going off line - please try again later...");
    EXPECT_TRUE(during.ClosedByServer());

    PosClient before;
    ASSERT_TRUE(before.Connect(port));
    // A plain Read in place of ReadWelcome: the very first message is already the result.
    result = before.Read(2000ms);
    EXPECT_EQ(result.Code(), "002003");
    EXPECT_TRUE(before.ClosedByServer());
}

TEST_F(ClientLoginTest, AFailedRandomSourceEndsTheLoginWithoutAChallenge) {
    const int port = StartListener();
    // Comes after StartListener, so the listener is up and it is the new connection that meets the
    // loss of the random source.
    g_CryptoService.Release();
    PosClient client;
    ASSERT_TRUE(client.Connect(port));
    const Reply result = client.Read(2000ms);
    ASSERT_TRUE(result.ok);
    // No welcome (and no all-zero challenge): the login fails at once.
    EXPECT_EQ(result.Code(), "002002");
    EXPECT_EQ(result.Response(), "Login Failed! -- Disconnecting.");
    EXPECT_TRUE(client.ClosedByServer());
    // The client sees only the general text of a failed login; the cause is found in the log
    // alone.
    EXPECT_NE(Log().find("Random Buffer Generator Failed!!!"), std::string::npos);
}

// Three clients log in one after the other, each destroyed before the next one connects. Distinct
// labels then show that a number is not given out again when its connection has gone.
TEST_F(ClientLoginTest, LabelsNumberConnectionsWithoutReuse) {
    const int port = StartListener();
    for (int i = 0; i < 3; ++i) {
        PosClient client;
        ASSERT_TRUE(client.Login(port));
    }
    ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 0; }));
    const std::string log = Log();
    // The set drops duplicates, so a label used twice would leave fewer than three entries.
    std::set<std::string> labels;
    // Steps from one marker to the next; going on at + 1 keeps find from returning the same place
    // for ever.
    for (std::size_t at = log.find("Socket Connect from "); at != std::string::npos;
         at = log.find("Socket Connect from ", at + 1)) {
        const std::size_t start = at + std::string("Socket Connect from ").size();
        // The label ends at the first CR or LF. If the log stops before one, find_first_of gives
        // npos, and the huge length that results makes substr take the rest of the text.
        labels.insert(log.substr(start, log.find_first_of("\r\n", start) - start));
    }
    EXPECT_EQ(labels.size(), 3u);
    for (const std::string& label : labels) {
        EXPECT_TRUE(label.rfind("127.0.0.1:", 0) == 0) << label;
        EXPECT_GE(label.size(), std::string("127.0.0.1:0001").size()) << label;
    }
}

// Leaves the process nearly without file descriptors while one client connects, then gives them
// back and goes on with the login. The connection must be handled like one on a full listener and
// must not become a session.
TEST_F(ClientLoginTest, AConnectionWhoseOutcomeEventCannotBeMadeIsRefusedNotServed) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks (the vptr check of the new connection thread) need descriptors of
    // their own and report a fault when there are none.
    GTEST_SKIP() << "the server runs without descriptors here, which the sanitizers cannot";
#endif
    const int port = StartListener();
    // The log is flushed while descriptors can still be opened, before the shortage begins.
    GetLog().Flush(5000);

    // Every descriptor the process may open is taken but two: the client's socket takes one and the
    // accepted socket the other, so the connection's outcome event cannot be made.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    // On Linux this directory has one entry for each open descriptor, named by its number, so atoi
    // on the name gives the number.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    rlimit low = saved;
    // The limit is one above the highest number a new descriptor may get. With 20 as the highest
    // in use it becomes 36, which leaves 21 to 35 and the gaps below 20, so filling up takes few
    // steps.
    low.rlim_cur = static_cast<rlim_t>(highest) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Each element owns one duplicate, so removing an element gives its descriptor back.
    std::vector<platform::UniqueFd> filler;
    filler.reserve(64);
    for (;;) {
        // dup takes the lowest free number, so the gaps get filled too; the loop ends when the
        // limit makes it fail.
        const int fd = ::dup(0);
        if (fd < 0) break;
        filler.emplace_back(fd);
    }
    for (int i = 0; i < 2 && !filler.empty(); ++i) {
        filler.pop_back();
    }
    PosClient client;
    // This result and the next are kept and checked later. A fatal check here would leave the test
    // with the limit still lowered, and the tests that follow in the process would run short of
    // descriptors.
    const bool connected = client.Connect(port);
    // The shortage has to last until the connection is counted; if descriptors came back sooner,
    // the outcome event might be made after all.
    const bool accepted = connected && WaitFor([&] { return m_listener->GetConnectionCount() == 1; }, 3000ms);
    filler.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(accepted);

    // The refusal runs the login and answers a correct one with 2006; no session follows.
    Reply welcome;
    ASSERT_TRUE(client.ReadWelcome(welcome));
    ASSERT_TRUE(client.Send(RS + client.Answer() + US + DC1 + "0011" + DC2 + ETX));
    const Reply result = client.Read();
    // The same code and text as on a full listener, although no other client is connected.
    EXPECT_EQ(result.Code(), "002006");
    EXPECT_EQ(result.Response(), "REFUSED - Max Connections (Failed)");
    EXPECT_TRUE(client.ClosedByServer());
}

// On a full listener the shorter refusal time replaces the login time, so a client that sends
// nothing cannot hold a refusal for long.
TEST_F(ClientLoginTest, ASilentRefusedClientIsAnsweredWithinTheRefusalTime) {
    STimings t = ShortTimings();
    // 20 s against 0.6 s: the two are so far apart that the 5 s limit below shows which of them
    // ended the wait.
    t.m_nLoginMs = 20000;
    t.m_nRefuseMs = 600;
    SetTimings(t);
    const int port = StartListener(1);
    PosClient first;
    ASSERT_TRUE(first.Login(port));
    ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 1; }));

    // The welcome, then 2002 after the refusal's time, not after the whole login time.
    PosClient silent;
    Reply welcome;
    ASSERT_TRUE(silent.Connect(port));
    ASSERT_TRUE(silent.ReadWelcome(welcome));
    const auto start = std::chrono::steady_clock::now();
    const Reply result = silent.Read(10000ms);
    EXPECT_EQ(result.Code(), "002002");
    EXPECT_EQ(result.Response(), "Login Failed! -- Disconnecting.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    EXPECT_TRUE(silent.ClosedByServer());
}

// Takes the one session, then every refusal slot with clients that stay silent, and looks at what
// happens to the next client.
TEST_F(ClientLoginTest, RefusalsBeyondThoseAnsweredAtOnceAreClosedWithoutAWord) {
    STimings t = ShortTimings();
    // With both times at 20 s a silent client does not time out and free its slot while the test
    // is still counting.
    t.m_nLoginMs = 20000;
    t.m_nRefuseMs = 20000;
    SetTimings(t);
    const int port = StartListener(1);
    PosClient first;
    ASSERT_TRUE(first.Login(port));
    ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 1; }));

    // Silent refused clients take every refusal slot; each of them has its welcome.
    std::vector<std::unique_ptr<PosClient>> silent;
    for (int i = 0; i < SOCKET_SERVER_REFUSALS_AT_ONCE; ++i) {
        // Held by pointer so that one client can be destroyed later while the others stay
        // connected.
        silent.push_back(std::make_unique<PosClient>());
        Reply welcome;
        ASSERT_TRUE(silent.back()->Connect(port));
        ASSERT_TRUE(silent.back()->ReadWelcome(welcome));
    }
    // Refused connections count as connections too: one session plus all the refusal slots.
    ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 1 + SOCKET_SERVER_REFUSALS_AT_ONCE; }));
    // One more is closed at once (with a reset), with nothing sent.
    PosClient beyond;
    ASSERT_TRUE(beyond.Connect(port));
    const auto start = std::chrono::steady_clock::now();
    pollfd p{beyond.Descriptor(), POLLIN, 0};
    // poll also reports a closed or reset connection, so a result of 1 does not yet mean that data
    // has come.
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    char byte = 0;
    // recv gives 0 for an orderly close, -1 for a reset and 1 if a byte was sent; only the last
    // one fails the check.
    EXPECT_LE(::recv(beyond.Descriptor(), &byte, 1, 0), 0) << "nothing is sent to it";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);

    // Once a refusal has ended, the next refused client is answered again.
    silent.front().reset();
    // One session plus the slots less one makes exactly the number of slots, so one refusal is
    // free again.
    ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == SOCKET_SERVER_REFUSALS_AT_ONCE; }));
    PosClient next;
    Reply welcome;
    ASSERT_TRUE(next.Connect(port));
    ASSERT_TRUE(next.ReadWelcome(welcome));
    ASSERT_TRUE(next.Send(RS + next.Answer() + US + DC1 + "0011" + DC2 + ETX));
    EXPECT_EQ(next.Read().Code(), "002006");
}
