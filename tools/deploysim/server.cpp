// The simulator's TLS server: one thread accepts, one thread serves each connection by its plan.

#include "tools/deploysim/deploysim.h"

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
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace deploysim {

namespace {

constexpr int kReadTimeoutMs = 30000;
// The pause between the pieces of a message that is split over several records.
constexpr int kSplitPauseMs = 30;
constexpr char kFS = '\x1c';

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

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// One connection: TLS on memory BIOs, so the simulator decides which bytes share a write.
class Connection {
public:
    Connection(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd) {}
    ~Connection() { SSL_free(m_ssl); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Open(SSL_CTX* context, const ExchangePlan& plan) {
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
        m_out = out;
        m_in = in;
        SSL_set_accept_state(m_ssl);
        if (plan.maxTlsVersion != 0) SSL_set_max_proto_version(m_ssl, plan.maxTlsVersion);
        if (!plan.certFile.empty() && (SSL_use_certificate_chain_file(m_ssl, plan.certFile.c_str()) != 1 ||
                                       SSL_use_PrivateKey_file(m_ssl, plan.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
            ERR_clear_error();
            return false;
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    // Sends what TLS has written so far in one go.
    bool Flush() {
        const std::size_t pending = BIO_ctrl_pending(m_out);
        if (pending == 0) return true;
        std::string bytes(pending, '\0');
        std::size_t read = 0;
        if (BIO_read_ex(m_out, bytes.data(), pending, &read) != 1) return false;
        return SendAllBytes(m_fd, bytes.data(), read);
    }

    // Socket bytes into TLS; false on a close, an error, the time-out or the simulator's stop.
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
        return BIO_write(m_in, buffer, static_cast<int>(got)) == got;
    }

    // The handshake. Its last flight stays unsent, so that the caller may put data behind it.
    bool Handshake() {
        for (;;) {
            const int result = SSL_do_handshake(m_ssl);
            if (result == 1) return true;
            if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ) {
                Flush();  // the alert
                ERR_clear_error();
                return false;
            }
            if (!Flush() || !Fill()) return false;
        }
    }

    // One record of plain text (not sent until the next Flush).
    bool Write(const std::string& text) {
        if (text.empty()) return true;
        return SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    }

    // The next framed message of the client: its body. False when the client closed or failed.
    bool ReadMessage(std::string& body) {
        char buffer[16384];
        for (;;) {
            if (TakeMessage(body)) return true;
            const int result = SSL_read(m_ssl, buffer, sizeof buffer);
            if (result > 0) {
                m_plain.append(buffer, static_cast<std::size_t>(result));
                continue;
            }
            const int error = SSL_get_error(m_ssl, result);
            ERR_clear_error();
            if (error != SSL_ERROR_WANT_READ) return false;
            if (!Flush() || !Fill()) return false;
        }
    }

    void SendClose() {
        SSL_shutdown(m_ssl);
        ERR_clear_error();
        Flush();
    }

    static bool Pause(int wakeFd, int ms) {
        pollfd fd{wakeFd, POLLIN, 0};
        return ::poll(&fd, 1, ms) == 0;
    }
    int WakeFd() const { return m_wakeFd; }

private:
    // A whole message at the front of the received text: its header lines, an empty line and as many
    // bytes as its Content-Length says (none without one).
    bool TakeMessage(std::string& body) {
        const std::size_t headerEnd = m_plain.find("\r\n\r\n");
        if (headerEnd == std::string::npos) return false;
        std::size_t length = 0;
        std::size_t lineStart = 0;
        while (lineStart < headerEnd) {
            std::size_t lineEnd = m_plain.find("\r\n", lineStart);
            if (lineEnd == std::string::npos || lineEnd > headerEnd) lineEnd = headerEnd;
            const std::string line = m_plain.substr(lineStart, lineEnd - lineStart);
            if (StartsWithNoCase(line, "content-length:")) {
                std::size_t value = line.find(':') + 1;
                while (value < line.size() && line[value] == ' ') ++value;
                length = static_cast<std::size_t>(std::strtoul(line.c_str() + value, nullptr, 10));
            }
            lineStart = lineEnd + 2;
        }
        const std::size_t bodyStart = headerEnd + 4;
        if (m_plain.size() - bodyStart < length) return false;
        body = m_plain.substr(bodyStart, length);
        m_plain.erase(0, bodyStart + length);
        return true;
    }

    int m_fd;
    int m_wakeFd;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    std::string m_plain;
};

// The request's fields, each followed by FS.
void ReadRequest(const std::string& body, Exchange& exchange) {
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find(kFS, start);
        if (end == std::string::npos) end = body.size();
        const std::string field = body.substr(start, end - start);
        const std::size_t equals = field.find('=');
        const std::string name = field.substr(0, equals);
        exchange.requestNames.push_back(name);
        exchange.request[name] = equals == std::string::npos ? std::string() : field.substr(equals + 1);
        start = end + 1;
    }
}

// hex(RC4(bytes of the hex text)); empty when the text is not hexadecimal of even length.
std::string Answer(const Bytes& key, const std::string& hexText) {
    Bytes bytes;
    if (hexText.empty() || !FromHex(hexText, bytes)) return {};
    const std::optional<Bytes> encrypted = Rc4(key, bytes);
    return encrypted ? ToHex(*encrypted) : std::string();
}

std::string BuildReply(const ExchangePlan& plan, const std::vector<Record>& defaultRecords, const Bytes& key,
                       Exchange& exchange) {
    std::vector<Record> records;
    std::string echo = Answer(key, exchange.request["CC"]);
    if (plan.echo == EchoMode::Wrong) {
        if (echo.empty()) echo = "0";
        echo.back() = echo.back() == '0' ? '1' : '0';
    }
    if (plan.echo != EchoMode::Missing) {
        exchange.echo = echo;
        records.push_back({"500", "DEPLOYSIM|0|0|0|" + echo});
    }
    if (plan.requireAnswer && !exchange.answerValid) {
        records.push_back({"510", "DEPLOYSIM|0|0|0|Challenge Response Invalid"});
    } else {
        if (!plan.serviceError.empty()) records.push_back({"510", "DEPLOYSIM|0|0|0|" + plan.serviceError});
        const std::vector<Record>& parameters = plan.records ? *plan.records : defaultRecords;
        records.insert(records.end(), parameters.begin(), parameters.end());
    }
    const std::string body = JoinRecords(records);
    if (!plan.secondRaw.empty()) return plan.secondRaw;
    if (plan.noContentLength) return "Content-Type: text/plain\r\n\r\n" + body;
    return Frame(body);
}

// The message in one record, or cut at the plan's offsets into records sent one by one.
bool SendMessage(Connection& connection, const std::string& message, const std::vector<std::size_t>& splitAt) {
    std::size_t from = 0;
    for (const std::size_t at : splitAt) {
        if (at <= from || at >= message.size()) continue;
        if (!connection.Write(message.substr(from, at - from)) || !connection.Flush() ||
            !Connection::Pause(connection.WakeFd(), kSplitPauseMs)) {
            return false;
        }
        from = at;
    }
    return connection.Write(message.substr(from)) && connection.Flush();
}

}  // namespace

DeploySim::DeploySim(Options options) : m_options(std::move(options)) {
    if (m_options.records.empty()) m_options.records = BuiltInRecords();
}

DeploySim::~DeploySim() { Stop(); }

bool DeploySim::Start(std::string& error) {
    m_key = ServiceKey(m_options.crypto);
    if (m_key.size() != 16 || !Rc4(m_key, Bytes{0})) {
        error = "the service key cannot be made (MD5 or RC4 not available)";
        return false;
    }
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_wakeFd < 0 || fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_options.port));
    if (::inet_pton(AF_INET, m_options.host.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        error = "bind/listen " + m_options.host + ":" + std::to_string(m_options.port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_listenFd = fd;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void DeploySim::Stop() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        for (const int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
    }
    if (m_wakeFd >= 0) {
        // Never read again: every wait of the simulator ends on it from now on.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::list<std::thread> workers;
    {
        std::lock_guard lock(m_lock);
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers) worker.join();
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_wakeFd = -1;
    SSL_CTX_free(Ctx(m_serverContext));
    m_serverContext = nullptr;
}

void DeploySim::SetDefaultPlan(const ExchangePlan& plan) {
    std::lock_guard lock(m_lock);
    m_defaultPlan = plan;
}

void DeploySim::QueuePlan(const ExchangePlan& plan) {
    std::lock_guard lock(m_lock);
    m_plans.push_back(plan);
}

ExchangePlan DeploySim::NextPlan() {
    std::lock_guard lock(m_lock);
    if (m_plans.empty()) return m_defaultPlan;
    ExchangePlan plan = m_plans.front();
    m_plans.pop_front();
    return plan;
}

std::vector<Exchange> DeploySim::Exchanges() const {
    std::lock_guard lock(m_lock);
    return m_exchanges;
}

bool DeploySim::WaitForExchanges(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_exchanges.size() >= count; });
}

int DeploySim::ConnectionCount() const {
    std::lock_guard lock(m_lock);
    return m_connections;
}

void DeploySim::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[0].revents & POLLIN)) return;
        if (!(fds[1].revents & POLLIN)) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ExchangePlan plan = NextPlan();
        std::lock_guard lock(m_lock);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        const int number = ++m_connections;
        m_openFds.push_back(fd);
        m_workers.emplace_back([this, fd, number, plan = std::move(plan)] { Serve(fd, number, plan); });
    }
}

