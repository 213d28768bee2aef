// One client session after the login: sealed requests, aborts, raw bytes, and the replies to them.

#include "tools/possim/possim.h"

namespace possim {
namespace {

// Session keys kept for replies still to come; a lane has one request out at a time.
constexpr std::size_t KEPT_KEYS = 256;

}  // namespace

Client::Client(platform::CryptoKeySettings crypto) : m_crypto(std::move(crypto)) {}

bool Client::Connect(const std::string& host, std::uint16_t port, std::string& error, int timeoutMs) {
    // Keys belong to one session. Clearing them makes Send refuse until there is a new server key,
    // and keeps old session keys from being tried on new replies.
    m_serverKey.reset();
    m_keys.clear();
    if (!m_connection.Connect(host, port, timeoutMs, error)) {
        m_error = error;
        return false;
    }
    return true;
}

// Returns the request's id, or -1 with the reason in m_error.
int Client::Send(const Request& request, const Bytes& sessionKey) {
    if (!m_serverKey) {
        m_error = "no server key: log in first";
        return -1;
    }
    const std::optional<SealedRequest> sealed = SealRequest(*m_serverKey, request, sessionKey);
    if (!sealed) {
        m_error = "cannot seal the request";
        return -1;
    }
    if (!m_connection.Send(sealed->frame)) {
        m_error = "cannot send the request";
        return -1;
    }
    const int id = m_nextId++;
    // The key is stored only after the frame went out, so failed sends leave no entry. ReadReply
    // needs it to open the reply.
    m_keys.emplace_back(id, sealed->sessionKey);
    if (m_keys.size() > KEPT_KEYS) m_keys.pop_front();
    return id;
}

bool Client::SendAbort(const std::string& traceData) { return SendRaw(AbortFrame(traceData)); }

bool Client::SendRaw(std::string_view bytes) {
    if (m_connection.Send(bytes)) return true;
    m_error = "cannot send";
    return false;
}

// An empty result means that no frame came. A frame that cannot be parsed still gives a Reply,
// with only wireText filled.
std::optional<Reply> Client::ReadReply(int timeoutMs) {
    const std::optional<std::string> frame = m_connection.ReadFrame(timeoutMs);
    if (!frame) return std::nullopt;
    Reply reply;
    const std::optional<ServerFrame> parsed = ParseServerFrame(*frame);
    if (!parsed) {
        reply.wireText = *frame;
        return reply;
    }
    reply.mode = parsed->mode;
    reply.wireText = parsed->text;
    if (reply.mode != '2') {
        reply.document = parsed->text;
    } else if (const std::optional<Bytes> cipher = FromHex(parsed->text)) {
        // Newest first: the reply most likely answers the last request sent.
        for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it) {
            const std::optional<Bytes> plain = Rc4(it->second, *cipher);
            if (!plain) continue;
            std::string document(plain->begin(), plain->end());
            // RC4 gives output for a wrong key too, so the XML opening is the test that the key
            // fits.
            if (document.rfind("<?xml", 0) != 0) continue;
            reply.document = std::move(document);
            reply.requestId = it->first;
            // Turns the reverse iterator into a forward one to the same element. The loop must end
            // after the erase, as it may no longer be valid.
            m_keys.erase(std::next(it).base());
            break;
        }
    }
    ParseReplyDocument(reply.document, reply);
    return reply;
}

Exchange Client::Transact(const Request& request, int timeoutMs) {
    Exchange exchange;
    const auto start = std::chrono::steady_clock::now();
    // One deadline covers the acknowledgement and the reply together.
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    exchange.requestId = Send(request);
    if (exchange.requestId < 0) {
        exchange.error = m_error;
        return exchange;
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With 0 left, ReadFrame still hands over a frame that has already been received.
        std::optional<Reply> reply = ReadReply(left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (!reply) {
            exchange.error = m_connection.PeerClosed() ? "closed before the reply" : "no reply in time";
            return exchange;
        }
        // Only the first queued reply counts as the acknowledgement; a second one is returned as
        // the reply.
        if (reply->IsQueued() && !exchange.ack) {
            exchange.ack = std::move(reply);
            continue;
        }
        // Measured from before the request was sealed, so it includes the wait for an
        // acknowledgement.
        exchange.latency = std::chrono::steady_clock::now() - start;
        exchange.reply = std::move(reply);
        return exchange;
    }
}

}  // namespace possim
