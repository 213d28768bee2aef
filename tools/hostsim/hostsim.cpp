// The simulator's TLS server: one thread accepts, one thread serves each connection by its plan.

#include "tools/hostsim/hostsim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace hostsim {

namespace {

constexpr int kReadTimeoutMs = 30000;

SSL_CTX* Ctx(void* context) { return static_cast<SSL_CTX*>(context); }

bool SendAllBytes(int fd, const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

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

// One connection: TLS on memory BIOs, so the simulator decides how the bytes go onto the socket.
class Connection {
public:
    Connection(int fd, int wakeFd, const ConnectionPlan& plan) : m_fd(fd), m_wakeFd(wakeFd), m_plan(plan) {}
    ~Connection() { SSL_free(m_ssl); }

    bool Open(SSL_CTX* context) {
        m_ssl = SSL_new(context);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        if (!m_ssl || !in || !out) {
            BIO_free(in);
            BIO_free(out);
            return false;
        }
        BIO_set_mem_eof_return(in, -1);
        BIO_set_mem_eof_return(out, -1);
        SSL_set_bio(m_ssl, in, out);
        m_in = in;
        m_out = out;
        SSL_set_accept_state(m_ssl);
        if (m_plan.maxTlsVersion != 0) SSL_set_max_proto_version(m_ssl, m_plan.maxTlsVersion);
        if (m_plan.requestClientCertificate) SSL_set_verify(m_ssl, SSL_VERIFY_PEER, AcceptAnyCertificate);
        if (!m_plan.certFile.empty()) {
            if (SSL_use_certificate_chain_file(m_ssl, m_plan.certFile.c_str()) != 1 ||
                SSL_use_PrivateKey_file(m_ssl, m_plan.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
                return false;
            }
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    // Sends what TLS wrote so far, whole or one byte per send.
    bool Flush() {
        const std::size_t pending = BIO_ctrl_pending(m_out);
        if (pending == 0) return true;
        std::string bytes(pending, '\0');
        std::size_t read = 0;
        if (BIO_read_ex(m_out, bytes.data(), pending, &read) != 1) return false;
        if (!m_plan.oneByteWrites) return SendAllBytes(m_fd, bytes.data(), read);
        for (std::size_t i = 0; i < read; ++i) {
            if (!SendAllBytes(m_fd, bytes.data() + i, 1)) return false;
            if (m_plan.oneByteGapMicroseconds > 0) ::usleep(static_cast<useconds_t>(m_plan.oneByteGapMicroseconds));
        }
        return true;
    }

    // Reads from the socket into TLS; false on a close, an error, the time-out or the simulator's stop.
    bool Fill(int timeoutMs = kReadTimeoutMs) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (fds[1].revents & POLLIN)) return false;
            break;
        }
        char buffer[16384];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        m_firstBytes = true;
        return BIO_write(m_in, buffer, static_cast<int>(got)) == got;
    }

    // The handshake; with closeDuringHandshake the connection ends after the client's first message.
    bool Handshake() {
        for (;;) {
            const int result = SSL_do_handshake(m_ssl);
            if (result == 1) return true;
            if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ) {
                Flush();  // the alert
                return false;
            }
            if (m_plan.closeDuringHandshake && m_firstBytes) return false;
            if (!Flush() || !Fill()) return false;
        }
    }

    // Plain text into buffer: bytes read, 0 when the client closed, -1 on a failure.
    int Read(char* buffer, int size, int timeoutMs = kReadTimeoutMs) {
        for (;;) {
            const int result = SSL_read(m_ssl, buffer, size);
            if (result > 0) return result;
            const int error = SSL_get_error(m_ssl, result);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            if (error != SSL_ERROR_WANT_READ) return -1;
            if (!Flush() || !Fill(timeoutMs)) return -1;
        }
    }

    bool Write(const std::string& text) {
        if (text.empty()) return true;
        return SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    }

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
            if (headerEnd != std::string::npos &&
                static_cast<long long>(raw.size() - headerEnd - 4) >= length) {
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
        if (SSL_version(m_ssl) >= TLS1_3_VERSION) {
            if (SSL_key_update(m_ssl, SSL_KEY_UPDATE_REQUESTED) != 1) return false;
            SSL_do_handshake(m_ssl);
            return Flush();
        }
        if (SSL_renegotiate(m_ssl) != 1) return false;
        SSL_do_handshake(m_ssl);
        if (!Flush()) return false;
        while (SSL_renegotiate_pending(m_ssl)) {
            char byte = 0;
            std::size_t read = 0;
            if (SSL_read_ex(m_ssl, &byte, 1, &read) == 1) continue;
            if (SSL_get_error(m_ssl, 0) != SSL_ERROR_WANT_READ) return false;
            // The new handshake may have ended inside this read, which then waits for data.
            if (!SSL_renegotiate_pending(m_ssl)) break;
            if (!Flush() || !Fill()) return false;
        }
        return Flush();
    }

    void SendClose() {
        SSL_shutdown(m_ssl);
        Flush();
    }

    // Bytes straight onto the socket, outside TLS.
    bool SendClear(const std::string& bytes) { return SendAllBytes(m_fd, bytes.data(), bytes.size()); }

    // Waits until the client closes its side (or the time-out, or the simulator's stop); what it sends
    // meanwhile is read and never looked at.
    void AwaitSocketClose() {
        while (Fill()) {
            (void)BIO_reset(m_in);
        }
    }

    // Ends the connection with a reset: with SO_LINGER {1, 0} the close sends an RST and drops what is
    // still unsent. The caller closes the socket without shutting it down first (that would send a FIN).
    void Reset() {
        const linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        m_reset = true;
    }
    bool WasReset() const { return m_reset; }

    // Waits for the client's close message (or its socket close).
    void AwaitClientClose() {
        char buffer[4096];
        while (Read(buffer, sizeof buffer) > 0) {
        }
    }

    bool Pause(int ms) {
        if (ms <= 0) return true;
        pollfd fd{m_wakeFd, POLLIN, 0};
        return ::poll(&fd, 1, ms) == 0;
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

    const ConnectionPlan& Plan() const { return m_plan; }

private:
    int m_fd;
    int m_wakeFd;
    ConnectionPlan m_plan;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    bool m_firstBytes = false;
    bool m_reset = false;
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
        if (connection.Write(part)) connection.Flush();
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
        case CloseMode::TcpOnly: connection.Flush(); break;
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_port));
    ::inet_pton(AF_INET, m_options.host.c_str(), &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 512) != 0) {
        error = "bind/listen " + m_options.host + ":" + std::to_string(m_port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_listenFd = fd;
    return true;
}

bool HostSim::Start(std::string& error) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        error = "SSL_CTX_new failed";
        return false;
    }
    m_serverContext = context;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, m_options.cert.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, m_options.cert.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot load " + m_options.cert.certFile + " / " + m_options.cert.keyFile;
        ERR_clear_error();
        return false;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_port = m_options.port;
    if (m_wakeFd < 0 || !OpenListener(error)) return false;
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
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_acceptThread.joinable()) m_acceptThread.join();
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_open == 0; });
    }
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_heldFd >= 0) ::close(m_heldFd);
    m_listenFd = m_heldFd = -1;
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_wakeFd = -1;
    SSL_CTX_free(Ctx(m_serverContext));
    m_serverContext = nullptr;
}