void DeploySim::Serve(int fd, int number, ExchangePlan plan) {
    Exchange exchange;
    exchange.connection = number;
    {
        Connection connection(fd, m_wakeFd);
        if (connection.Open(Ctx(m_serverContext), plan) && connection.Handshake()) {
            exchange.handshakeDone = true;
            bool open = plan.withHandshake || connection.Flush();
            if (open && !plan.silentFirst) {
                std::string challenge = plan.challenge;
                if (challenge.empty()) {
                    const std::optional<Bytes> random = RandomBytes(16);
                    challenge = random ? ToHex(*random) : std::string(32, '0');
                }
                exchange.challenge = plan.firstRaw.empty() ? challenge : std::string();
                open = connection.Write(plan.firstRaw.empty() ? Frame(challenge) : plan.firstRaw);
            }
            open = open && connection.Flush();
            if (open && plan.resetAfterFirst) {
                const linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                open = false;
            }
            std::string body;
            while (open && connection.ReadMessage(body)) {
                exchange.messages.push_back(body);
                if (exchange.requestSeen || body.rfind("REQ=", 0) != 0) continue;
                exchange.requestSeen = true;
                ReadRequest(body, exchange);
                exchange.expectedAnswer = Answer(m_key, exchange.challenge);
                exchange.answerValid =
                    !exchange.expectedAnswer.empty() && exchange.request["CR"] == exchange.expectedAnswer;
                if (plan.closeAfterRequest) {
                    connection.SendClose();
                } else if (!plan.silentSecond) {
                    const std::string reply = BuildReply(plan, m_options.records, m_key, exchange);
                    exchange.replied = true;
                    open = SendMessage(connection, reply, plan.splitAt);
                }
            }
            if (!plan.resetAfterFirst) connection.SendClose();
        }
    }
    if (!plan.resetAfterFirst) ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::lock_guard lock(m_lock);
    std::erase(m_openFds, fd);
    m_exchanges.push_back(std::move(exchange));
    m_changed.notify_all();
}

}  // namespace deploysim
