// The deployment-service simulator on its own: its helpers, and its side of the exchange as a plain
// OpenSSL client sees it.

#include "tools/deploysim/deploysim.h"
#include "platform/openssl_ptr.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Kept as a string of its own and joined with +, because a hex escape would swallow a following
// hex digit: "\x1c1=b" would not be the separator followed by "1=b".
const std::string FS = "\x1c";

// The simulator and the tests' own ServiceKey calls both take these settings, so both sides derive
// the same key. The hex results expected further down were worked out for exactly these values; a
// change here means working them out again.
platform::CryptoKeySettings Crypto() {
    platform::CryptoKeySettings crypto;
    crypto.keyMaterial = {std::string(60, 'a'), std::string(60, 'b'),
                          "ServiceKeyMaterial-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLM"};
    crypto.keyMask = {std::string(60, '0'), std::string(60, '0'),
                      "0000000000111000000000000000000000000000000000000000010000000000000000"};
    crypto.evenAddend = 186;
    crypto.oddAddend = 250;
    return crypto;
}

const testpki::TestCertificates& Certs() {
    // Declared before the certificates, so the folder exists when they are written into it and is
    // removed only after them at process exit.
    static TempFolder folder;
    static const testpki::TestCertificates certs = [] {
        testpki::TestCertificates made;
        std::string error;
        // The initialiser runs once, on the first call, and has no way to report a failure to a
        // test, so it ends the process.
        if (!testpki::MakeTestCertificates(folder.Path(), made, error, "Deploysim")) std::abort();
        return made;
    }();
    return certs;
}

// A TLS client of the test's own on a blocking socket.
class PlainClient {
public:
    // Each early return leaves m_ok false, so a test must check Ok() before it reads or sends:
    // after such a return m_ssl may be null.
    explicit PlainClient(int port) {
        m_context.reset(SSL_CTX_new(TLS_client_method()));
        if (!m_context || SSL_CTX_load_verify_locations(m_context.get(), Certs().caFile.c_str(), nullptr) != 1) return;
        // With SSL_VERIFY_PEER the handshake fails unless the simulator's certificate chains to
        // the test authority loaded above.
        SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_PEER, nullptr);
        m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Five seconds for each receive, so that a silent simulator makes a read fail and does not
        // hang the test.
        const timeval timeout{5, 0};
        if (!m_fd || ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        m_ssl.reset(SSL_new(m_context.get()));
        // The order matters: the socket and both names have to be set before SSL_connect uses
        // them. The first name only goes out in the handshake as the server name; SSL_set1_host is
        // what has the certificate checked against it.
        m_ok = m_ssl && SSL_set_fd(m_ssl.get(), m_fd.get()) == 1 &&
               SSL_set_tlsext_host_name(m_ssl.get(), "localhost") == 1 &&
               SSL_set1_host(m_ssl.get(), "localhost") == 1 && SSL_connect(m_ssl.get()) == 1;
        // OpenSSL keeps errors in a queue per thread, and entries left by the handshake could be
        // mistaken for those of a later call.
        ERR_clear_error();
    }
    ~PlainClient() {
        // The close message is a courtesy to the simulator; the test has what it needs by now.
        if (m_ok) {
            [[maybe_unused]] const int shut = SSL_shutdown(m_ssl.get());
        }
    }
    bool Ok() const { return m_ok; }

