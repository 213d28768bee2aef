// The simulator's TLS server: one thread accepts, one thread serves each connection by its plan.

#include "tools/hostsim/hostsim.h"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace hostsim {

namespace {

int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string StatusText(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 412: return "Precondition Failed";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// One connection by its plan: the shared TLS connection, with the plan's writing, handshake and reply
// faults.
class Connection : public simtls::ServerConnection {
public:
    Connection(platform::UniqueFd fd, int wakeFd, const ConnectionPlan& plan)
        : ServerConnection(std::move(fd), wakeFd), m_plan(plan) {}

    // Refusing resumption gives every connection a session context of its own, so each offered session
    // or ticket is turned down and the handshake is a full one (tickets are still sent).
    [[nodiscard]] bool Open(SSL_CTX* context, bool resume, int number) {
        if (!ServerConnection::Open(context, m_plan.maxTlsVersion, m_plan.certFile, m_plan.keyFile)) return false;
        if (m_plan.requestClientCertificate) SSL_set_verify(Ssl(), SSL_VERIFY_PEER, AcceptAnyCertificate);
        if (resume) return true;
        char name[SSL_MAX_SID_CTX_LENGTH + 1];
        std::snprintf(name, sizeof name, "hostsim-connection-%d", number);
        return SSL_set_session_id_context(Ssl(), reinterpret_cast<const unsigned char*>(name),
                                          static_cast<unsigned int>(std::strlen(name))) == 1;
    }

    // With closeDuringHandshake the connection ends after the client's first message.
    [[nodiscard]] bool Handshake() { return ServerConnection::Handshake(m_plan.closeDuringHandshake); }
    // The handshake resumed a session.
    bool Resumed() const { return SSL_session_reused(Ssl()) == 1; }

    // Reads one HTTP request: request line, headers and Content-Length body.
    bool ReadRequest(RecordedRequest& request) {
        std::string& raw = request.raw;
        std::size_t headerEnd = std::string::npos;
        long long length = 0;
        char buffer[16384];
        for (;;) {
            if (headerEnd == std::string::npos) {
                headerEnd = raw.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    ParseHead(raw.substr(0, headerEnd), request);
                    for (const auto& [name, value] : request.headers) {
                        if (Lower(name) == "content-length") length = std::atoll(value.c_str());
                    }
                }
            }
            if (headerEnd != std::string::npos && static_cast<long long>(raw.size() - headerEnd - 4) >= length) {
                request.body = raw.substr(headerEnd + 4);
                return true;
            }
            const int got = Read(buffer, sizeof buffer);
            if (got <= 0) return false;
            raw.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // A new handshake (TLS 1.2) or a key update (TLS 1.3), asked for by the simulator.
    bool Renegotiate() {
        SSL* ssl = Ssl();
        if (SSL_version(ssl) >= TLS1_3_VERSION) {
            if (SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) != 1) return false;
            SSL_do_handshake(ssl);
            return Flush();
        }
        if (SSL_renegotiate(ssl) != 1) return false;
        SSL_do_handshake(ssl);
        if (!Flush()) return false;
        while (SSL_renegotiate_pending(ssl)) {
            char byte = 0;
            std::size_t read = 0;
            if (SSL_read_ex(ssl, &byte, 1, &read) == 1) continue;
            if (SSL_get_error(ssl, 0) != SSL_ERROR_WANT_READ) return false;
            // The new handshake may have ended inside this read, which then waits for data.
            if (!SSL_renegotiate_pending(ssl)) break;
            if (!Flush() || !Fill()) return false;
        }
        return Flush();
    }

    // Bytes straight onto the socket, outside TLS.
    bool SendClear(const std::string& bytes) { return simtls::SendAll(Fd(), bytes.data(), bytes.size()); }

    // Waits until the client closes its side (or the time-out, or the simulator's stop); what it sends
    // meanwhile is read and never looked at.
    void AwaitSocketClose() {
        while (Fill()) {
            (void)BIO_reset(Incoming());
        }
    }

    // Waits for the client's close message (or its socket close).
    void AwaitClientClose() {
        char buffer[4096];
        while (Read(buffer, sizeof buffer) > 0) {}
    }

    static void ParseHead(const std::string& head, RecordedRequest& request) {
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const std::size_t a = first.find(' ');
        const std::size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
        request.method = first.substr(0, a);
        if (a != std::string::npos) request.path = first.substr(a + 1, b == std::string::npos ? b : b - a - 1);
        if (b != std::string::npos) request.version = first.substr(b + 1);
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? lineEnd : lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ') ++value;
            request.headers.emplace_back(line.substr(0, colon), line.substr(value));
        }
    }

private:
    // What TLS wrote, whole or one byte per send.
    bool SendBytes(const char* data, std::size_t size) override {
        if (!m_plan.oneByteWrites) return ServerConnection::SendBytes(data, size);
        for (std::size_t i = 0; i < size; ++i) {
            if (!ServerConnection::SendBytes(data + i, 1)) return false;
            if (m_plan.oneByteGapMicroseconds > 0) ::usleep(static_cast<useconds_t>(m_plan.oneByteGapMicroseconds));
        }
        return true;
    }

    ConnectionPlan m_plan;
};

void AnswerRequest(Connection& connection, const ConnectionPlan& plan, const RecordedRequest& request,
                   CardModel& model) {
    if (plan.closeWithoutReply) {
        connection.SendClose();
        return;
    }
    if (plan.silent) {
        connection.AwaitClientClose();
        return;
    }
    if (!plan.clearInsteadOfReply.empty()) {
        if (connection.SendClear(plan.clearInsteadOfReply)) connection.AwaitSocketClose();
        return;
    }
    if (plan.renegotiate && !connection.Renegotiate()) return;
    if (!connection.Pause(plan.delayMs)) return;
    std::vector<std::string> records = plan.records;
    CloseMode close = plan.close;
    if (records.empty()) {
        std::string reply;
        if (plan.httpStatus != 200) {
            reply = "HTTP/1.1 " + std::to_string(plan.httpStatus) + " " + StatusText(plan.httpStatus) + "\r\n";
            if (!plan.errorCode.empty()) reply += "Error-Code: " + plan.errorCode + "\r\n";
            if (!plan.errorReason.empty()) reply += "Error-Reason: " + plan.errorReason + "\r\n";
            reply += "Content-Length: 0\r\n\r\n";
        } else {
            const std::string body = model.Answer(request.body);
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
            if (!plan.noContentLength) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            reply += "\r\n" + body;
            // Without a length only the end of the session ends the reply.
            if (plan.noContentLength && close == CloseMode::AfterClient) close = CloseMode::SameWrite;
        }
        records.push_back(reply);
    }
    if (plan.resetAfterBytes >= 0) {
        std::string part;
        for (const std::string& record : records) part += record;
        part.resize(std::min(part.size(), static_cast<std::size_t>(plan.resetAfterBytes)));
        // The reset comes whether or not the part went out: the client sees the connection end early
        // either way.
        if (connection.Write(part)) {
            [[maybe_unused]] const bool sent = connection.Flush();
        }
        connection.Reset();
        return;
    }
    for (const std::string& record : records) {
        if (!connection.Write(record)) return;
        if (plan.writeEachRecord && (!connection.Flush() || !connection.Pause(20))) return;
    }
    switch (close) {
        case CloseMode::SameWrite: connection.SendClose(); break;
        case CloseMode::Later:
            if (connection.Flush() && connection.Pause(plan.closeDelayMs)) connection.SendClose();
            break;
        case CloseMode::TcpOnly: {
            // The connection ends next without a close message, whether or not the reply went out.
            [[maybe_unused]] const bool sent = connection.Flush();
            break;
        }
        case CloseMode::AfterClient:
            if (!connection.Flush()) return;
            connection.AwaitClientClose();
            connection.SendClose();
            break;
    }
}

}  // namespace