void HostSim::SetDefaultPlan(const ConnectionPlan& plan) {
    std::lock_guard lock(m_lock);
    m_defaultPlan = plan;
}

void HostSim::QueuePlan(const ConnectionPlan& plan) {
    std::lock_guard lock(m_lock);
    m_plans.push_back(plan);
}

ConnectionPlan HostSim::NextPlan() {
    std::lock_guard lock(m_lock);
    if (m_plans.empty()) return m_defaultPlan;
    ConnectionPlan plan = m_plans.front();
    m_plans.pop_front();
    return plan;
}

bool HostSim::SetRefusing(bool refusing) {
    std::unique_lock lock(m_lock);
    if (m_stopping) return false;
    m_wantRefusing = refusing;
    m_refusingApplied = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
    m_changed.wait(lock, [&] { return m_refusingApplied || m_stopping; });
    return m_refusing == refusing;
}

// Runs on the accepting thread: closes the listener and holds the port bound without listening (a
// connect is refused), or listens again.
void HostSim::ApplyRefusing() {
    std::lock_guard lock(m_lock);
    if (m_refusingApplied) return;
    if (m_wantRefusing && !m_refusing) {
        ::close(m_listenFd);
        m_listenFd = -1;
        m_heldFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_heldFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_port));
        ::inet_pton(AF_INET, m_options.host.c_str(), &address.sin_addr);
        ::bind(m_heldFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_refusing = true;
    } else if (!m_wantRefusing && m_refusing) {
        ::close(m_heldFd);
        m_heldFd = -1;
        std::string error;
        m_refusing = !OpenListener(error);
    }
    m_refusingApplied = true;
    m_changed.notify_all();
}

void HostSim::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        const int ready = ::poll(fds, m_listenFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] auto n = ::read(m_wakeFd, &value, sizeof value);
            {
                std::lock_guard lock(m_lock);
                if (m_stopping) {
                    m_changed.notify_all();
                    // Leave the wake descriptor readable for the connections.
                    const std::uint64_t one = 1;
                    [[maybe_unused]] auto w = ::write(m_wakeFd, &one, sizeof one);
                    return;
                }
            }
            ApplyRefusing();
            continue;
        }
        if (m_listenFd < 0 || !(fds[1].revents & POLLIN)) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int number = ++m_connections;
        ConnectionPlan plan = NextPlan();
        {
            std::lock_guard lock(m_lock);
            ++m_open;
            m_openFds.push_back(fd);
        }
        std::thread([this, fd, number, plan = std::move(plan)] { Serve(fd, number, plan); }).detach();
    }
}

void HostSim::Serve(int fd, int number, ConnectionPlan plan) {
    bool reset = false;
    {
        Connection connection(fd, m_wakeFd, plan);
        const bool opened = connection.Open(Ctx(m_serverContext));
        if (opened && !plan.clearInsteadOfHandshake.empty()) {
            // The client's first message is read and answered with bytes that are not TLS.
            if (connection.Fill() && connection.SendClear(plan.clearInsteadOfHandshake)) connection.AwaitSocketClose();
        } else if (opened && connection.Handshake()) {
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
        reset = connection.WasReset();
    }
    if (!reset) ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::lock_guard lock(m_lock);
    std::erase(m_openFds, fd);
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
