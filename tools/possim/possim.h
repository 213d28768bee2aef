#pragma once
// The point-of-sale client simulator: the client side of port 9100, built on OpenSSL, the settings
// loader and the simulators' crypto primitives (tools/simcrypto) only, never on the server's own crypto
// service, request codec or reply builder, so that whatever it says about the wire (blob byte order,
// RC4 restart, hex case, frame layout) is checked against code written separately.
//
// Pieces, lowest first: hex text and the ciphers (tools/simcrypto); the client-login key; the server's
// public key and the session-key blob; frames and request payloads; reply documents; the TCP
// connection; the login; the client that sends requests and reads their replies; the load run.

#include "platform/settings_file.h"
#include "platform/unique_fd.h"
#include "tools/simcrypto/simcrypto.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct evp_pkey_st;

namespace possim {

using simcrypto::Bytes;

inline constexpr char STX = '\x02';
inline constexpr char ETX = '\x03';
inline constexpr char DC1 = '\x11';
inline constexpr char DC2 = '\x12';
inline constexpr char FS = '\x1c';
inline constexpr char RS = '\x1e';
inline constexpr char US = '\x1f';

// ---- Hex text, keys and ciphers (tools/simcrypto) ------------------------------------------------

using simcrypto::FromHex;
using simcrypto::Md5;
using simcrypto::RandomBytes;
using simcrypto::Rc4;
using simcrypto::ToHex;

// The client-login pass phrase: simcrypto::PassPhrase of key material 2 with its mask and the addends.
std::string ClientLoginPassPhrase(const platform::CryptoKeySettings& crypto);
// The client-login key, RC4 with 128 bits: the MD5 digest of the pass phrase. Empty on failure.
Bytes ClientLoginKey(const platform::CryptoKeySettings& crypto);

// ---- The server's public exchange key and the session-key blob -----------------------------------

class ServerKey {
public:
    // From the public-key text of the welcome (DC1, PUBLICKEYBLOB hex, DC2) or the hex alone.
    static std::optional<ServerKey> FromPublicKeyText(std::string_view text);

    // Size of the RSA modulus in bytes.
    std::size_t ModulusBytes() const;
    // The SIMPLEBLOB of an RC4 session key: 01 02 00 00, the RC4 algorithm id 0x6801 and the RSA
    // key-exchange id 0xA400 (both little-endian), then the key in a PKCS#1 v1.5 type 2 block (fresh
    // random padding every time) encrypted with this key, byte-reversed. Empty on failure.
    Bytes WrapSessionKey(const Bytes& sessionKey) const;

private:
    std::shared_ptr<evp_pkey_st> m_key;
};

// ---- Requests and frames -------------------------------------------------------------------------

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string traceData;  // echoed in every reply as UserTraceData
    Fields fields;
};

// Replaces the value of the first field of that name, or appends the field.
void SetField(Fields& fields, const std::string& name, const std::string& value);
// Name=Value texts joined by FS.
std::string BuildPayload(const Fields& fields);
// A stored-value transaction with the fields it needs: TStream, MerchantID, TranType, InvoiceNo, RefNo,
// TranCode, AcctNo, ExpDate, Purchase (left out for Balance) and AuthCode for the voids.
Request TransactionRequest(const std::string& tranCode, const std::string& traceData = "",
                           const std::string& invoiceNo = "1");
// The administrative version query.
Request ServerVersionRequest(const std::string& traceData = "");

// trace data, FS, '2', "00", STX, DC1, blob hex, DC2, payload hex, ETX.
std::string RequestFrame(const std::string& traceData, const std::string& blobHex, const std::string& payloadHex);
// trace data, FS, 'A', "00", STX, ETX.
std::string AbortFrame(const std::string& traceData);

struct SealedRequest {
    Bytes sessionKey;
    std::string blobHex;     // the SIMPLEBLOB in upper-case hex
    std::string payloadHex;  // RC4 of the payload, upper-case hex
    std::string frame;       // the whole frame, ETX included
};
// Wraps the session key (16 random bytes unless one is given) and encrypts the request's payload.
std::optional<SealedRequest> SealRequest(const ServerKey& key, const Request& request, const Bytes& sessionKey = {});

// A frame from the server without its ETX: FS, mode, two characters, STX, text.
struct ServerFrame {
    char mode = 0;  // '0' clear, '2' upper-case hex of RC4 ciphertext
    std::string text;
};
std::optional<ServerFrame> ParseServerFrame(std::string_view frame);

// Cuts a byte stream into frames at ETX (the ETX dropped).
class FrameSplitter {
public:
    void Feed(std::string_view bytes);
    std::optional<std::string> Next();
    // Bytes received after the last ETX.
    const std::string& Pending() const { return m_pending; }

private:
    std::string m_pending;
    std::deque<std::string> m_frames;
};

// ---- Replies -------------------------------------------------------------------------------------

struct Reply {
    char mode = 0;         // frame mode: '0' clear, '2' encrypted
    std::string wireText;  // the frame's text as it came
    std::string document;  // the clear RStream document; empty when an encrypted one did not decrypt
    int requestId = -1;    // the sent request whose session key decrypted it

