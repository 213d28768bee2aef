#pragma once
// A tiny stand-in for the server's port 9100, enough to test the simulator against: it sends the
// welcome with the fixture's public key, judges the login the way the server does, answers the
// client's challenge, and in the session acknowledges each request and answers it encrypted with the
// request's own session key. Built on OpenSSL and test_support only, never on the simulator's code.

#include "platform/unique_fd.h"
#include "tests/support/client_envelope.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace possim_test {

inline std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tests/fixtures/crypt/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

inline std::string CmdDocument(const std::string& origin, const std::string& code, const std::string& status,
                               const std::string& text, const std::string& trace, const std::string& more = "") {
    return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<ResponseOrigin>" + origin +
           "</ResponseOrigin>\r\n\t\t<VRMXReturnCode>" + code + "</VRMXReturnCode>\r\n\t\t<CmdStatus>" + status +
           "</CmdStatus>\r\n\t\t<TextResponse>" + text + "</TextResponse>\r\n\t\t<UserTraceData>" + trace +
           "</UserTraceData>\r\n\t</CmdResponse>\r\n" + more + "</RStream>\r\n";
}

inline std::string ClearFrame(const std::string& text) { return std::string("\x1c") + "000\x02" + text + "\x03"; }

struct FakeBehaviour {
    std::string password;       // required before the ETX when not empty
    bool refuse = false;        // 2006 after a good login
    bool offline = false;       // 2003 instead of the welcome
    bool wrongAnswer = false;   // answers the client's challenge wrongly
    int loginTimeoutMs = 3000;  // the real server waits 30 s
    int welcomeDelayMs = 0;     // a pause before the welcome: a login that takes its time
};

// What one connection received.
struct FakeRecord {
    std::string login;                                     // everything read before the verdict
    std::vector<std::string> frames;                       // session frames without ETX
    std::vector<std::string> payloads;                     // decrypted request payloads
    std::chrono::steady_clock::time_point verdictAt{};     // the login's answer was sent
    std::chrono::steady_clock::time_point firstFrameAt{};  // the first session frame arrived
};

