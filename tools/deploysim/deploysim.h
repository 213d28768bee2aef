#pragma once
// The deployment-service simulator: a TLS server on loopback that plays the service's side of the
// parameter download. On each connection it speaks first with its challenge, reads the parameters
// request, checks the client's answer to its challenge with the service key, answers the client's
// challenge (the echo in the "500" record), sends the thirteen parameter records, and then reads
// whatever the client still sends (the closing "OK" or failure text) until the client closes. Every
// message the client sent is recorded.
//
// Each connection follows a plan that can misbehave on purpose: a wrong or missing echo, a "510" error
// record, bad, missing, extra or duplicate records, no Content-Length, a message split over several
// TLS records, silence before either message, a close or a reset instead of a message, a challenge of
// odd length or in lower case, exact bytes instead of a message, the challenge sent together with the
// end of the handshake, or a certificate the client must refuse.
//
// It is built on OpenSSL, the settings-file reader (for the key material), the simulators' crypto
// primitives of tools/simcrypto and the test certificates of tools/testpki, never on the server's code:
// its framing, hexadecimal, service key and records are the simulators' own, so what it accepts checks
// the client's side independently.

#include "platform/settings_file.h"
#include "tools/simcrypto/simcrypto.h"
#include "tools/simtls/simtls.h"
#include "tools/testpki/testpki.h"

#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace deploysim {

using simcrypto::Bytes;

// ---- The service key and the texts of the messages ----------------------------------------------

// The service key: MD5 of the third pass phrase (simcrypto::PassPhrase of key material 3 with its mask
// and the addends); RC4-128 takes all 16 bytes.
Bytes ServiceKey(const platform::CryptoKeySettings& crypto);
// RC4 from the key's initial state, random bytes and upper-case hexadecimal (tools/simcrypto).
using simcrypto::RandomBytes;
using simcrypto::Rc4;
using simcrypto::ToHex;
// Digits of either case into bytes; false (and bytes empty) for an odd length or another character.
bool FromHex(const std::string& text, Bytes& bytes);
// "Content-Length: n", an empty line, the body.
std::string Frame(const std::string& body);

// One record of the reply: name '=' value.
struct Record {
    std::string name;
    std::string value;
};

// The thirteen parameter records the simulator hands out unless told otherwise (demonstration values).
std::vector<Record> BuiltInRecords();
// Records from a file: one "name=value" line each ("3=BRACKMOORE PASSWORD|AN1|1|26|secret"); empty
// lines and lines starting with '#' are skipped.
bool LoadRecords(const std::string& path, std::vector<Record>& records, std::string& error);
// The reply body: the records joined, each followed by FS.
std::string JoinRecords(const std::vector<Record>& records);

// ---- Connections --------------------------------------------------------------------------------

enum class EchoMode {
    Correct,  // field 5 of "500" is hex(RC4(client challenge))
    Wrong,    // the same with its last digit changed
    Missing,  // no "500" record
};

struct ExchangePlan {
    // Handshake.
    int maxTlsVersion = 0;          // 0: TLS 1.3; TLS1_2_VERSION (0x0303) for TLS 1.2 at most
    std::string certFile, keyFile;  // empty: the simulator's own
    // First message.
    bool silentFirst = false;      // no challenge: just read what the client sends until it closes
    std::string challenge;         // the challenge text; empty: 32 upper-case digits of 16 random bytes
    std::string firstRaw;          // when not empty: these exact bytes instead of the framed challenge
    bool withHandshake = false;    // the first message goes out in the same write as the handshake's end
    bool resetAfterFirst = false;  // the connection is reset right after the first message
    // The client's answer. When it is wrong and required, the reply carries the echo and a "510" record
    // "Challenge Response Invalid" instead of the parameters.
    bool requireAnswer = true;
    // The reply.
    bool silentSecond = false;       // no reply: read what the client sends until it closes
    bool closeAfterRequest = false;  // the close message instead of a reply
    EchoMode echo = EchoMode::Correct;
    std::string serviceError;                    // a "510" record with this text as field 5
    std::optional<std::vector<Record>> records;  // the parameter records; none: the simulator's set
    bool noContentLength = false;                // a "Content-Type: text/plain" line instead of the Content-Length
    std::vector<std::size_t> splitAt;            // the message's bytes cut at these offsets, one TLS record each
    std::string secondRaw;                       // when not empty: these exact bytes instead of the reply
};

struct Exchange {
    int connection = 0;  // from 1
    bool handshakeDone = false;
    std::string challenge;  // the challenge text sent (empty when none)
    // The bodies of every message the client sent, in order: the request first, then the closing
    // message (or the failure texts when the client gave up before sending a request).
    std::vector<std::string> messages;
    // The fields of the request ("CC", "CR", ...) and their order.
    std::map<std::string, std::string> request;
    std::vector<std::string> requestNames;
    bool requestSeen = false;
    std::string expectedAnswer;  // hex(RC4(challenge bytes)); empty when the challenge was not hex
    bool answerValid = false;
    std::string echo;  // the echo sent; empty when none
    bool replied = false;
    // The last message the client sent: after the request, or instead of one.
    std::string Closing() const {
        if (messages.empty() || (requestSeen && messages.size() < 2)) return {};
        return messages.back();
    }
};

class DeploySim {
public:
    struct Options {
        testpki::CertFiles cert;
        platform::CryptoKeySettings crypto;  // the key material shared with the server
        std::vector<Record> records;         // empty: BuiltInRecords()
        int port = 0;                        // 0: a free port, see Port()
        std::string host = "127.0.0.1";
    };

    explicit DeploySim(Options options);
    ~DeploySim();
    DeploySim(const DeploySim&) = delete;
    DeploySim& operator=(const DeploySim&) = delete;

    bool Start(std::string& error);
    // Ends every connection and the accepting thread.
    void Stop();
    int Port() const { return m_port; }

    // Connections take the queued plans first, in order, then the default plan.
    void SetDefaultPlan(const ExchangePlan& plan);
    void QueuePlan(const ExchangePlan& plan);

    // The exchanges of connections that have ended, in the order they ended.
    std::vector<Exchange> Exchanges() const;
    // Waits until at least count connections have ended; false on time-out.
    bool WaitForExchanges(std::size_t count, int timeoutMs) const;
    int ConnectionCount() const;

private:
    void AcceptLoop();
    void Serve(platform::UniqueFd fd, int number, ExchangePlan plan);

    Options m_options;
    Bytes m_key;
    int m_port = 0;
    platform::UniqueFd m_listenFd;
    simtls::WakeSignal m_wake;
    simtls::ServerContext m_serverContext;
    simtls::PlanQueue<ExchangePlan> m_plans;
    std::thread m_acceptThread;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Exchange> m_exchanges;
    std::list<std::thread> m_workers;
    std::vector<int> m_openFds;
    int m_connections = 0;
    bool m_stopping = false;
};

// The text with every run after the fourth '|' of a "3=" or "6=" record masked, for printing.
std::string MaskPasswords(const std::string& text);

}  // namespace deploysim
