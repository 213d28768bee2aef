#pragma once
// The processor-host simulator: a TLS server on loopback that reads each HTTP POST of the processor's
// XML protocol, records its exact bytes, and answers from a script or from a card-balance model of its
// own. Each connection follows a plan that can misbehave on purpose: pause past the client's reply
// budget, close without a reply, answer with an HTTP error and the two error headers, leave out the
// Content-Length, write one byte at a time, ask for a new handshake (renegotiation in TLS 1.2, a key
// update in TLS 1.3), reset the connection part way through the reply, answer with bytes that are not
// TLS (instead of the handshake or instead of the reply), or refuse connections altogether. Sessions
// resume unless the simulator is told to refuse them.
//
// It is built on OpenSSL, the C++ library and the simulators' TLS server side (tools/simtls) only, never
// on the server's code: its XML reader and writer and its HTTP framing are its own, so what it accepts
// checks the server's side independently.
// The test CA of tools/testpki makes the certificates: valid, expired, issued for another name, issued
// for another use, and issued by a CA the client does not trust.

#include "tools/simtls/simtls.h"
#include "tools/testpki/testpki.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

// ---- Test certificates (tools/testpki) ---------------------------------------------------------

using testpki::CertFiles;
using testpki::CertKind;
using testpki::MakeTestCertificates;
using testpki::TestCertificates;

// ---- The simulator's XML -------------------------------------------------------------------------

struct XmlTag {
    std::string name;  // without a namespace prefix
    std::map<std::string, std::string> attributes;
};

// The start tags of the text in order, attribute values decoded.
std::vector<XmlTag> ReadTags(const std::string& xml);
// The text with &, <, >, " and ' written as character references.
std::string EscapeXml(const std::string& text);

// ---- The card-balance model ----------------------------------------------------------------------

// What one processor request asks for, as the simulator reads it.
struct ParsedRequest {
    std::string operation;  // activate, addValue, storedValuePayment, balanceInquiry, close, voidOrderById,
                            // timeoutReversal; empty when none was found
    std::string requestId;  // of the request tag
    std::string xmlNamespace;
    std::string domain, profileId, password, sellerProfileId;
    std::string card;      // the svaRef's val: an account number or a Track2
    std::string acquired;  // SWIPE or MANUAL
    long long amount = 0;  // cents
    bool acceptNsf = false;
    std::string orderId;            // of a void
    std::string reversedRequestId;  // of a timeout reversal
};

ParsedRequest ParseRequestXml(const std::string& xml);

class CardModel {
public:
    struct Card {
        long long balance = 0;
        bool active = false;
    };

    // The reply document for one request, updating the cards and orders.
    std::string Answer(const std::string& xml);
    void SetCard(const std::string& card, long long balance, bool active = true);
    bool GetCard(const std::string& card, Card& state) const;
    // Orders undone by a void or a timeout reversal, by the requestId of the request that made them.
    std::vector<std::string> ReversedRequestIds() const;

private:
    struct Order {
        std::string card;
        std::string kind;
        long long amount = 0;
        std::string requestId;
        bool undone = false;
    };
    std::string Undo(Order& order);

    mutable std::mutex m_lock;
    std::map<std::string, Card> m_cards;
    std::map<std::string, Order> m_orders;  // by orderId
    std::map<std::string, std::string> m_orderByRequest;
    std::vector<std::string> m_reversed;
    long long m_nextOrder = 1;
};

// ---- Connections ---------------------------------------------------------------------------------

enum class CloseMode {
    AfterClient,  // after the reply, wait for the client's close message, answer it and close
    SameWrite,    // the close message goes out in the same write as the reply
    Later,        // the close message follows closeDelayMs after the reply, in a write of its own
    TcpOnly,      // the socket is closed after the reply without a close message
};