    bool hasCmdResponse = false;
    std::string origin;         // ResponseOrigin
    std::string returnCode;     // VRMXReturnCode
    std::string status;         // CmdStatus
    std::string text;           // TextResponse
    std::string userTraceData;  // UserTraceData

    bool hasTranResponse = false;
    std::map<std::string, std::string> tranResponse;  // by element name; Purchase, Authorize, Balance too
    bool hasServerVersion = false;
    std::map<std::string, std::string> serverVersion;
    std::map<std::string, std::string> other;  // values standing in RStream itself (the admin lines)

    // VRMXReturnCode as a number; -1 when it is none.
    int Code() const;
    // The queue count of a "Queued:045:nnn" acknowledgement.
    std::optional<int> QueuedCount() const;
    bool IsQueued() const { return QueuedCount().has_value(); }
    bool IsGoingOffline() const { return Code() == 2003; }
    bool IsDisconnecting() const { return Code() == 2004; }
};

// Reads an RStream document into the reply's CmdResponse, TranResponse and ServerVersion values. Values
// are not escaped by the server, so a value runs to its own closing tag. False when there is no
// CmdResponse.
bool ParseReplyDocument(std::string_view document, Reply& reply);
// The count of "Queued:045:nnn" (three or more digits).
std::optional<int> ParseQueuedText(std::string_view text);

// ---- Connection ----------------------------------------------------------------------------------

class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // TCP to host:port (dotted IPv4 or a name), non-blocking connect bounded by the timeout.
    [[nodiscard]] bool Connect(const std::string& host, std::uint16_t port, int timeoutMs, std::string& error);
    // Sends every byte; false when the peer is gone or the timeout passes first.
    [[nodiscard]] bool Send(std::string_view bytes, int timeoutMs = 10000);
    // The next frame up to ETX (dropped); nullopt when none completes in time or the peer closed.
    std::optional<std::string> ReadFrame(int timeoutMs);
    // Waits for the peer to close; frames that arrive meanwhile stay readable.
    [[nodiscard]] bool WaitForClose(int timeoutMs);
    bool PeerClosed() const { return m_closed; }
    bool IsOpen() const { return m_fd.valid(); }
    void Close();
    // Closes with a reset (RST) instead of an orderly close: SO_LINGER {1, 0}, then close.
    void Reset();

private:
    // One poll and receive; false on timeout, close or error.
    [[nodiscard]] bool ReceiveSome(int timeoutMs);

    platform::UniqueFd m_fd;
    bool m_closed = false;
    FrameSplitter m_frames;
};

// ---- Login ---------------------------------------------------------------------------------------

// The welcome: CmdResponse text "CONNECTED to VRM_IP! -- Password ?", public-key text, RS, 32 hex, US.
struct Welcome {
    Reply reply;
    std::string publicKeyText;  // DC1, hex, DC2
    Bytes challenge;            // 16 bytes
};
bool ParseWelcome(const Reply& reply, Welcome& welcome);

enum class AnswerFault { None, LowerCase, ExtraByte, Wrong, Missing };
enum class ChallengeFault { None, Missing, OddLength, OverLong };
enum class PasswordFault { None, Wrong, WrongCase, ExtraChar };
enum class SendFault { None, Silent, NoEtx };

struct LoginOptions {
    AnswerFault answer = AnswerFault::None;
    ChallengeFault challenge = ChallengeFault::None;
    // The client/server password, sent just before the ETX when not empty.
    std::string password;
    PasswordFault passwordFault = PasswordFault::None;
    SendFault send = SendFault::None;
    int welcomeTimeoutMs = 10000;
    // The server gives up on a login after 30 s and then answers 2002.
    int resultTimeoutMs = 35000;
};

struct LoginMessage {
    std::string text;                  // what is sent (empty for a silent client)
    std::string clientChallengeHex;    // as sent, empty when none
    std::string expectedServerAnswer;  // what "Login Verified." must carry between RS and US
};
// The login message for a welcome: RS, hex of RC4(challenge), US, DC1, client challenge hex, DC2, the
// password, ETX, with the faults of the options applied.
std::optional<LoginMessage> BuildLoginMessage(const Welcome& welcome, const Bytes& loginKey,
                                              const LoginOptions& options);

struct LoginResult {
    int code = -1;                   // return code of the server's answer (2000, 2002, 2003, 2006, 2009, 2010, 2020)
    std::string text;                // its TextResponse
    bool serverAnswerRight = false;  // "Login Verified." carried the right answer to the client challenge
    std::string serverAnswer;
    Welcome welcome;
    std::string error;  // what went wrong on the way; empty when a result code arrived
    bool Verified() const { return code == 2000 && serverAnswerRight; }
};

// ---- Client --------------------------------------------------------------------------------------

// One request and what came back for it.
struct Exchange {
    int requestId = -1;
    std::optional<Reply> ack;             // the "Queued" acknowledgement
    std::optional<Reply> reply;           // the final reply
    std::chrono::nanoseconds latency{0};  // from the request sent to the final reply
    std::string error;
    bool Ok() const { return reply.has_value(); }
};