class FakeServer {
public:
    FakeServer(std::vector<unsigned char> loginKey, FakeBehaviour behaviour)
        : m_loginKey(std::move(loginKey)), m_behaviour(std::move(behaviour)) {
        m_pem = Fixture("exchange_key.pem");
        m_publicKeyText = test_support::PublicKeyTextOfPem(m_pem);
        m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        // Port() stays 0 when the listener cannot be made; the test's connect then fails visibly.
        if (m_listen && ::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listen.get(), 64) == 0 &&
            ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~FakeServer() {
        m_stop = true;
        m_acceptor.join();
        for (std::thread& thread : m_connections) thread.join();
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    const std::string& PublicKeyText() const { return m_publicKeyText; }
    // The records of the connections so far, in the order they ended their login.
    std::vector<FakeRecord> Records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // The most connections that were between their accept and their login's answer at one time.
    int MaxLoginsAtOnce() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_maxInLogin;
    }
    // Waits until a connection has ended; its record then.
    FakeRecord WaitForRecord(std::size_t index = 0) {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_finished > index) return m_records[index];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

private:
    void AcceptLoop() {
        while (!m_stop) {
            pollfd entry{m_listen.get(), POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            platform::UniqueFd fd(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd) continue;
            // The acknowledgement and the reply are two small sends: no waiting for the client's ACK
            // (without it only their timing changes).
            const int one = 1;
            [[maybe_unused]] const int noDelay = ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::size_t index;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                index = m_records.size();
                m_records.emplace_back();
                m_maxInLogin = std::max(m_maxInLogin, ++m_inLogin);
            }
            m_connections.emplace_back([this, fd = std::move(fd), index]() mutable {
                Serve(fd.get(), index);
                EndLogin(index);
                fd.reset();
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_finished;
            });
        }
    }

    // Once per connection, when its login has been answered (or the connection ends before that).
    void EndLogin(std::size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        FakeRecord& record = m_records[index];
        if (record.verdictAt != std::chrono::steady_clock::time_point{}) return;
        record.verdictAt = std::chrono::steady_clock::now();
        --m_inLogin;
    }

    bool SendAll(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Appends what arrives within the time; false when the peer left or the server stops.
    bool ReceiveInto(int fd, std::string& into, int timeoutMs) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready <= 0) return !m_stop;
        char buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // Hex pairs as the server reads them: only '0'-'9' and 'A'-'F' count, anything else is 0.
    static std::vector<unsigned char> ServerHex(const std::string& text) {
        auto value = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return 0;
        };
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            bytes.push_back(static_cast<unsigned char>(value(text[i]) * 16 + value(text[i + 1])));
        }
        return bytes;
    }

    std::string Rc4Hex(const std::vector<unsigned char>& key, const std::vector<unsigned char>& bytes) const {
        const test_support::ClientEnvelope cipher(m_publicKeyText, key);
        return cipher.EncryptHex(std::string(bytes.begin(), bytes.end()));
    }

    // 1 no login, 2 password, 3 answer, 4 no client challenge, 0 accepted.
    int Judge(const std::string& login, const std::vector<unsigned char>& challenge, std::string& clientChallenge) {
        const std::size_t rs = login.find('\x1e');
        const std::size_t us = rs == std::string::npos ? std::string::npos : login.find('\x1f', rs);
        if (us == std::string::npos) return 3;
        const std::string answer = login.substr(rs + 1, us - rs - 1);
        if (answer.size() % 2 != 0 || answer.size() / 2 > 128) return 3;
        const std::string expected = Rc4Hex(m_loginKey, challenge);
        if (ServerHex(answer) != ServerHex(expected)) return 3;
        const std::size_t dc1 = login.find('\x11');
        const std::size_t dc2 = dc1 == std::string::npos ? std::string::npos : login.find('\x12', dc1);
        const bool hasChallenge = dc2 != std::string::npos;
        if (hasChallenge) clientChallenge = login.substr(dc1 + 1, dc2 - dc1 - 1);
        if (!m_behaviour.password.empty()) {
            const std::size_t etx = login.find('\x03');
            const std::string& w = m_behaviour.password;
            if (etx < w.size() + 1 || login.compare(etx - w.size(), w.size(), w) != 0) return 2;
        }
        return hasChallenge ? 0 : 4;
    }

    void Serve(int fd, std::size_t index) {
        if (m_behaviour.offline) {
            SendAll(fd, ClearFrame(CmdDocument("Server", "002003", "Error",
                                               "System going off line - please try again later...", "")));
            return;
        }
        if (m_behaviour.welcomeDelayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_behaviour.welcomeDelayMs));
        }
        std::vector<unsigned char> challenge(16);
        for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<unsigned char>(17 * i + 3);
        SendAll(fd, ClearFrame(CmdDocument("Server", "000000", "Success",
                                           "CONNECTED to VRM_IP! -- Password ?" + m_publicKeyText + "\x1e" +
                                               test_support::UpperHex(challenge) + "\x1f",
                                           "")));
        std::string login;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_behaviour.loginTimeoutMs);
        bool gone = false;
        while (login.find('\x03') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (!ReceiveInto(fd, login, 20)) {
                gone = true;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records[index].login = login;
        }
        if (gone) return;
        std::string clientChallenge;
        const int result = login.find('\x03') == std::string::npos ? 1 : Judge(login, challenge, clientChallenge);
        static const char* const refusals[][2] = {
            {"", ""},
            {"002002", "Login Failed! -- Disconnecting."},
            {"002009", "Password Failed!(Client/Server) -- Disconnecting."},
            {"002010", "Password Failed!(Challenge/Response) -- Disconnecting."},
            {"002020", "Requires VRMClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting."}};
        if (result != 0) {
            SendAll(fd, ClearFrame(CmdDocument("Server", refusals[result][0], "Error", refusals[result][1], "")));
            return;
        }
        if (m_behaviour.refuse) {
            SendAll(fd, ClearFrame(CmdDocument("Server", "002006", "Error", "REFUSED - Max Connections (Failed)", "")));
            return;
        }
        std::string answer;
        if (clientChallenge.size() < 512 && clientChallenge.size() % 2 == 0) {
            std::vector<unsigned char> bytes = ServerHex(clientChallenge);
            if (m_behaviour.wrongAnswer && !bytes.empty()) bytes[0] ^= 0x55;
            answer = Rc4Hex(m_loginKey, bytes);
        }
        // Ended before the answer goes out: the client may connect its next lane as soon as it reads it.
        EndLogin(index);
        SendAll(fd,
                ClearFrame(CmdDocument("Server", "002000", "Success", "Login Verified.\x1e" + answer + "\x1f", "")));
        Session(fd, index);
    }

    void Session(int fd, std::size_t index) {
        std::string pending;
        while (!m_stop) {
            if (!ReceiveInto(fd, pending, 20)) return;
            std::size_t etx;
            while ((etx = pending.find('\x03')) != std::string::npos) {
                const std::string frame = pending.substr(0, etx);
                pending.erase(0, etx + 1);
                Answer(fd, index, frame);
            }
        }
    }

    std::vector<unsigned char> UnwrapSessionKey(const std::string& blobHex) const {
        std::vector<unsigned char> blob = test_support::FromHex(blobHex);
        if (blob.size() <= 12) return {};
        std::vector<unsigned char> block(blob.begin() + 12, blob.end());
        std::reverse(block.begin(), block.end());
        const platform::PkeyPtr key = test_support::ReadPemKey(m_pem);
        if (!key) return {};
        const platform::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        std::vector<unsigned char> plain(block.size());
        std::size_t length = plain.size();
        const bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, block.data(), block.size()) == 1;
        if (!ok) return {};
        plain.resize(length);
        return plain;
    }

    void Answer(int fd, std::size_t index, const std::string& frame) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_records[index].frames.empty()) m_records[index].firstFrameAt = std::chrono::steady_clock::now();
            m_records[index].frames.push_back(frame);
        }
        const std::size_t fs = frame.find('\x1c');
        if (fs == std::string::npos || fs + 1 >= frame.size()) return;
        const std::string trace = frame.substr(0, fs);
        if (frame[fs + 1] == 'A') return;
        const std::size_t dc1 = frame.find('\x11');
        const std::size_t dc2 = frame.find('\x12');
        if (frame[fs + 1] != '2' || dc1 == std::string::npos || dc2 == std::string::npos) {
            SendAll(fd, ClearFrame(CmdDocument("Server", "004010", "Error", "Unrecognized Request Format.", trace)));
            return;
        }
        const std::vector<unsigned char> key = UnwrapSessionKey(frame.substr(dc1 + 1, dc2 - dc1 - 1));
        const test_support::ClientEnvelope cipher(m_publicKeyText, key);
        const std::string payload = key.empty() ? std::string() : cipher.DecryptHex(frame.substr(dc2 + 1));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records[index].payloads.push_back(payload);
        }
        if (payload.empty()) {
            SendAll(fd, ClearFrame(CmdDocument("Server", "004011", "Error", "Error occured while decrypting request.",
                                               trace)));
            return;
        }
        SendAll(fd, ClearFrame(CmdDocument("Server", "000000", "Success", "Queued:045:000", trace)));
        std::string document;
        if (payload.find("TranCode=ServerVersion") != std::string::npos) {
            document = CmdDocument("Server", "500000", "Success", "BK 5.05", trace,
                                   "\t<ServerVersion>\r\n\t\t<ProductName>Quenfold</ProductName>\r\n"
                                   "\t\t<ProductClass>Host Based</ProductClass>\r\n"
                                   "\t\t<Provider>Brackmoore</Provider>\r\n"
                                   "\t\t<ProductVersion>BK 5.05</ProductVersion>\r\n\t</ServerVersion>\r\n");
        } else {
            const std::size_t at = payload.find("TranCode=");
            const std::string tranCode = payload.substr(at + 9, payload.find('\x1c', at) - at - 9);
            document = CmdDocument("Processor", "000000", "Approved", "APPROVED", trace,
                                   "\t<TranResponse>\r\n\t\t<TranCode>" + tranCode +
                                       "</TranCode>\r\n\t\t<Amount>\r\n\t\t\t<Purchase>1.00</Purchase>\r\n"
                                       "\t\t\t<Balance>9.00</Balance>\r\n\t\t</Amount>\r\n\t</TranResponse>\r\n");
        }
        SendAll(fd, std::string("\x1c") + "200\x02" + cipher.EncryptHex(document) + "\x03");
    }

    std::vector<unsigned char> m_loginKey;
    FakeBehaviour m_behaviour;
    std::string m_pem;
    std::string m_publicKeyText;
    platform::UniqueFd m_listen;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;  // touched by the acceptor thread only, then joined
    std::mutex m_mutex;
    std::vector<FakeRecord> m_records;
    std::size_t m_finished = 0;
    int m_inLogin = 0;
    int m_maxInLogin = 0;
};

}  // namespace possim_test
