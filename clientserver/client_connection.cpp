#include "clientserver/client_connection.h"

#include "core/card_mask.h"
#include "core/client_frame.h"
#include "core/cmd_response.h"
#include "core/crypto_service.h"
#include "core/error_codes.h"
#include "core/log_writer.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/text_fields.h"
#include "core/timings.h"
#include "core/vocabulary.h"
#include "platform/steady_clock.h"
#include "processor/reverse_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// ETX ends a login or a request. RS and US enclose the hex text of a challenge or its answer, and
// DC1 and DC2 enclose the challenge that the client sends for the server to answer.
constexpr char ETX = '\x03';
constexpr char DC1 = '\x11';
constexpr char DC2 = '\x12';
constexpr char RS = '\x1e';
constexpr char US = '\x1f';

// Merchant parameters read here.
constexpr std::uint32_t PARAM_KEY_USE_CLIENT_SERVER_PASSWORD = 5;
// Read by HoldForSingleLane, where only a leading number of 1 has an effect.
constexpr std::uint32_t PARAM_KEY_NUMBER_OF_LANES = 10;

constexpr std::int32_t CODE_WELCOME = 0;
constexpr std::int32_t CODE_QUEUED = 0;
constexpr std::int32_t CODE_LOGIN_VERIFIED = 2000;
constexpr std::int32_t CODE_LOGIN_FAILED = 2002;
constexpr std::int32_t CODE_GOING_OFFLINE = 2003;
constexpr std::int32_t CODE_DISCONNECTING = 2004;
constexpr std::int32_t CODE_REFUSED = 2006;
constexpr std::int32_t CODE_INVALID_REQUEST = 2007;
constexpr std::int32_t CODE_PASSWORD_FAILED = 2009;
constexpr std::int32_t CODE_ANSWER_FAILED = 2010;
constexpr std::int32_t CODE_UPGRADE_REQUIRED = 2020;

constexpr const char* kWelcome = "CONNECTED to VRM_IP! -- Password ?";
constexpr const char* kLoginVerified = "Login Verified.";
constexpr const char* kLoginFailed = "Login Failed! -- Disconnecting.";
constexpr const char* kGoingOffline = "System going off line - please try again later...";
constexpr const char* kDisconnecting = "****Disconnecting****";
constexpr const char* kRefused = "REFUSED - Max Connections (Failed)";
constexpr const char* kInvalidRequest = "Invalid Request.";
constexpr const char* kPasswordFailed = "Password Failed!(Client/Server) -- Disconnecting.";
constexpr const char* kAnswerFailed = "Password Failed!(Challenge/Response) -- Disconnecting.";
constexpr const char* kUpgradeRequired = "Requires VRMClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting.";

constexpr const char* kStatusSuccess = "S";
constexpr const char* kStatusError = "E";

// Connection numbers for the client labels; never reused while the process runs.
std::atomic<std::uint32_t> g_nextConnectionNumber{0};

// The search goes on behind the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty: an empty one matches at every position and the loop would not
// end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The transaction codes that HoldForSingleLane may delay; all others pass without a hold.
bool IsHeldTranCode(std::int32_t tranCode) {
    switch (tranCode) {
        case TRAN_ISSUE:
        case TRAN_SALE:
        case TRAN_RETURN:
        case TRAN_RELOAD:
        case TRAN_NONSF_SALE:
        case TRAN_CASHOUT: return true;
        default: return false;
    }
}

