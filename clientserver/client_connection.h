#pragma once
// One point-of-sale client on its own connection thread: the login handshake that proves in both
// directions that the peer holds the client-login key, then the session that gathers the client's
// messages up to ETX, answers what needs no processor at once, queues the rest in g_RequestQueue and
// delivers the replies that the processor interface writes into the queue.
//
// The connection never holds a pointer into the queue: it works on copies and finds its requests
// again by their sequence numbers.

#include "clientserver/socket_server.h"
#include "core/request_queue.h"
#include "platform/event.h"

#include <cstdint>
#include <string>
#include <vector>

// ReadLogin results.
inline constexpr int LOGIN_ACCEPTED = 0;
inline constexpr int LOGIN_INCOMPLETE = 1;       // no ETX in time, the peer left, or too many bytes
inline constexpr int LOGIN_PASSWORD_FAILED = 2;  // the client/server password is not before the ETX
inline constexpr int LOGIN_ANSWER_FAILED = 3;    // the answer is missing, malformed or wrong
inline constexpr int LOGIN_NO_CLIENT_CHALLENGE = 4;
inline constexpr int LOGIN_GOING_OFFLINE = 5;  // 2003 has been sent already

inline constexpr std::uint32_t LOGIN_CHALLENGE_BYTES = 16;
// The most bytes a login may gather before its ETX.
inline constexpr std::size_t LOGIN_TEXT_MAX = 32767;
// An answer decodes to at most this many bytes.
inline constexpr std::size_t LOGIN_ANSWER_MAX_BYTES = 128;
// A client challenge shorter than this many hex characters is answered.
inline constexpr std::size_t LOGIN_CLIENT_CHALLENGE_MAX_HEX = 512;
inline constexpr std::uint32_t LOGIN_CLIENT_CHALLENGE_BUFFER = 256;

// One receive of a login or session cycle.
inline constexpr long CLIENT_RECEIVE_MAX = 1023;
// A longer message is cut: these bytes are handled as one message and the next byte is lost.
inline constexpr std::size_t SESSION_MESSAGE_MAX = 32767;
// The first number of every "Queued" acknowledgement.
inline constexpr int QUEUED_ACK_FIRST = 45;

class CClientConnection : public CSocketConnection {
public:
    CClientConnection() = default;
    ~CClientConnection() override = default;

    // The handshake for an accepted connection, then the session.
    void OnConnect() override;
    // The same handshake for a connection beyond the maximum, then 2006. The login wait is the
    // refusal's short time (Timings().m_nRefuseMs) when that is below the login time.
    void OnRefuse() override;
    // False when the outcome event could not be made: a session could not be told of its outcomes.
    bool CanServe() override;

    // Gathers the login message for at most the login time and evaluates it (LOGIN_* results); on
    // LOGIN_ACCEPTED the client challenge's hex text is in clientChallenge.
    int ReadLogin(const unsigned char* expected, std::uint32_t count, std::string& clientChallenge);
    // True when the hex answer decodes to exactly the expected bytes.
    bool CheckChallengeAnswer(const std::string& answerHex, const unsigned char* expected, std::uint32_t count);
    // The LOGIN_* result of a gathered login text that holds an ETX; on LOGIN_ACCEPTED the client
    // challenge's hex text is in clientChallenge.
    int EvaluateLogin(const std::string& collected, const unsigned char* expected, std::uint32_t count,
                      std::string& clientChallenge);

    // One complete client message (the text before its ETX).
    void HandleRequest(const std::string& message);
    // Answers this client's requests for which the processor interface has an outcome.
    void DeliverResponses();
    // Removes this client's answered requests from the queue and from m_arrSequences.
    void PurgeDelivered();
    // The delivery time after the client left or went idle, then the removal of what is left.
    // Always true.
    bool DrainPending();
    // Takes the client's requests that are still waiting off the queue; an approval among them (one
    // that arrived after the last delivery) is reversed.
    void RemovePending();
    // Sends a framed text and logs it; the bytes sent, or -1 when the send failed.
    long SendMessage(const std::string& framed);
    // The same; the log line shows "Warning" for every "Error".
    long SendWarningMessage(const std::string& framed);
    void SendDisconnecting();
    // Asks for a timeout reversal of a copy of the request.
    void ReportUndeliverable(const CRequest& request, const std::string& reason);
    // The framed, encrypted ServerVersion reply; 4020 in clear (envelope state ENVELOPE_ERROR) when
    // the session key cannot encrypt it.
    std::string BuildServerVersionReply(CRequest& request);

    // "%s:%04d": the peer's dotted address and a connection number that is never reused while the
    // process runs, so that no later client can be taken for this one.
    std::string m_strLabel;
    // Steady-clock milliseconds at which the session ends for idleness.
    std::int64_t m_timeIdleDeadline = 0;
    CRequestList m_listRequests;
    std::vector<std::int32_t> m_arrSequences;

private:
    // Steps shared by both entry points up to the end of ReadLogin; false when the connection ended
    // before a login was read.
    bool BeginLogin(int& result, std::string& clientChallenge);
    // The reply of a failed login (results 1 to 4); nothing for 5.
    void SendLoginFailure(int result);
    void RunSession();
    // Waits on g_ShutdownEvent while the queue took a request less than the hold time ago.
    void HoldForSingleLane(const CRequest& request);
    bool IsGoingOffline() const;
    // A CmdResponse document, framed in clear, sent with SendMessage.
    long SendClear(std::int32_t code, const char* statusLetter, const std::string& text, const std::string& trace);

    // Set by g_RequestQueue when one of this client's requests reaches an outcome.
    platform::Event m_eventOutcome{platform::Event::ResetMode::Auto};
    // How long ReadLogin waits for the login; 0: the login time of Timings().
    int m_nLoginLimitMs = 0;
    // The client has closed or lost the connection: a send may still succeed (to the peer's kernel,
    // which answers it with a reset) while nobody reads it.
    bool m_bPeerGone = false;
};