HostSim::HostSim(Options options) : m_options(std::move(options)) {}

HostSim::~HostSim() { Stop(); }

bool HostSim::OpenListener(std::string& error) {
    m_listenFd = simtls::Listen(m_options.host, m_port, 512, error);
    return m_listenFd.valid();
}

bool HostSim::Start(std::string& error) {
    if (!m_serverContext.Load(m_options.cert, error)) return false;
    m_port = m_options.port;
    if (!m_wake.Open() || !OpenListener(error)) return false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void HostSim::Stop() {
    {
        std::lock_guard lock(m_lock);
        if (m_stopping && !m_acceptThread.joinable()) return;
        m_stopping = true;
        for (int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
    }
    m_wake.Signal();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_open == 0; });
    }
    m_listenFd.reset();
    m_heldFd.reset();
    m_wake.Close();
    m_serverContext.Reset();
}

void HostSim::SetDefaultPlan(const ConnectionPlan& plan) { m_plans.SetDefault(plan); }

void HostSim::QueuePlan(const ConnectionPlan& plan) { m_plans.Queue(plan); }

bool HostSim::SetRefusing(bool refusing) {
    std::unique_lock lock(m_lock);
    if (m_stopping) return false;
    m_wantRefusing = refusing;
    m_refusingApplied = false;
    m_wake.Signal();
    m_changed.wait(lock, [&] { return m_refusingApplied || m_stopping; });
    return m_refusing == refusing;
}