// Watches the queue's outcomes for one client label for the lifetime of a session.
class COutcomeWatch {
public:
    // The event is only pointed to, so it must outlive the watch. RunSession passes a member of
    // the connection and keeps the watch as a local, which ends first.
    COutcomeWatch(const std::string& label, platform::Event* event) : m_label(label), m_event(event) {
        g_RequestQueue.WatchOutcomes(m_label, m_event);
    }
    // Runs on every way out of RunSession, with the same label and event that were registered.
    ~COutcomeWatch() { g_RequestQueue.UnwatchOutcomes(m_label, m_event); }
    // A copy would unregister the same pair a second time, ending the watch while the first object
    // still relies on it.
    COutcomeWatch(const COutcomeWatch&) = delete;
    COutcomeWatch& operator=(const COutcomeWatch&) = delete;

private:
    std::string m_label;
    platform::Event* m_event;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Login

bool CClientConnection::BeginLogin(int& result, std::string& clientChallenge) {
    // Returning false means that the login ended here and its message has already been tried, so
    // the caller sends nothing more. Returning true leaves the verdict in result, and the caller
    // has to answer it.
    m_listRequests.clear();
    // fetch_add gives the value before the addition, so the first connection gets number 1 and a
    // label ending in ":0001". The number keeps two connections from the same address apart in the
    // log and in the queue.
    const std::uint32_t number = g_nextConnectionNumber.fetch_add(1) + 1;
    char label[64];
    std::snprintf(label, sizeof label, "%s:%04u", GetPeerAddressText().c_str(), static_cast<unsigned>(number));
    m_strLabel = label;

    if (IsGoingOffline()) {
        SendClear(CODE_GOING_OFFLINE, kStatusError, kGoingOffline, "");
        return false;
    }
    GetLog().Log("Socket Connect from %s", m_strLabel.c_str());

    unsigned char challenge[LOGIN_CHALLENGE_BYTES] = {};
    if (!g_CryptoService.GenRandom(LOGIN_CHALLENGE_BYTES, challenge)) {
        // A challenge that is not random would let a recorded answer log in again: end the login.
        GetLog().Log("Random Buffer Generator Failed!!!");
        SendWarningMessage(
            FrameClientMessage(CCmdResponse().Build(CODE_LOGIN_FAILED, kStatusError, kLoginFailed, ""), false));
        return false;
    }

    // The challenge travels as hex between RS and US, directly behind the prompt and the public
    // key text. This must be built before the encryption below, which overwrites the challenge.
    const std::string welcome = std::string(kWelcome) + g_CryptoService.GetPublicKeyText() + RS +
                                BytesToHex(challenge, LOGIN_CHALLENGE_BYTES) + US;
    SendClear(CODE_WELCOME, kStatusSuccess, welcome, "");

    // Encryption works in place: the buffer whose hex text was just sent now holds the answer
    // expected from the client. Encrypting before the welcome was built would send out the answer
    // itself.
    std::uint32_t length = LOGIN_CHALLENGE_BYTES;
    if (!g_CryptoService.EncryptForClient(challenge, length, LOGIN_CHALLENGE_BYTES)) {
        // The expected answer would be the challenge itself, which any peer can echo: end the login.
        GetLog().Log("Encryption failed on Random Block!!!");
        SendWarningMessage(
            FrameClientMessage(CCmdResponse().Build(CODE_LOGIN_FAILED, kStatusError, kLoginFailed, ""), false));
        return false;
    }
    result = ReadLogin(challenge, LOGIN_CHALLENGE_BYTES, clientChallenge);
    return true;
}

void CClientConnection::SendLoginFailure(int result) {
    // LOGIN_GOING_OFFLINE falls to the default because ReadLogin has already told the client. An
    // incomplete login goes through SendWarningMessage, which words the log entry as a warning.
    switch (result) {
        case LOGIN_INCOMPLETE:
            SendWarningMessage(
                FrameClientMessage(CCmdResponse().Build(CODE_LOGIN_FAILED, kStatusError, kLoginFailed, ""), false));
            break;
        case LOGIN_PASSWORD_FAILED: SendClear(CODE_PASSWORD_FAILED, kStatusError, kPasswordFailed, ""); break;
        case LOGIN_ANSWER_FAILED: SendClear(CODE_ANSWER_FAILED, kStatusError, kAnswerFailed, ""); break;
        case LOGIN_NO_CLIENT_CHALLENGE: SendClear(CODE_UPGRADE_REQUIRED, kStatusError, kUpgradeRequired, ""); break;
        default: break;
    }
}

void CClientConnection::OnConnect() {
    // Starts as incomplete, so only an explicit LOGIN_ACCEPTED from the evaluation opens a
    // session.
    int result = LOGIN_INCOMPLETE;
    std::string clientChallenge;
    if (!BeginLogin(result, clientChallenge)) return;
    if (result != LOGIN_ACCEPTED) {
        SendLoginFailure(result);
        return;
    }

    std::string answer;
    // A challenge that is too long or has an odd number of digits is not answered: the login is
    // still confirmed, with nothing between RS and US. The length test also bounds the writes into
    // work.
    if (clientChallenge.size() < LOGIN_CLIENT_CHALLENGE_MAX_HEX && clientChallenge.size() % 2 == 0) {
        unsigned char work[LOGIN_CLIENT_CHALLENGE_BUFFER] = {};
        // Two hex digits make one byte: "0A1F" gives a count of 2 and the bytes 0x0A and 0x1F.
        const std::uint32_t count = static_cast<std::uint32_t>(clientChallenge.size() / 2);
        const CHexCodec codec;
        for (std::uint32_t i = 0; i < count; ++i) {
            work[i] = codec.HexPairToByte(clientChallenge[2 * i], clientChallenge[2 * i + 1]);
        }
        std::uint32_t length = count;
        if (!g_CryptoService.EncryptForClient(work, length, LOGIN_CLIENT_CHALLENGE_BUFFER)) {
            // The client's own check of the answer fails then; nothing secret goes out.
            GetLog().Log("Encryption failed on Random Block!!!");
        }
        // Only count bytes are returned, so the answer covers as many bytes as the client's
        // challenge had.
        answer = BytesToHex(work, count);
    }
    SendClear(CODE_LOGIN_VERIFIED, kStatusSuccess, std::string(kLoginVerified) + RS + answer + US, "");
    RunSession();
}

// The outcome event wakes both the session's wait and the steps of the drain, so a connection
// without a valid one is not served.
bool CClientConnection::CanServe() {
    if (m_eventOutcome.IsValid()) return true;
    GetLog().Log("Socket Connect from %s refused: no event for its outcomes (out of descriptors)",
                 GetPeerAddressText().c_str());
    return false;
}

// Runs the same login as OnConnect, so only a peer that passed it hears that the connections are
// used up; another gets its login failure. No session follows in either case.
void CClientConnection::OnRefuse() {
    // A refused peer is told so within the refusal's time; it cannot hold a thread for a whole login.
    m_nLoginLimitMs = std::min(Timings().m_nLoginMs, Timings().m_nRefuseMs);
    int result = LOGIN_INCOMPLETE;
    std::string clientChallenge;
    if (!BeginLogin(result, clientChallenge)) return;
    if (result == LOGIN_ACCEPTED) {
        SendClear(CODE_REFUSED, kStatusError, kRefused, "");
    } else {
        SendLoginFailure(result);
    }
}

int CClientConnection::ReadLogin(const unsigned char* expected, std::uint32_t count, std::string& clientChallenge) {
    const STimings& timings = Timings();
    std::string collected;
    const std::int64_t start = platform::SteadyMs();
    // OnRefuse sets a limit of its own; zero or less selects the general login time.
    const int limitMs = m_nLoginLimitMs > 0 ? m_nLoginLimitMs : timings.m_nLoginMs;
    char buffer[CLIENT_RECEIVE_MAX + 1];
    while (IsConnected()) {
        // The limit is measured from the start and not from the last byte, so a peer sending
        // slowly cannot extend it. It is tested between waits, so a login can overrun it by about
        // one receive cycle.
        if (platform::SteadyMs() - start >= limitMs) return LOGIN_INCOMPLETE;
        const long n = ReceiveWait(buffer, CLIENT_RECEIVE_MAX, timings.m_nReceiveCycleMs);
        if (n > 0) collected.append(buffer, static_cast<std::size_t>(n));
        // Tested before the off-line flag and the size limit: a login whose ETX has arrived is
        // evaluated even when the server is stopping or the text is longer than LOGIN_TEXT_MAX.
        if (collected.find(ETX) != std::string::npos) {
            return EvaluateLogin(collected, expected, count, clientChallenge);
        }
        if (IsGoingOffline()) {
            SendClear(CODE_GOING_OFFLINE, kStatusError, kGoingOffline, "");
            return LOGIN_GOING_OFFLINE;
        }
        // A login is a few hundred bytes; a peer that streams without an ETX is not a client.
        if (collected.size() > LOGIN_TEXT_MAX) return LOGIN_INCOMPLETE;
        // A receive error can return at once while the socket still counts as connected; the short
        // sleep keeps the loop from spinning.
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return LOGIN_INCOMPLETE;
}

int CClientConnection::EvaluateLogin(const std::string& collected, const unsigned char* expected, std::uint32_t count,
                                     std::string& clientChallenge) {
    // The order of the checks decides which failure the client hears: first the challenge answer,
    // then the password, and last a missing client challenge. The US is searched only behind the
    // RS, so the length of the cut-out answer cannot go below zero.
    const std::size_t rs = collected.find(RS);
    const std::size_t us = rs == std::string::npos ? std::string::npos : collected.find(US, rs + 1);
    if (us == std::string::npos) return LOGIN_ANSWER_FAILED;
    if (!CheckChallengeAnswer(collected.substr(rs + 1, us - rs - 1), expected, count)) return LOGIN_ANSWER_FAILED;

    const std::size_t dc1 = collected.find(DC1);
    const std::size_t dc2 = dc1 == std::string::npos ? std::string::npos : collected.find(DC2, dc1 + 1);
    const bool hasChallenge = dc2 != std::string::npos;

    const CParamMap params = g_SettingsStore.GetParams().CopyParams();
    if (params.GetValue(PARAM_KEY_USE_CLIENT_SERVER_PASSWORD) == "Y") {
        const std::string password = params.GetValue(PARAM_KEY_CLIENT_SERVER_PASSWORD);
        const std::size_t etx = collected.find(ETX);
        // The password must stand directly before the first ETX with at least one byte in front of
        // it. With a password of 6 characters the ETX must be at index 7 or later, and the 6
        // characters before it are compared. The first test also keeps etx - password.size() from
        // wrapping around.
        if (etx < password.size() + 1 || collected.compare(etx - password.size(), password.size(), password) != 0) {
            return LOGIN_PASSWORD_FAILED;
        }
    }
    // Reported only now, so a client without a challenge of its own still hears about a wrong
    // answer or password first.
    if (!hasChallenge) return LOGIN_NO_CLIENT_CHALLENGE;
    clientChallenge = collected.substr(dc1 + 1, dc2 - dc1 - 1);
    return LOGIN_ACCEPTED;
}

bool CClientConnection::CheckChallengeAnswer(const std::string& answerHex, const unsigned char* expected,
                                             std::uint32_t count) {
    // The length must fit exactly: a count of 8 takes 16 hex digits, and a shorter or longer
    // answer fails before any byte is compared. The loop can therefore index expected without a
    // further check.
    if (answerHex.size() % 2 != 0 || answerHex.size() / 2 > LOGIN_ANSWER_MAX_BYTES) return false;
    const std::size_t bytes = answerHex.size() / 2;
    if (bytes != count) return false;
    const CHexCodec codec;
    unsigned char difference = 0;
    // Every byte is compared, so the time taken does not tell where a wrong answer differs.
    for (std::size_t i = 0; i < bytes; ++i) {
        // The OR keeps every bit that ever differed: 0x5A against 0x5B leaves 0x01 in difference
        // whatever the later bytes are, while equal bytes add nothing.
        difference |=
            static_cast<unsigned char>(codec.HexPairToByte(answerHex[2 * i], answerHex[2 * i + 1]) ^ expected[i]);
    }
    return difference == 0;
}

// ---------------------------------------------------------------------------------------------------
// Session

void CClientConnection::RunSession() {
    // The loop ends when the peer is gone, when the client has been idle too long or when the
    // server goes off line. The first two still drain the outstanding requests; the last one
    // settles them inside the loop and clears drain.
    const STimings& timings = Timings();
    // Watching starts before the first request is queued, so no outcome of this client is missed.
    const COutcomeWatch watch(m_strLabel, &m_eventOutcome);
    // Only a completed request moves this deadline; loose bytes without an ETX do not. It is
    // tested in cycles that received nothing.
    m_timeIdleDeadline = platform::SteadyMs() + timings.m_nIdleMs;
    std::string message;
    message.reserve(SESSION_MESSAGE_MAX);
    char buffer[CLIENT_RECEIVE_MAX + 1];
    bool drain = true;

    for (;;) {
        // The wait also ends when one of this client's requests reaches an outcome, so its reply
        // leaves at once instead of at the end of a quiet second.
        const long n = ReceiveWait(buffer, CLIENT_RECEIVE_MAX, timings.m_nReceiveCycleMs, &m_eventOutcome);
        if (n > 0) {
            for (long i = 0; i < n; ++i) {
                const char byte = buffer[i];
                // A message that reaches SESSION_MESSAGE_MAX without an ETX is handed on as it
                // stands, which bounds the memory one client can take.
                if (byte == ETX || message.size() >= SESSION_MESSAGE_MAX) {
                    // Handed on as zero-terminated text: the message ends at its first NUL.
                    HandleRequest(std::string(message.c_str()));
                    // Set after HandleRequest returns, so time spent holding a transaction does
                    // not count as idle time.
                    m_timeIdleDeadline = platform::SteadyMs() + timings.m_nIdleMs;
                    message.clear();
                } else {
                    message += byte;
                }
            }
            // A cycle that received bytes delivers nothing; the client is still sending.
            if (!IsConnected()) {
                // With this flag set, DeliverResponses reverses approvals during the drain instead
                // of trying to send them.
                m_bPeerGone = true;
                break;
            }
        } else {
            // Keeps a receive that fails at once from turning the loop into a busy one.
            if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_bPeerGone = !IsConnected();
            if (!m_bPeerGone) {
                DeliverResponses();
                PurgeDelivered();
            }
            // Idle time can run out while requests are still waiting for their outcome; the drain
            // after the loop gives them their last chance.
            if (m_bPeerGone || m_timeIdleDeadline < platform::SteadyMs()) break;
        }
        if (IsGoingOffline()) {
            // What already has its outcome still reaches the client; the rest is given up here, and a
            // transaction thread that later finds its request gone reverses an approval.
            DeliverResponses();
            PurgeDelivered();
            SendClear(CODE_GOING_OFFLINE, kStatusError, kGoingOffline, "");
            // Takes the place of the drain: the remaining requests leave the queue at once, so the
            // stop is not held up for the drain time.
            RemovePending();
            drain = false;
            break;
        }
    }
    if (drain) DrainPending();
    if (IsConnected()) SendDisconnecting();
}

void CClientConnection::HandleRequest(const std::string& message) {
    CRequest request;
    request.SetRequest(message);
    request.m_strClientName = m_strLabel;

    std::string logged = request.GetRequestText();
    MaskCardData(logged);
    GetLog().Log("Request ->[%s] from %s", LogSafeText(logged).c_str(), request.GetClientName().c_str());

    if (request.m_nEnvelope == ENVELOPE_ERROR) {
        SendMessage(request.BuildErrorResponse());
        return;
    }
    HoldForSingleLane(request);

    if (request.m_nEnvelope == ENVELOPE_OK) {
        if (request.m_nTranCode == 0) {
            SendClear(CODE_INVALID_REQUEST, kStatusError, kInvalidRequest, request.m_strUserTraceData);
            return;
        }
        request.m_nStatus = REQ_NEW;
        char queued[64];
        std::snprintf(queued, sizeof queued, "Queued:%03d:%03d", QUEUED_ACK_FIRST, g_RequestQueue.GetCount());
        SendClear(CODE_QUEUED, kStatusSuccess, queued, request.m_strUserTraceData);
    } else if (request.m_nEnvelope == ENVELOPE_ABORT) {
        request.m_nStatus = REQ_NEW;
    }

    if (request.m_nTranCode == TRAN_SERVER_VERSION) {
        SendMessage(BuildServerVersionReply(request));
        return;
    }
    // Abort requests are queued too: the processing thread turns them into aborts of this client's
    // waiting requests.
    g_RequestQueue.Add(request);
    m_arrSequences.push_back(request.m_nSequence);
}

void CClientConnection::HoldForSingleLane(const CRequest& request) {
    if (!IsHeldTranCode(request.m_nTranCode)) return;
    const std::string lanes = g_SettingsStore.GetParams().CopyParams().GetValue(PARAM_KEY_NUMBER_OF_LANES);
    // A setting whose leading number is not 1 means no hold at all.
    if (LeadingNumber(lanes) != 1) return;
    const STimings& timings = Timings();
    bool logged = false;
    // Spaces transactions by the time since the queue's last add, which is read anew at each step.
    // With a hold of 1000 ms and a last add 400 ms ago, the loop waits in steps until about 600 ms
    // more have passed.
    while (g_RequestQueue.GetMsSinceLastAdd() < static_cast<std::uint32_t>(timings.m_nSingleLaneHoldMs)) {
        if (!logged) {
            GetLog().Log("Holding Transaction - SL Violation -");
            logged = true;
        }
        // A server going off line ends the hold as a shutdown does: the processor interface now stops
        // only after the clients, so the shutdown event would come too late to shorten the stop.
        if (IsGoingOffline() || g_ShutdownEvent.Wait(timings.m_nSingleLaneStepMs)) break;
    }
}

void CClientConnection::DeliverResponses() {
    if (m_arrSequences.empty()) return;
    // Works on copies from the queue, so a changed status counts only once UpdateBySequence has
    // written it back.
    g_RequestQueue.CopyBySequences(m_arrSequences, m_listRequests);
    for (CRequest& request : m_listRequests) {
        switch (request.m_nStatus) {
            case REQ_HOST_TIMEOUT:
                request.m_nErrorCode = ERR_HOST_TIMEOUT;
                request.m_nEnvelope = ENVELOPE_ERROR;
                SendMessage(request.BuildErrorResponse());
                break;
            case REQ_HOST_FAILED:
                request.m_nErrorCode = ERR_HOST_FAILED;
                request.m_nEnvelope = ENVELOPE_ERROR;
                SendMessage(request.BuildErrorResponse());
                break;
            case REQ_ABORTED:
                request.m_nErrorCode = ERR_USER_ABORT;
                request.m_nEnvelope = ENVELOPE_ERROR;
                SendMessage(request.BuildErrorResponse());
                break;
            case REQ_INTERNAL_ERROR:
                // The processing or transaction thread set the code (4024, 4027 or 1001).
                request.m_nEnvelope = ENVELOPE_ERROR;
                SendMessage(request.BuildErrorResponse());
                break;
            case REQ_REPLY_RECEIVED:
                // Must come before m_bApproved is read: the parsing of the host's reply settles
                // whether there is an approval to protect.
                request.ParseHostReply();
                if (m_bPeerGone && request.m_bApproved) {
                    // Nobody would read it: the approval is undone instead of sent.
                    ReportUndeliverable(request, std::string(REVERSAL_REASON_UNDELIVERABLE));
                } else if (SendMessage(request.GetResponse()) == -1 && request.m_bApproved) {
                    // Only an approval needs undoing when the send fails; a declined reply that
                    // cannot be sent is simply marked done.
                    ReportUndeliverable(request, std::string(REVERSAL_REASON_UNDELIVERABLE));
                }
                break;
            default:
                // New, in progress or done: nothing to deliver.
                continue;
        }
        // A reply is sent once; a failed send is not retried.
        request.m_nStatus = REQ_DONE;
        // Without this write the queue would keep the old status: PurgeDelivered would not find
        // the request, and the next delivery would send the reply again.
        g_RequestQueue.UpdateBySequence(request.m_nSequence, request);
    }
}

void CClientConnection::PurgeDelivered() {
    if (m_arrSequences.empty()) return;
    // Copied afresh, so the list shows the done marks that were just written. The loop walks this
    // list while it erases from m_arrSequences, so the erasing does not disturb it.
    g_RequestQueue.CopyBySequences(m_arrSequences, m_listRequests);
    for (const CRequest& request : m_listRequests) {
        if (request.m_nStatus != REQ_DONE) continue;
        g_RequestQueue.RemoveBySequence(request.m_nSequence);
        const auto it = std::find(m_arrSequences.begin(), m_arrSequences.end(), request.m_nSequence);
        if (it != m_arrSequences.end()) m_arrSequences.erase(it);
    }
}

bool CClientConnection::DrainPending() {
    if (m_arrSequences.empty()) return true;
    const STimings& timings = Timings();
    // One deadline covers all outstanding requests together, however many there are.
    const std::int64_t deadline = platform::SteadyMs() + timings.m_nDrainMs;
    while (platform::SteadyMs() < deadline) {
        // One step; an outcome for this client ends it early.
        m_eventOutcome.Wait(timings.m_nDrainStepMs);
        // Also right for a peer that is gone: approvals arriving during the drain are then
        // reversed instead of sent.
        DeliverResponses();
        PurgeDelivered();
        if (m_arrSequences.empty()) return true;
        if (IsGoingOffline()) break;
    }
    // Reached when the time is up or the server goes off line with requests still outstanding.
    RemovePending();
    return true;
}

void CClientConnection::RemovePending() {
    for (const std::int32_t sequence : m_arrSequences) {
        // Taken whole: an approval written since the last delivery is reversed, not dropped.
        CRequest request;
        // A request that is no longer in the queue, or has no host reply yet, needs nothing here:
        // no approval is known for it.
        if (!g_RequestQueue.TakeBySequence(sequence, request) || request.m_nStatus != REQ_REPLY_RECEIVED) continue;
        request.ParseHostReply();
        if (request.m_bApproved) ReportUndeliverable(request, std::string(REVERSAL_REASON_UNDELIVERABLE));
    }
    // Both lists are emptied together, so nothing that runs later can deliver or reverse these
    // requests a second time.
    m_listRequests.clear();
    m_arrSequences.clear();
}

// ---------------------------------------------------------------------------------------------------
// Sending

long CClientConnection::SendMessage(const std::string& framed) {
    // The result is passed on because DeliverResponses takes -1 as the sign to reverse an
    // approval.
    const long sent = SendText(framed);
    if (sent == -1) {
        GetLog().Log("[%s] sent to %s ** FAILED ** ", framed.c_str(), m_strLabel.c_str());
    } else {
        GetLog().Log("[%s] sent to %s", framed.c_str(), m_strLabel.c_str());
    }
    return sent;
}

long CClientConnection::SendWarningMessage(const std::string& framed) {
    const long sent = SendText(framed);
    // Only the log text is changed, "Error" becoming "Warning"; the client has already been sent
    // the original wording.
    const std::string logged = ReplaceAll(framed, "Error", "Warning");
    if (sent == -1) {
        GetLog().Log("[%s] sent to %s ** FAILED ** ", logged.c_str(), m_strLabel.c_str());
    } else {
        GetLog().Log("[%s] sent to %s", logged.c_str(), m_strLabel.c_str());
    }
    return sent;
}

void CClientConnection::SendDisconnecting() { SendClear(CODE_DISCONNECTING, kStatusError, kDisconnecting, ""); }

void CClientConnection::ReportUndeliverable(const CRequest& request, const std::string& reason) {
    CReverseWorker::QueueReversal(request, reason);
}

long CClientConnection::SendClear(std::int32_t code, const char* statusLetter, const std::string& text,
                                  const std::string& trace) {
    return SendMessage(FrameClientMessage(CCmdResponse().Build(code, statusLetter, text, trace), false));
}

// A connection without a server never counts as going off line.
bool CClientConnection::IsGoingOffline() const { return m_pServer && m_pServer->m_bGoingOffline.load(); }