struct ConnectionPlan {
    // Handshake.
    int maxTlsVersion = 0;  // 0: TLS 1.3; TLS1_2_VERSION (0x0303) for TLS 1.2 at most
    bool requestClientCertificate = false;
    std::string certFile, keyFile;      // empty: the simulator's own
    std::string extraAfterHandshake;    // application bytes sent with the end of the handshake
    bool closeDuringHandshake = false;  // the connection is closed after the client's first message
    // When not empty: these bytes, not TLS at all, answer the client's first message instead of the
    // handshake; the connection closes when the client does.
    std::string clearInsteadOfHandshake;
    // Writing.
    bool oneByteWrites = false;
    int oneByteGapMicroseconds = 0;
    // Reply. With records empty, the model answers; otherwise each record is written as one TLS record
    // (raw bytes, the whole HTTP reply as the test wrote it), all in one write unless writeEachRecord.
    std::vector<std::string> records;
    bool writeEachRecord = false;
    int delayMs = 0;  // before the reply (after the renegotiation, when there is one)
    bool closeWithoutReply = false;
    // When not empty: after the request, these bytes go onto the socket outside TLS instead of the
    // reply (the model is not asked); the connection closes when the client does.
    std::string clearInsteadOfReply;
    // 0 or more: only the reply's first resetAfterBytes bytes go out (in one TLS record, none for 0),
    // then the connection is reset (SO_LINGER {1, 0}, then close: an RST, no close message, no FIN).
    // The model has answered the request by then, as a host that fails while replying has acted.
    int resetAfterBytes = -1;
    bool silent = false;   // read the request and send nothing; close when the client does
    int httpStatus = 200;  // another status sends the status line and the two error headers, no body
    std::string errorCode, errorReason;
    bool noContentLength = false;  // the model's reply without Content-Length (then closed in the same write)
    bool renegotiate = false;      // before the reply: a new handshake (TLS 1.2) or a key update (TLS 1.3)
    CloseMode close = CloseMode::AfterClient;
    int closeDelayMs = 0;
};

struct RecordedRequest {
    std::string raw;  // the exact bytes of the request: request line, headers and body
    std::string method, path, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    ParsedRequest parsed;
    int connection = 0;  // the number of the connection that carried it (from 1)
};

class HostSim {
public:
    struct Options {
        CertFiles cert;
        int port = 0;  // 0: a free port, see Port()
        std::string host = "127.0.0.1";
        // Sessions resume (TLS 1.3 tickets, TLS 1.2 session ids and tickets); when false every offered
        // session is refused and each connection makes a full handshake, though tickets are still sent.
        bool resumeSessions = true;
    };

    explicit HostSim(Options options);
    ~HostSim();
    HostSim(const HostSim&) = delete;
    HostSim& operator=(const HostSim&) = delete;

    bool Start(std::string& error);
    // Ends every connection and the accepting thread.
    void Stop();
    int Port() const { return m_port; }

    // Connections take the queued plans first, in order, then the default plan.
    void SetDefaultPlan(const ConnectionPlan& plan);
    void QueuePlan(const ConnectionPlan& plan);
    // While refusing, the port is held without listening, so a connect is refused at once.
    bool SetRefusing(bool refusing);

    std::vector<RecordedRequest> Requests() const;
    // Waits until at least count requests were recorded; false on time-out.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;
    // TLS connections accepted so far (connection tests without a request included).
    int ConnectionCount() const { return m_connections.load(); }
    // Of those, the handshakes that resumed a session.
    int ResumedCount() const { return m_resumed.load(); }
    // Waits until no connection is open; false on time-out.
    bool WaitForIdle(int timeoutMs) const;
    CardModel& Model() { return m_model; }

private:
    void AcceptLoop();
    void ApplyRefusing();
    void Serve(platform::UniqueFd fd, int number, ConnectionPlan plan);
    [[nodiscard]] bool OpenListener(std::string& error);

    Options m_options;
    int m_port = 0;
    platform::UniqueFd m_listenFd;  // guarded by m_lock once the accepting thread runs
    platform::UniqueFd m_heldFd;    // the port bound without listening while refusing; guarded by m_lock
    simtls::WakeSignal m_wake;
    std::thread m_acceptThread;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_resumed{0};
    CardModel m_model;
    simtls::ServerContext m_serverContext;
    simtls::PlanQueue<ConnectionPlan> m_plans;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<RecordedRequest> m_requests;
    std::vector<int> m_openFds;
    int m_open = 0;
    bool m_stopping = false;
    bool m_wantRefusing = false;
    bool m_refusing = false;
    bool m_refusingApplied = true;
};

// The request text with the password and the card value masked, for printing.
std::string MaskedRequestText(const std::string& text);
// A card value for printing: the account number's last four digits, everything else (a Track2's
// expiry and discretionary data included) as '*'.
std::string MaskCardValue(const std::string& card);

}  // namespace hostsim