// Runs on the accepting thread: closes the listener and holds the port bound without listening (a
// connect is refused), or listens again.
void HostSim::ApplyRefusing() {
    std::lock_guard lock(m_lock);
    if (m_refusingApplied) return;
    std::string error;
    if (m_wantRefusing && !m_refusing) {
        m_listenFd.reset();
        m_heldFd = simtls::BindSocket(m_options.host, m_port, error);
        m_refusing = true;
    } else if (!m_wantRefusing && m_refusing) {
        m_heldFd.reset();
        m_refusing = !OpenListener(error);
    }
    m_refusingApplied = true;
    m_changed.notify_all();
}

void HostSim::AcceptLoop() {
    for (;;) {
        platform::UniqueFd fd = simtls::AcceptOrWake(m_wake.Fd(), m_listenFd.get());
        if (!fd) {
            m_wake.Drain();
            {
                std::lock_guard lock(m_lock);
                if (m_stopping) {
                    m_changed.notify_all();
                    // Leave the wake descriptor readable for the connections.
                    m_wake.Signal();
                    return;
                }
            }
            ApplyRefusing();
            continue;
        }
        const int number = ++m_connections;
        ConnectionPlan plan = m_plans.Next();
        {
            std::lock_guard lock(m_lock);
            ++m_open;
            m_openFds.push_back(fd.get());
        }
        std::thread([this, fd = std::move(fd), number, plan = std::move(plan)]() mutable {
            Serve(std::move(fd), number, std::move(plan));
        }).detach();
    }
}

void HostSim::Serve(platform::UniqueFd fd, int number, ConnectionPlan plan) {
    const int socket = fd.get();
    {
        // The connection's end shuts the socket down (unless it was reset) and closes it.
        Connection connection(std::move(fd), m_wake.Fd(), plan);
        const bool opened = connection.Open(m_serverContext.Get(), m_options.resumeSessions, number);
        if (opened && !plan.clearInsteadOfHandshake.empty()) {
            // The client's first message is read and answered with bytes that are not TLS.
            if (connection.Fill() && connection.SendClear(plan.clearInsteadOfHandshake)) connection.AwaitSocketClose();
        } else if (opened && connection.Handshake()) {
            if (connection.Resumed()) ++m_resumed;
            bool open = true;
            if (!plan.extraAfterHandshake.empty()) open = connection.Write(plan.extraAfterHandshake);
            open = open && connection.Flush();
            RecordedRequest request;
            if (open && connection.ReadRequest(request)) {
                request.connection = number;
                request.parsed = ParseRequestXml(request.body);
                {
                    std::lock_guard lock(m_lock);
                    m_requests.push_back(request);
                }
                m_changed.notify_all();
                AnswerRequest(connection, plan, request, m_model);
            }
        }
        // Out of the list before the connection closes it, so that Stop never shuts down a number
        // that another descriptor may have taken by then.
        std::lock_guard lock(m_lock);
        std::erase(m_openFds, socket);
    }
    std::lock_guard lock(m_lock);
    --m_open;
    m_changed.notify_all();
}

}  // namespace hostsim

namespace hostsim {

std::vector<RecordedRequest> HostSim::Requests() const {
    std::lock_guard lock(m_lock);
    return m_requests;
}

bool HostSim::WaitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

bool HostSim::WaitForIdle(int timeoutMs) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_open == 0; });
}

}  // namespace hostsim
