// The simulator's TLS server: one thread accepts, one thread serves each connection by its plan.

#include "tools/deploysim/deploysim.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace deploysim {

namespace {

// The pause between the pieces of a message that is split over several records.
constexpr int kSplitPauseMs = 30;
constexpr char kFS = '\x1c';

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// One connection: the shared TLS connection, which leaves to the simulator which bytes share a write,
// and the simulator's framed messages.
class Connection : public simtls::ServerConnection {
public:
    using ServerConnection::ServerConnection;

    [[nodiscard]] bool Open(SSL_CTX* context, const ExchangePlan& plan) {
        return ServerConnection::Open(context, plan.maxTlsVersion, plan.certFile, plan.keyFile);
    }

    // The next framed message of the client: its body. False when the client closed or failed.
    bool ReadMessage(std::string& body) {
        char buffer[16384];
        for (;;) {
            if (TakeMessage(body)) return true;
            const int got = Read(buffer, sizeof buffer);
            if (got <= 0) return false;
            m_plain.append(buffer, static_cast<std::size_t>(got));
        }
    }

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
            !connection.Pause(kSplitPauseMs)) {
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
    if (!m_serverContext.Load(m_options.cert, error)) return false;
    if (!m_wake.Open()) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    m_port = m_options.port;
    m_listenFd = simtls::Listen(m_options.host, m_port, 64, error);
    if (!m_listenFd) return false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void DeploySim::Stop() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        for (const int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
    }
    // Never drained: every wait of the simulator ends on it from now on.
    m_wake.Signal();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::list<std::thread> workers;
    {
        std::lock_guard lock(m_lock);
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers) worker.join();
    m_listenFd.reset();
    m_wake.Close();
    m_serverContext.Reset();
}

void DeploySim::SetDefaultPlan(const ExchangePlan& plan) { m_plans.SetDefault(plan); }

void DeploySim::QueuePlan(const ExchangePlan& plan) { m_plans.Queue(plan); }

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
        platform::UniqueFd fd = simtls::AcceptOrWake(m_wake.Fd(), m_listenFd.get());
        if (!fd) return;
        ExchangePlan plan = m_plans.Next();
        std::lock_guard lock(m_lock);
        // A connection accepted while stopping closes unserved with its owner.
        if (m_stopping) return;
        const int number = ++m_connections;
        m_openFds.push_back(fd.get());
        m_workers.emplace_back([this, fd = std::move(fd), number, plan = std::move(plan)]() mutable {
            Serve(std::move(fd), number, std::move(plan));
        });
    }
}

void DeploySim::Serve(platform::UniqueFd fd, int number, ExchangePlan plan) {
    Exchange exchange;
    exchange.connection = number;
    const int socket = fd.get();
    {
        // The connection's end shuts the socket down (unless it was reset) and closes it.
        Connection connection(std::move(fd), m_wake.Fd());
        if (connection.Open(m_serverContext.Get(), plan) && connection.Handshake()) {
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
                connection.Reset();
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
        // Out of the list before the connection closes it, so that Stop never shuts down a number
        // that another descriptor may have taken by then.
        std::lock_guard lock(m_lock);
        std::erase(m_openFds, socket);
    }
    std::lock_guard lock(m_lock);
    m_exchanges.push_back(std::move(exchange));
    m_changed.notify_all();
}

}  // namespace deploysim
