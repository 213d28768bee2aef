/*
 * Runs the client's login against a fake server and checks both ends: the result the client
 * reports and the login text the server recorded. Most tests choose a server behaviour and a set
 * of client faults, pass them through one helper and compare the return code. Both ends derive the
 * key from the same settings, so a refusal comes from the chosen fault and not from differing
 * keys. The last tests go without the helper, for a port where nobody listens and for the parsing
 * of the welcome text.
 */
#include "tests/possim/fake_server.h"
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

platform::CryptoKeySettings Keys() {
    platform::CryptoKeySettings keys;
    // The client login key is taken from slot 1. With 'b' = 98, oddAddend carries the sum past a
    // byte: 98 + 250 = 348, which wraps to 92.
    keys.keyMaterial[1] = std::string(60, 'b');
    keys.keyMask[1] = std::string(60, '0');
    keys.evenAddend = 3;
    keys.oddAddend = 250;
    return keys;
}

// What one login looked like from both ends: the client's result and the server's record.
struct Outcome {
    possim::LoginResult result;
    possim_test::FakeRecord record;
};

// Each call has its own server and client, so no state passes from one case to the next. The
// server must exist first, because its port is needed to connect. The client closes before the
// record is awaited, so nothing more can be sent once it is taken.
Outcome LoginAgainst(const possim_test::FakeBehaviour& behaviour, const possim::LoginOptions& options) {
    possim_test::FakeServer server(possim::ClientLoginKey(Keys()), behaviour);
    possim::Client client(Keys());
    std::string error;
    EXPECT_TRUE(client.Connect("127.0.0.1", server.Port(), error)) << error;
    Outcome outcome;
    outcome.result = client.Login(options);
    client.GetConnection().Close();
    outcome.record = server.WaitForRecord();
    return outcome;
}

// An empty string passes too, so callers have to check the length separately.
bool IsUpperHex(const std::string& text) { return text.find_first_not_of("0123456789ABCDEF") == std::string::npos; }

}  // namespace

TEST(possimLogin, CorrectLoginIsVerifiedBothWays) {
    const Outcome outcome = LoginAgainst({}, {});
    EXPECT_TRUE(outcome.result.error.empty()) << outcome.result.error;
    EXPECT_EQ(outcome.result.code, 2000);
    EXPECT_TRUE(outcome.result.Verified());
    EXPECT_EQ(outcome.result.text.substr(0, 16), "Login Verified.\x1e");
    // The answer is counted in hex digits and the challenge in decoded bytes, so 32 and 16
    // describe the same length.
    EXPECT_EQ(outcome.result.serverAnswer.size(), 32u);
    EXPECT_EQ(outcome.result.welcome.challenge.size(), 16u);

    // RS, 32 upper-case hex, US, DC1, 32 upper-case hex, DC2, ETX.
    const std::string& login = outcome.record.login;
    // The sum is 69. A shorter login must stop the test here, because the checks below index up to
    // position 68.
    ASSERT_EQ(login.size(), 1 + 32 + 1 + 1 + 32 + 1 + 1u) << login;
    EXPECT_EQ(login[0], '\x1e');
    EXPECT_TRUE(IsUpperHex(login.substr(1, 32)));
    EXPECT_EQ(login[33], '\x1f');
    EXPECT_EQ(login[34], '\x11');
    EXPECT_TRUE(IsUpperHex(login.substr(35, 32)));
    EXPECT_EQ(login[67], '\x12');
    EXPECT_EQ(login[68], '\x03');
}

