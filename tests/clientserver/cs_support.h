#pragma once
// What the client-server tests share: a fixture that runs the process-wide pieces (crypto service on
// the fixture key, settings store, log folder, queues, shortened timings), a point-of-sale client on
// plain POSIX sockets that logs in and sends requests with its own crypto (tests/support), and a
// stand-in for the processing thread that writes outcomes into g_RequestQueue.

#include "clientserver/client_listener.h"
#include "core/crypto_service.h"
#include "core/log_writer.h"
#include "core/request_queue.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timings.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "processor/host_request.h"
#include "processor/reverse_worker.h"
#include "tests/support/client_envelope.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cs_test {

using namespace std::chrono_literals;

inline constexpr char FS = '\x1c';
inline constexpr char STX = '\x02';
inline constexpr char ETX = '\x03';
inline constexpr char DC1 = '\x11';
inline constexpr char DC2 = '\x12';
inline constexpr char RS = '\x1e';
inline constexpr char US = '\x1f';

// The key material the fixture configures; the client-login key is the MD5 digest of the second
// text (no mask, no addends), as the client component derives it.
inline const std::string kLoginKeyMaterial(60, 'b');

inline std::vector<unsigned char> ClientLoginKey() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(kLoginKeyMaterial.data(), kLoginKeyMaterial.size(), digest, &length, EVP_md5(), nullptr);
    return std::vector<unsigned char>(digest, digest + length);
}

inline const std::vector<unsigned char> kSessionKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                                       0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

inline std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tests/fixtures/crypt/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The decrypted payload of a stored-value transaction.
inline std::string Transaction(const std::string& tranCode, const std::string& rest = "AcctNo=6000123456789012") {
    std::string text = "TStream=Transaction";
    for (const std::string& piece :
         {std::string("MerchantID=M100"), std::string("TranType=PrePaid"), std::string("InvoiceNo=INV1"),
          std::string("RefNo=REF1"), "TranCode=" + tranCode, rest, std::string("Purchase=1.00")}) {
        text += FS;
        text += piece;
    }
    return text;
}
inline const std::string kVersionRequest = "TStream=Admin\x1cMerchantID=M100\x1cTranCode=ServerVersion";