class Client {
public:
    explicit Client(platform::CryptoKeySettings crypto);

    bool Connect(const std::string& host, std::uint16_t port, std::string& error, int timeoutMs = 5000);
    // Reads the welcome, sends the login and reads the server's answer.
    LoginResult Login(const LoginOptions& options = {});

    // Sends a sealed request (a fresh session key unless one is given); its id, or -1 on failure.
    int Send(const Request& request, const Bytes& sessionKey = {});
    bool SendAbort(const std::string& traceData);
    bool SendRaw(std::string_view bytes);
    // The next reply; an encrypted one is decrypted with the key of the sent request it belongs to.
    std::optional<Reply> ReadReply(int timeoutMs);
    // Sends the request and reads until its final reply (anything but a "Queued" acknowledgement).
    Exchange Transact(const Request& request, int timeoutMs = 40000);
    bool WaitForClose(int timeoutMs) { return m_connection.WaitForClose(timeoutMs); }

    const std::optional<ServerKey>& GetServerKey() const { return m_serverKey; }
    Connection& GetConnection() { return m_connection; }
    const std::string& LastError() const { return m_error; }

private:
    platform::CryptoKeySettings m_crypto;
    Connection m_connection;
    std::optional<ServerKey> m_serverKey;
    // Session keys of the requests sent, newest last.
    std::deque<std::pair<int, Bytes>> m_keys;
    int m_nextId = 0;
    std::string m_error;
};

// ---- Load ----------------------------------------------------------------------------------------

struct LoadOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 9100;
    platform::CryptoKeySettings crypto;
    LoginOptions login;
    int lanes = 1;
    int count = 1;  // transactions per lane
    // Lanes connecting and logging in at the same time, at most. The server listens with a backlog of
    // five: a crowd of connects at one instant overflows it, and the connects left over wait for SYN
    // retransmissions (1 s, 3 s, ...). Real lanes never all connect in the same microsecond.
    int loginConcurrency = 4;
    std::string tranCode;  // empty: Sale, Balance, Reload and Return in turn
    // From the start of one transaction of a lane to the start of its next; zero: each right after the
    // reply to the one before. The lanes' first transactions are spread evenly over one interval, and
    // a transaction that takes longer than the interval is followed at once.
    std::chrono::milliseconds interval{0};
    std::chrono::milliseconds timeLimit{60000};  // the whole run stops by then
    int replyTimeoutMs = 40000;
};

struct LatencyFigures {
    std::size_t samples = 0;
    double p50Ms = 0;
    double p90Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

// Nearest-rank percentile (0 < p <= 100) of sorted values; 0 for none.
double Percentile(const std::vector<double>& sorted, double p);
LatencyFigures SummarizeLatencies(std::vector<double> latenciesMs);

struct LoadResult {
    int lanesLoggedIn = 0;
    double loginSeconds = 0;  // the login phase, before the timed phase
    int completed = 0;        // transactions with a final reply
    int failed = 0;           // transactions without one (time-out, connection lost, lane not logged in)
    double seconds = 0;       // the timed phase: from the moment every lane starts sending to the last reply
    double transactionsPerSecond = 0;
    LatencyFigures latency;
    std::map<std::string, int> outcomes;  // "<VRMXReturnCode> <CmdStatus>" of the final replies
    std::vector<std::string> errors;      // the first few failures
};

// One lane of a load: its client and the transactions it has sent over every phase.
struct LoadLane {
    LoadLane(const platform::CryptoKeySettings& crypto, int laneNumber) : client(crypto), number(laneNumber) {}
    Client client;
    int number;  // from 1: the trace data "laneN" and the invoice numbers "N-n"
    int sent = 0;
};

// Lanes that log in once and then send their transactions in one or more timed phases.
class LoadLanes {
public:
    // Connects and logs in options.lanes lanes, never more than options.loginConcurrency at a time,
    // within the options' time limit.
    explicit LoadLanes(const LoadOptions& options);

    int LoggedIn() const { return static_cast<int>(m_lanes.size()); }
    double LoginSeconds() const { return m_loginSeconds; }
    // The lanes that did not log in, one text each.
    const std::vector<std::string>& LoginErrors() const { return m_loginErrors; }

    // The first `lanes` logged-in lanes (every one when negative) start at the same moment, and each
    // sends options.count transactions one after the other (the options' lanes and login are not
    // used). The figures are those of this phase alone. A lane whose transaction failed leaves the
    // group: a late reply would be taken for its next transaction's.
    LoadResult Run(const LoadOptions& options, int lanes = -1);

private:
    std::vector<std::unique_ptr<LoadLane>> m_lanes;
    std::vector<std::string> m_loginErrors;
    double m_loginSeconds = 0;
};

// N lanes logging in (at most loginConcurrency at once), then, once every lane has logged in, sending
// their transactions all at once, each lane one after the other.
LoadResult RunLoad(const LoadOptions& options);
std::string FormatLoadResult(const LoadResult& result);

}  // namespace possim