TEST(possimLogin, FaultsGiveTheServersCodes) {
    struct Case {
        const char* name;
        possim_test::FakeBehaviour behaviour;
        possim::LoginOptions options;
        int code;
    };
    // Applies one change to default options, so that each row below states only its fault.
    auto options = [](auto set) {
        possim::LoginOptions o;
        set(o);
        return o;
    };
    auto withPassword = [](const std::string& password) {
        possim_test::FakeBehaviour b;
        b.password = password;
        return b;
    };
    // A bad answer to the server's challenge gives 2010, a missing client challenge 2020 and a bad
    // or missing password 2009. The one row with the right password expects 2000, which shows that
    // the 2009 rows fail through the password itself.
    const Case cases[] = {
        {"lower-case answer", {}, options([](auto& o) { o.answer = possim::AnswerFault::LowerCase; }), 2010},
        {"17-byte answer", {}, options([](auto& o) { o.answer = possim::AnswerFault::ExtraByte; }), 2010},
        {"wrong answer", {}, options([](auto& o) { o.answer = possim::AnswerFault::Wrong; }), 2010},
        {"no answer", {}, options([](auto& o) { o.answer = possim::AnswerFault::Missing; }), 2010},
        {"no client challenge", {}, options([](auto& o) { o.challenge = possim::ChallengeFault::Missing; }), 2020},
        {"password", withPassword("Secret9"), options([](auto& o) { o.password = "Secret9"; }), 2000},
        {"no password", withPassword("Secret9"), {}, 2009},
        {"wrong password", withPassword("Secret9"), options([](auto& o) {
             o.password = "Secret9";
             o.passwordFault = possim::PasswordFault::Wrong;
         }),
         2009},
        {"password in another case", withPassword("Secret9"), options([](auto& o) {
             o.password = "Secret9";
             o.passwordFault = possim::PasswordFault::WrongCase;
         }),
         2009},
        {"password and one more character", withPassword("Secret9"), options([](auto& o) {
             o.password = "Secret9";
             o.passwordFault = possim::PasswordFault::ExtraChar;
         }),
         2009},
    };
    for (const Case& c : cases) {
        const Outcome outcome = LoginAgainst(c.behaviour, c.options);
        EXPECT_EQ(outcome.result.code, c.code) << c.name << ": " << outcome.result.error;
        EXPECT_EQ(outcome.result.Verified(), c.code == 2000) << c.name;
        // A refusal is a proper reply from the server, so it shows in the code and leaves error
        // empty.
        EXPECT_TRUE(outcome.result.error.empty()) << c.name << ": " << outcome.result.error;
    }
}

TEST(possimLogin, PasswordStandsJustBeforeTheEtx) {
    possim_test::FakeBehaviour behaviour;
    behaviour.password = "Secret9";
    possim::LoginOptions options;
    options.password = "Secret9";
    const std::string login = LoginAgainst(behaviour, options).record.login;
    // Nine characters from the end: DC2, the seven of the password and ETX.
    EXPECT_EQ(login.substr(login.size() - 9), "\x12Secret9\x03");

    options.passwordFault = possim::PasswordFault::WrongCase;
    const std::string swapped = LoginAgainst(behaviour, options).record.login;
    // The case of each letter is swapped and the digit stays, so the length does not change.
    EXPECT_EQ(swapped.substr(swapped.size() - 8), "sECRET9\x03");
}

TEST(possimLogin, OddAndOverLongChallengesGetAnEmptyAnswer) {
    possim::LoginOptions odd;
    odd.challenge = possim::ChallengeFault::OddLength;
    const Outcome oddOutcome = LoginAgainst({}, odd);
    // Unlike a missing challenge, which gives 2020, an unusable one still lets the login through.
    // The server then puts nothing between RS and US, and Verified() accepts that empty answer for
    // such a challenge.
    EXPECT_EQ(oddOutcome.result.code, 2000);
    EXPECT_EQ(oddOutcome.result.text, "Login Verified.\x1e\x1f");
    EXPECT_TRUE(oddOutcome.result.Verified());
    const std::string& oddLogin = oddOutcome.record.login;
    // The difference less one counts only the digits between the marks: DC1 at 34 and DC2 at 66
    // leave 31.
    EXPECT_EQ(oddLogin.find('\x12') - oddLogin.find('\x11') - 1, 31u);

    possim::LoginOptions overLong;
    overLong.challenge = possim::ChallengeFault::OverLong;
    const Outcome longOutcome = LoginAgainst({}, overLong);
    EXPECT_EQ(longOutcome.result.text, "Login Verified.\x1e\x1f");
    EXPECT_TRUE(longOutcome.result.Verified());
    const std::string& longLogin = longOutcome.record.login;
    EXPECT_EQ(longLogin.find('\x12') - longLogin.find('\x11') - 1, 600u);
}