// Text between <tag> and </tag>; empty when missing.
inline std::string Tag(const std::string& text, const std::string& tag) {
    const std::string open = "<" + tag + ">";
    const std::size_t at = text.find(open);
    if (at == std::string::npos) return {};
    const std::size_t end = text.find("</" + tag + ">", at);
    if (end == std::string::npos) return {};
    return text.substr(at + open.size(), end - at - open.size());
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Bytes until the peer closes or the limit passes.
inline std::string ReadAll(int fd, std::chrono::milliseconds limit = 3000ms) {
    std::string all;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return all;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return all;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return all;
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

// A listening socket on a free loopback port and a connection accepted on it.
struct LoopbackPair {
    platform::UniqueFd listenerOwned;
    platform::UniqueFd serverOwned;
    platform::UniqueFd clientOwned;
    int listener = -1;
    int server = -1;
    int client = -1;
    // The client's address as the accept gave it.
    sockaddr_in peer{};
    LoopbackPair() {
        listenerOwned = platform::OpenTcpSocket();
        listener = listenerOwned.get();
        EXPECT_TRUE(platform::BindIPv4(listener, INADDR_LOOPBACK, 0));
        EXPECT_TRUE(platform::ListenOn(listener, 5));
        clientOwned = platform::ConnectTcp("127.0.0.1", platform::LocalPort(listener));
        client = clientOwned.get();
        EXPECT_GE(client, 0);
        int error = 0;
        EXPECT_EQ(platform::AcceptConnection(listener, nullptr, serverOwned, peer, error),
                  platform::AcceptResult::Accepted);
        server = serverOwned.get();
        EXPECT_EQ(platform::AddressText(peer), "127.0.0.1");
    }
    // Closes the client's end.
    void CloseClient() {
        clientOwned.reset();
        client = -1;
    }
    // Closes the client's end with a reset (RST) instead of an orderly close.
    void ResetClient() {
        linger l{1, 0};
        // Should SO_LINGER fail, the close ends the connection with a FIN instead of an RST.
        [[maybe_unused]] const int lingered = ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        CloseClient();
    }
};

// One message from the server: FS, mode, "00", STX, text, ETX.
struct Reply {
    bool ok = false;
    char mode = 0;
    std::string text;  // for mode '2': the decrypted document (when a session key was given)
    std::string Code() const { return Tag(text, "VRMXReturnCode"); }
    std::string Status() const { return Tag(text, "CmdStatus"); }
    std::string Response() const { return Tag(text, "TextResponse"); }
    std::string Trace() const { return Tag(text, "UserTraceData"); }
};

// A point-of-sale client on a blocking POSIX socket.
class PosClient {
public:
    PosClient() = default;
    PosClient(const PosClient&) = delete;
    PosClient& operator=(const PosClient&) = delete;

    [[nodiscard]] bool Connect(int port) {
        m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!m_fd) return false;
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        // Without TCP_NODELAY only the timing of small frames changes.
        [[maybe_unused]] const int noDelay = ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
    }
    void Close() { m_fd.reset(); }
    // Closes with a reset (RST) instead of an orderly close.
    void Reset() {
        linger l{1, 0};
        // Should SO_LINGER fail, the close ends the connection with a FIN instead of an RST.
        [[maybe_unused]] const int lingered = ::setsockopt(m_fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    [[nodiscard]] bool Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // One framed message, waiting at most limit.
    Reply Read(std::chrono::milliseconds limit = 5000ms) {
        Reply reply;
        std::string raw;
        if (!ReadFrame(raw, limit)) return reply;
        if (raw.size() < 5 || raw[0] != FS || raw[4] != STX) return reply;
        reply.mode = raw[1];
        reply.text = raw.substr(5);
        if (reply.mode == '2' && m_envelope) reply.text = m_envelope->DecryptHex(reply.text);
        reply.ok = true;
        return reply;
    }
    // True when the server closed the connection within the limit (and sent nothing more).
    bool ClosedByServer(std::chrono::milliseconds limit = 5000ms) {
        pollfd p{m_fd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        char byte;
        return ::recv(m_fd.get(), &byte, 1, MSG_PEEK) == 0;
    }

    // The welcome: public-key text and challenge bytes; false when it is not a welcome.
    bool ReadWelcome(Reply& welcome) {
        welcome = Read();
        const std::string& text = welcome.text;
        const std::size_t dc1 = text.find(DC1), dc2 = text.find(DC2), rs = text.find(RS), us = text.find(US);
        if (!welcome.ok || dc1 == std::string::npos || dc2 == std::string::npos || rs == std::string::npos ||
            us == std::string::npos) {
            return false;
        }
        m_publicKeyText = text.substr(dc1, dc2 - dc1 + 1);
        m_challenge = test_support::FromHex(text.substr(rs + 1, us - rs - 1));
        m_envelope = std::make_unique<test_support::ClientEnvelope>(m_publicKeyText, kSessionKey);
        return m_challenge.size() == 16;
    }
    // The right answer to the server's challenge, upper-case hex.
    std::string Answer() const {
        const test_support::ClientEnvelope login(m_publicKeyText, ClientLoginKey());
        return login.EncryptHex(std::string(m_challenge.begin(), m_challenge.end()));
    }
    // The answer a server must give to our challenge.
    static std::string ExpectedServerAnswer(const std::string& challengeHex) {
        const std::vector<unsigned char> bytes = test_support::FromHex(challengeHex);
        const test_support::ClientEnvelope login("", ClientLoginKey());
        return login.EncryptHex(std::string(bytes.begin(), bytes.end()));
    }
    // Connects, reads the welcome, sends a correct login with the challenge and password given and
    // reads "Login Verified."; true when it came.
    bool Login(int port, const std::string& password = "", const std::string& challenge = "0123456789ABCDEF") {
        Reply welcome;
        if (!Connect(port) || !ReadWelcome(welcome)) return false;
        if (!Send(RS + Answer() + US + DC1 + challenge + DC2 + password + ETX)) return false;
        const Reply verified = Read();
        return verified.ok && verified.Code() == "002000" && verified.Response().rfind("Login Verified.", 0) == 0;
    }
    // A whole encrypted request frame with its ETX.
    std::string Frame(const std::string& trace, const std::string& payload) const {
        return m_envelope->RequestFrame(trace, payload) + ETX;
    }
    bool SendRequest(const std::string& trace, const std::string& payload) { return Send(Frame(trace, payload)); }
    int Descriptor() const { return m_fd.get(); }

private:
    bool ReadFrame(std::string& raw, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::size_t etx = m_pending.find(ETX);
            if (etx != std::string::npos) {
                raw = m_pending.substr(0, etx);
                m_pending.erase(0, etx + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{m_fd.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    platform::UniqueFd m_fd;
    std::string m_pending;
    std::string m_publicKeyText;
    std::vector<unsigned char> m_challenge;
    std::unique_ptr<test_support::ClientEnvelope> m_envelope;
};

// Stands in for the processing thread. Every new request on g_RequestQueue is handed to the answer
// function once; an abort request turns its client's new transactions into REQ_ABORTED and is done.
class FakeProcessor {
public:
    // Returns true when it changed the request (which is then written back).
    using Answer = std::function<bool(CRequest&)>;
    explicit FakeProcessor(Answer answer) : m_answer(std::move(answer)), m_thread([this] { Loop(); }) {}
    ~FakeProcessor() {
        m_stop = true;
        m_thread.join();
    }

private:
    void Loop() {
        while (!m_stop) {
            CRequestList all;
            g_RequestQueue.CopyAllTo(all);
            for (CRequest& r : all) {
                if (r.m_nStatus != REQ_NEW || m_seen.count(r.m_nSequence)) continue;
                if (r.m_nEnvelope == ENVELOPE_ABORT) {
                    for (CRequest& other : all) {
                        if (other.m_nStatus == REQ_NEW && other.m_nEnvelope == ENVELOPE_OK &&
                            other.m_strClientName == r.m_strClientName) {
                            other.m_nStatus = REQ_ABORTED;
                            g_RequestQueue.UpdateBySequence(other.m_nSequence, other);
                        }
                    }
                    r.m_nStatus = REQ_DONE;
                    g_RequestQueue.UpdateBySequence(r.m_nSequence, r);
                    continue;
                }
                m_seen.insert(r.m_nSequence);
                if (m_answer(r)) g_RequestQueue.UpdateBySequence(r.m_nSequence, r);
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    Answer m_answer;
    std::set<std::int32_t> m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The processor's reply to a request: approved ("okay") or declined, in the element that the
// request's processor operation answers with.
inline void GiveReply(CRequest& r, bool approved) {
    // Only the host operation is needed here, which every request the tests queue has.
    (void)r.BuildHostRequest();
    std::string element = "newOrder";
    if (r.m_nHostOp == HOSTOP_BALANCE_INQUIRY) element = "balanceInquiry";
    if (r.m_nHostOp == HOSTOP_CLOSE) element = "close";
    if (r.m_nHostOp == HOSTOP_VOID_ORDER) element = "voidOrderById";
    r.m_strHostReply = approved ? "<" + element + " status=\"okay\"><orderReceipt orderId=\"ORD1\"/></" + element + ">"
                                : "<" + element + " status=\"failed\" reason=\"Card closed\"/>";
    r.m_nStatus = REQ_REPLY_RECEIVED;
}

inline STimings ShortTimings() {
    STimings t;
    t.m_nLoginMs = 800;
    t.m_nReceiveCycleMs = 100;
    t.m_nIdleMs = 60000;
    t.m_nDrainMs = 3000;
    t.m_nDrainStepMs = 20;
    t.m_nSingleLaneHoldMs = 600;
    t.m_nSingleLaneStepMs = 50;
    t.m_nClientSocketMs = 3000;
    t.m_nSingleLaneAcceptRetryMs = 200;
    t.m_nAcceptStopMs = 5000;
    return t;
}

// Runs in a temporary folder with a log folder, the crypto service on the fixture's exchange key,
// the default parameters with several lanes, empty queues and the shortened timings.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_tmp.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        std::ofstream(m_tmp / "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem")
            << Fixture("exchange_key.pem");
        SCryptoSettings settings;
        settings.m_strDataFolder = m_tmp.Path();
        settings.m_strKeyMaterial[0] = std::string(60, 'a');
        settings.m_strKeyMaterial[1] = kLoginKeyMaterial;
        settings.m_strKeyMaterial[2] = std::string(70, 'c');
        settings.m_strKeyMask[0] = std::string(60, '0');
        settings.m_strKeyMask[1] = std::string(60, '0');
        settings.m_strKeyMask[2] = std::string(70, '0');
        g_CryptoService.Configure(settings);
        ASSERT_TRUE(g_CryptoService.Init());
        SetParams();
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
        g_ShutdownEvent.Reset();
        SetTimings(ShortTimings());
    }
    void TearDown() override {
        m_listener.reset();
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
        g_ShutdownEvent.Reset();
        SetTimings(STimings());
        g_CryptoService.Release();
        std::filesystem::current_path(m_previous);
    }

    // Parameter 10 "NUMBER OF LANES" and the client/server password (5 and 6).
    void SetParams(const std::string& lanes = "20", const std::string& usePassword = "N",
                   const std::string& password = "") {
        CMerchantParams p = DefaultParams();
        ASSERT_TRUE(p.Entries().Find(10)->SetValue(lanes));
        ASSERT_TRUE(p.Entries().Find(5)->SetValue(usePassword));
        ASSERT_TRUE(p.Entries().Find(6)->SetValue(password));
        ASSERT_TRUE(UseParamsInGlobalStore(p));
    }

    // Starts a listener on a free port of this machine.
    int StartListener(int maxConnections = 0) {
        m_listener = std::make_unique<CClientListener>();
        if (maxConnections > 0) m_listener->SetMaxConnections(maxConnections);
        EXPECT_EQ(m_listener->Start(0), 0);
        return m_listener->GetPort();
    }

    std::string Log() {
        GetLog().Flush(5000);
        std::string all;
        for (const auto& f : std::filesystem::directory_iterator("KORVANE_LOGS")) {
            std::ifstream in(f.path(), std::ios::binary);
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    static std::vector<CRequest> Queued() {
        CRequestList all;
        g_RequestQueue.CopyAllTo(all);
        return {all.begin(), all.end()};
    }

    TempFolder m_tmp;
    std::filesystem::path m_previous;
    std::unique_ptr<CClientListener> m_listener;
};

}  // namespace cs_test