    // Reads until a whole message (Content-Length body) is in; its full text.
    std::string ReadMessage() {
        std::string text;
        char buffer[4096];
        for (;;) {
            const std::size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The first colon must belong to Content-Length, so that header has to come first.
                // strtoul skips the blank after the colon and stops at the carriage return.
                const std::size_t length = std::strtoul(text.c_str() + text.find(':') + 1, nullptr, 10);
                // For "Content-Length: 2\r\n\r\nOK" the blank line is found at 17, so the message
                // is whole at 17 + 4 + 2 = 23 characters.
                if (text.size() >= end + 4 + length) return text;
            }
            const int got = SSL_read(m_ssl.get(), buffer, sizeof buffer);
            // A closed connection, an error or the time-out ends the read with what has come so
            // far, so the caller's checks on the content report it.
            if (got <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    [[nodiscard]] bool Send(const std::string& body) {
        // On a blocking socket, with partial writes not enabled, SSL_write either sends the whole
        // body or fails, so one call is enough.
        return SSL_write(m_ssl.get(), body.data(), static_cast<int>(body.size())) == static_cast<int>(body.size());
    }

private:
    // Declared so that the SSL goes before the socket it uses, and the context last.
    platform::SslCtxPtr m_context;
    platform::UniqueFd m_fd;
    platform::SslPtr m_ssl;
    bool m_ok = false;
};

// The message must contain the blank line that ends the header; the body starts four characters
// after its first byte.
std::string BodyOf(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

}  // namespace

TEST(DeploySim, HexFramingAndRecords) {
    EXPECT_EQ(deploysim::ToHex({0x00, 0xAB, 0x7F}), "00AB7F");
    deploysim::Bytes bytes;
    ASSERT_TRUE(deploysim::FromHex("00ab7F", bytes));
    EXPECT_EQ(bytes, (deploysim::Bytes{0x00, 0xAB, 0x7F}));
    // An odd number of digits is refused, and so are characters that are no hex digits.
    EXPECT_FALSE(deploysim::FromHex("ABC", bytes));
    EXPECT_FALSE(deploysim::FromHex("GG", bytes));
    EXPECT_EQ(deploysim::Frame("OK"), "Content-Length: 2\r\n\r\nOK");
    EXPECT_EQ(deploysim::JoinRecords({{"500", "a"}, {"1", "b"}}), "500=a" + FS + "1=b" + FS);
    EXPECT_EQ(deploysim::BuiltInRecords().size(), 13u);
    // One asterisk stands for each character, six for "secret" and two for "pw". Record 4 has the
    // same layout as record 3 and stays readable, and the last record is masked although no
    // separator follows it.
    EXPECT_EQ(deploysim::MaskPasswords("3=P|AN1|1|26|secret" + FS + "4=S|AN1|1|26|seller" + FS + "6=C|AN2|0|12|pw"),
              "3=P|AN1|1|26|******" + FS + "4=S|AN1|1|26|seller" + FS + "6=C|AN2|0|12|**");
}

TEST(DeploySim, RecordsComeFromAFile) {
    TempFolder tmp;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded. Of its lines, the comment and the empty one give no record, and the carriage
    // return must not end up in the value.
    std::ofstream(tmp / "records.txt")
        << "# demonstration\n0=NUMPARMS|NS1|1|2|12\r\n\n3=BRACKMOORE PASSWORD|AN1|1|26|pw\n";
    std::vector<deploysim::Record> records;
    std::string error;
    ASSERT_TRUE(deploysim::LoadRecords(tmp / "records.txt", records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "0");
    EXPECT_EQ(records[0].value, "NUMPARMS|NS1|1|2|12");
    EXPECT_EQ(records[1].value, "BRACKMOORE PASSWORD|AN1|1|26|pw");
    std::ofstream(tmp / "bad.txt") << "no equals sign\n";
    EXPECT_FALSE(deploysim::LoadRecords(tmp / "bad.txt", records, error));
    // Lines are counted from 1 in the error text.
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    EXPECT_FALSE(deploysim::LoadRecords(tmp / "missing.txt", records, error));
}

TEST(DeploySim, TheServiceKeyFollowsThePassPhraseRule) {
    // MD5 of the phrase, computed apart from this code; RC4 under it of the bytes 00 to 0F.
    const deploysim::Bytes key = deploysim::ServiceKey(Crypto());
    EXPECT_EQ(deploysim::ToHex(key), "75A4589588F98995CFD2C7850CF75A52");
    deploysim::Bytes counting(16);
    for (int i = 0; i < 16; ++i) counting[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    // The result is optional, so it is asserted before it is dereferenced.
    const auto encrypted = deploysim::Rc4(key, counting);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(deploysim::ToHex(*encrypted), "79E11F1FC0FF35C5CDD9DFB1AB90AA95");
    EXPECT_EQ(deploysim::Rc4(key, counting), encrypted) << "every encryption starts from the key's initial state";
}

TEST(DeploySim, SpeaksFirstChecksTheAnswerAndEchoesTheChallenge) {
    deploysim::DeploySim::Options options;
    options.cert = Certs().Get(testpki::CertKind::Valid);
    options.crypto = Crypto();
    deploysim::DeploySim sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(error)) << error;
    const deploysim::Bytes key = deploysim::ServiceKey(Crypto());

    // Both answers go to the same simulator on connections of their own, so a refused client must
    // not spoil the service for others.
    for (const bool rightAnswer : {true, false}) {
        PlainClient client(sim.Port());
        ASSERT_TRUE(client.Ok());
        const std::string challenge = BodyOf(client.ReadMessage());
        // 32 hex digits are a challenge of 16 bytes.
        ASSERT_EQ(challenge.size(), 32u);
        deploysim::Bytes bytes;
        ASSERT_TRUE(deploysim::FromHex(challenge, bytes));
        // The right answer is the challenge encrypted under the shared key. The wrong one has the
        // same length, so it can be refused only for its value.
        const std::string answer = rightAnswer ? deploysim::ToHex(*deploysim::Rc4(key, bytes)) : std::string(32, '0');
        // These are the bytes 00 to 0F of the key test above, so the reply must carry the
        // ciphertext already known from there.
        const std::string cc = "000102030405060708090A0B0C0D0E0F";
        ASSERT_TRUE(client.Send(deploysim::Frame("REQ=OVIX_PARAMETERS" + FS + "CC=" + cc + FS + "CR=" + answer + FS)));
        const std::string reply = BodyOf(client.ReadMessage());
        // The simulator answers the client's challenge in the first record even when the client's
        // own answer was wrong.
        EXPECT_EQ(reply.rfind("500=DEPLOYSIM|0|0|0|79E11F1FC0FF35C5CDD9DFB1AB90AA95" + FS, 0), 0u) << reply;
        if (rightAnswer) {
            EXPECT_EQ(reply.find("510="), std::string::npos);
            EXPECT_NE(reply.find(FS + "12=LANE IDS|AN2|1|300|"), std::string::npos) << reply;
        } else {
            // The error record takes the place of the parameters: no lane record may follow it.
            EXPECT_NE(reply.find(FS + "510=DEPLOYSIM|0|0|0|Challenge Response Invalid" + FS), std::string::npos);
            EXPECT_EQ(reply.find("12="), std::string::npos);
        }
        EXPECT_TRUE(client.Send(deploysim::Frame("OK")));
    }
    ASSERT_TRUE(sim.WaitForExchanges(2, 5000));
    auto exchanges = sim.Exchanges();
    // The order in which the exchanges are listed is not relied on; sorted by connection, index 0
    // is the right answer and index 1 the wrong one.
    std::sort(exchanges.begin(), exchanges.end(),
              [](const auto& a, const auto& b) { return a.connection < b.connection; });
    EXPECT_TRUE(exchanges[0].answerValid);
    EXPECT_FALSE(exchanges[1].answerValid);
    for (const auto& exchange : exchanges) {
        EXPECT_EQ(exchange.request.at("CC"), "000102030405060708090A0B0C0D0E0F");
        EXPECT_EQ(exchange.Closing(), "OK");
    }
    sim.Stop();
}