TEST(possimLogin, AWrongServerAnswerIsNoticed) {
    possim_test::FakeBehaviour behaviour;
    behaviour.wrongAnswer = true;
    const Outcome outcome = LoginAgainst(behaviour, {});
    // The server accepted the login, so the code alone looks like success; Verified() also needs
    // the server's answer to be right.
    EXPECT_EQ(outcome.result.code, 2000);
    EXPECT_FALSE(outcome.result.serverAnswerRight);
    EXPECT_FALSE(outcome.result.Verified());
}

TEST(possimLogin, SilentClientAndLoginWithoutEtxGetNoLogin) {
    possim_test::FakeBehaviour behaviour;
    // The server gives up after this wait, which keeps the two cases below short.
    behaviour.loginTimeoutMs = 300;
    possim::LoginOptions silent;
    silent.send = possim::SendFault::Silent;
    const Outcome quiet = LoginAgainst(behaviour, silent);
    EXPECT_EQ(quiet.result.code, 2002);
    EXPECT_EQ(quiet.result.text, "Login Failed! -- Disconnecting.");
    EXPECT_EQ(quiet.record.login, "");

    possim::LoginOptions noEtx;
    noEtx.send = possim::SendFault::NoEtx;
    const Outcome cut = LoginAgainst(behaviour, noEtx);
    EXPECT_EQ(cut.result.code, 2002);
    // The full login of 69 characters less its ETX. The server received the rest, but without the
    // ETX it does not take it as a login.
    EXPECT_EQ(cut.record.login.size(), 68u);
    EXPECT_EQ(cut.record.login.find('\x03'), std::string::npos);
}

TEST(possimLogin, RefusedAndOfflineServers) {
    possim_test::FakeBehaviour full;
    full.refuse = true;
    // The helper expects Connect to succeed, so the refusal arrives as a reply on an open
    // connection and not as a connection error.
    const Outcome refused = LoginAgainst(full, {});
    EXPECT_EQ(refused.result.code, 2006);
    EXPECT_EQ(refused.result.text, "REFUSED - Max Connections (Failed)");

    possim_test::FakeBehaviour offline;
    offline.offline = true;
    const Outcome gone = LoginAgainst(offline, {});
    EXPECT_EQ(gone.result.code, 2003);
    EXPECT_EQ(gone.result.text, "System going off line - please try again later...");
}

TEST(possimLogin, NobodyListening) {
    possim::Client client(Keys());
    std::string error;
    // A port just released: nothing listens there.
    std::uint16_t port;
    { port = possim_test::FakeServer(possim::ClientLoginKey(Keys()), {}).Port(); }
    EXPECT_FALSE(client.Connect("127.0.0.1", port, error, 1000));
    EXPECT_FALSE(error.empty());
}

TEST(possimWelcome, WelcomeNeedsKeyAndChallenge) {
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, 0602 would become part of \x11.
    const std::string key =
        "\x11"
        "0602"
        "\x12";
    auto welcomeOf = [](const std::string& text) {
        possim::Reply reply;
        reply.returnCode = "000000";
        reply.text = text;
        return reply;
    };
    possim::Welcome welcome;
    EXPECT_TRUE(possim::ParseWelcome(
        welcomeOf("CONNECTED to VRM_IP! -- Password ?" + key + "\x1e" + std::string(32, 'A') + "\x1f"), welcome));
    // The key text keeps its DC1 and DC2 marks, while the challenge is decoded from 32 digits to
    // 16 bytes.
    EXPECT_EQ(welcome.publicKeyText, key);
    EXPECT_EQ(welcome.challenge, possim::Bytes(16, 0xAA));
    // Each text from here on breaks one rule: lower-case digits, 30 digits instead of 32, no key
    // block, and a different opening.
    EXPECT_FALSE(possim::ParseWelcome(
        welcomeOf("CONNECTED to VRM_IP! -- Password ?" + key + "\x1e" + std::string(32, 'a') + "\x1f"), welcome));
    EXPECT_FALSE(possim::ParseWelcome(
        welcomeOf("CONNECTED to VRM_IP! -- Password ?" + key + "\x1e" + std::string(30, 'A') + "\x1f"), welcome));
    EXPECT_FALSE(possim::ParseWelcome(
        welcomeOf("CONNECTED to VRM_IP! -- Password ?\x1e" + std::string(32, 'A') + "\x1f"), welcome));
    EXPECT_FALSE(possim::ParseWelcome(welcomeOf("Hello" + key + "\x1e" + std::string(32, 'A') + "\x1f"), welcome));
}
