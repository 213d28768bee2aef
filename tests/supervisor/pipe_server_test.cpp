#include "platform/local_socket.h"
#include "platform/message_pump.h"
#include "supervisor/pipe_server.h"
#include "supervisor/pipe_server_thread.h"
#include "tests/support/current_folder.h"
#include "tests/support/log_text.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::Event;
using platform::UniqueFd;

namespace {

// Bound of every wait of a test: far beyond what a busy machine needs, short enough to fail rather
// than hang.
constexpr int kWaitMs = 10000;

// Connects to the server's socket. The pipe thread makes the socket after Start returns, so the
// client tries again for a while, as a launcher started at the same time would.
UniqueFd ConnectSoon(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        UniqueFd fd = platform::ConnectLocal(path);
        if (fd || std::chrono::steady_clock::now() > until) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SendMessage(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<long>(bytes.size()));
}

// One message from the server; "<closed>" when the server closed the connection, "<timeout>" when
// nothing came in time.
std::string ReceiveMessage(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) != 1) return "<timeout>";
    char buffer[8192];
    const long n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return "<closed>";
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string Request(const std::string& question) { return std::string("COMMAND\x1E") + question + '\0'; }

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// What the handlers of these tests do, given as user data.
struct HandlerScript {
    std::function<std::string(const char* request)> answer;
};

void ScriptedHandler(void* pUserData, const char* pszRequest, char* pszReply, std::size_t nReplySize) {
    const std::string reply = static_cast<HandlerScript*>(pUserData)->answer(pszRequest);
    std::memcpy(pszReply, reply.data(), std::min(reply.size(), nReplySize));
}

class PipeServerTest : public ::testing::Test {
protected:
    std::string SocketPath() const { return SupervisorPipePath(m_Runtime.Path(), m_strName); }

    // Starts the host on the test's private folder with the scripted handler.
    void Start(CPipeServerThread& host) {
        host.SetRuntimeFolder(m_Runtime.Path());
        host.SetUserData(&m_Script);
        host.SetCallback(&ScriptedHandler);
        host.SetOpenToEveryone(true);
        ASSERT_TRUE(host.Start(m_strName));
    }

    InTempCurrentFolder m_Cwd;
    TempFolder m_Runtime;
    std::string m_strName = SupervisorPipeName(static_cast<std::uint32_t>(::getpid()));
    HandlerScript m_Script{[](const char* request) { return std::string("ECHO:") + request; }};
};

}  // namespace

TEST(PipeName, ProcessIdsAreWrittenAsReversedLetterDigits) {
    const struct {
        std::uint32_t pid;
        const char* text;
    } cases[] = {
        {0, "J"}, {1, "A"}, {9, "I"}, {10, "JA"}, {120, "JBA"}, {4711, "AAGD"}, {4294967295u, "EIBGFIDIBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeProcessId(c.pid), c.text) << c.pid;
    EXPECT_EQ(SupervisorPipeName(120), "JBA_KorvaneAppDirectory");
    // The runtime folder leaves room for the longest name.
    EXPECT_LE(SupervisorPipeName(4294967295u).size(), platform::kRuntimeSocketNameMax);
}

TEST(PipeName, ThePathIsCutTo255Characters) {
    EXPECT_EQ(SupervisorPipePath("/run/user/1000", "JBA_KorvaneAppDirectory"), "/run/user/1000/JBA_KorvaneAppDirectory");
    const std::string folder = "/" + std::string(250, 'f');
    const std::string path = SupervisorPipePath(folder, "JBA_KorvaneAppDirectory");
    EXPECT_EQ(path.size(), 255u);
    EXPECT_EQ(path, (folder + "/JBA_KorvaneAppDirectory").substr(0, 255));
}

TEST(PipeRequest, TheTextEndsAtTheFirstZeroByteWithinTheBytesReceived) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("COMMAND\x1E" "APP NAME\0", 17), "COMMAND\x1E" "APP NAME"},
        {std::string("AB\0CD", 5), "AB"},
        {std::string("\0AB", 3), ""},
        {"ABC", "ABC"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PipeRequestText(c.bytes.data(), c.bytes.size()), c.text);
    EXPECT_EQ(PipeRequestText(nullptr, 4), "");
}

// Two launchers connected at once are both served, in either order, on the one thread.
TEST_F(PipeServerTest, TwoClientsConnectedAtOnceAreBothServed) {
    CPipeServerThread host;
    Start(host);
    UniqueFd a = ConnectSoon(SocketPath());
    UniqueFd b = ConnectSoon(SocketPath());
    ASSERT_TRUE(a && b);
    SendMessage(a.get(), Request("A1"));
    SendMessage(b.get(), Request("B1"));
    EXPECT_EQ(ReceiveMessage(b.get()), std::string("ECHO:COMMAND\x1E" "B1") + '\0');
    EXPECT_EQ(ReceiveMessage(a.get()), std::string("ECHO:COMMAND\x1E" "A1") + '\0');
    SendMessage(b.get(), Request("B2"));
    EXPECT_EQ(ReceiveMessage(b.get()), std::string("ECHO:COMMAND\x1E" "B2") + '\0');
    SendMessage(a.get(), Request("A2"));
    EXPECT_EQ(ReceiveMessage(a.get()), std::string("ECHO:COMMAND\x1E" "A2") + '\0');
    EXPECT_TRUE(host.Stop());
}

// The reply is the handler's text and its terminating zero: an empty reply is one zero byte, and a
// handler that fills the whole buffer still gets its reply terminated.
TEST_F(PipeServerTest, TheReplyIsTheTextAndOneZeroByte) {
    const struct {
        std::string handlerReply;
        std::string sent;
    } cases[] = {
        {"", std::string(1, '\0')},
        {"Quenfold", std::string("Quenfold\0", 9)},
        {std::string(4095, 'r'), std::string(4095, 'r') + '\0'},
        {std::string(4096, 'r'), std::string(4096, 'r') + '\0'},
    };
    std::string next;
    m_Script.answer = [&next](const char*) { return next; };
    CPipeServerThread host;
    Start(host);
    UniqueFd client = ConnectSoon(SocketPath());
    ASSERT_TRUE(client);
    for (const auto& c : cases) {
        next = c.handlerReply;
        SendMessage(client.get(), Request("ANYTHING"));
        EXPECT_EQ(ReceiveMessage(client.get()), c.sent) << c.handlerReply.size();
    }
    // A handler that is not set answers everything empty.
    EXPECT_TRUE(host.Stop());
    CPipeServerThread silent;
    silent.SetRuntimeFolder(m_Runtime.Path());
    ASSERT_TRUE(silent.Start(m_strName));
    UniqueFd other = ConnectSoon(SocketPath());
    ASSERT_TRUE(other);
    SendMessage(other.get(), Request("APP NAME"));
    EXPECT_EQ(ReceiveMessage(other.get()), std::string(1, '\0'));
    EXPECT_TRUE(silent.Stop());
}

// A request is read as one message of at most 4096 bytes and taken as text up to its first zero byte:
// without one, all 4096 bytes are the text, and a longer message is cut there. The instance goes on.
TEST_F(PipeServerTest, ARequestIsAtMost4096BytesOfTextUpToItsFirstZero) {
    m_Script.answer = [](const char* request) { return std::to_string(std::strlen(request)); };
    const struct {
        std::string bytes;
        const char* length;
    } cases[] = {
        {std::string(4096, 'q'), "4096"},
        {std::string(5000, 'q'), "4096"},
        {std::string(4095, 'q') + '\0', "4095"},
        {std::string("ABC\0DEF", 7), "3"},
        {std::string(4096, 'q') + '\0', "4096"},
    };
    CPipeServerThread host;
    Start(host);
    UniqueFd client = ConnectSoon(SocketPath());
    ASSERT_TRUE(client);
    for (const auto& c : cases) {
        SendMessage(client.get(), c.bytes);
        EXPECT_EQ(ReceiveMessage(client.get()), std::string(c.length) + '\0') << c.bytes.size();
    }
    EXPECT_TRUE(host.Stop());
}

// A client that leaves while its request is being answered closes its own instance only.
TEST_F(PipeServerTest, AClientThatLeavesMidCycleClosesOnlyItsInstance) {
    Event leaverGone(Event::ResetMode::Manual);
    Event handlerEntered(Event::ResetMode::Manual);
    m_Script.answer = [&](const char* request) {
        if (std::strcmp(request, "COMMAND\x1E" "LEAVER") == 0) {
            handlerEntered.Set();
            (void)leaverGone.Wait(kWaitMs);
        }
        return std::string("ECHO:") + request;
    };
    CPipeServerThread host;
    Start(host);
    UniqueFd stayer = ConnectSoon(SocketPath());
    UniqueFd leaver = ConnectSoon(SocketPath());
    ASSERT_TRUE(stayer && leaver);
    SendMessage(stayer.get(), Request("FIRST"));
    EXPECT_EQ(ReceiveMessage(stayer.get()), std::string("ECHO:COMMAND\x1E" "FIRST") + '\0');
    SendMessage(leaver.get(), Request("LEAVER"));
    ASSERT_TRUE(handlerEntered.Wait(kWaitMs));
    leaver.reset();
    leaverGone.Set();
    // A second leaver goes away between its connection and its first request.
    {
        UniqueFd quick = ConnectSoon(SocketPath());
        ASSERT_TRUE(quick);
    }
    SendMessage(stayer.get(), Request("AFTER"));
    EXPECT_EQ(ReceiveMessage(stayer.get()), std::string("ECHO:COMMAND\x1E" "AFTER") + '\0');
    UniqueFd late = ConnectSoon(SocketPath());
    ASSERT_TRUE(late);
    SendMessage(late.get(), Request("LATE"));
    EXPECT_EQ(ReceiveMessage(late.get()), std::string("ECHO:COMMAND\x1E" "LATE") + '\0');
    EXPECT_TRUE(host.Stop());
}

// A peer of another user is closed without an answer and logged; the handler never sees its request.
TEST_F(PipeServerTest, APeerOfAnotherUserIsClosedWithoutAnAnswer) {
    std::atomic<int> calls{0};
    m_Script.answer = [&calls](const char*) {
        ++calls;
        return std::string("SECRET");
    };
    const uid_t expected = ::geteuid() + 1;
    CPipeServerThread host;
    host.SetPeerUid(expected);
    Start(host);
    UniqueFd client = ConnectSoon(SocketPath());
    ASSERT_TRUE(client);
    // The send may already find the connection closed; either way nothing comes back.
    (void)::send(client.get(), Request("APP NAME").data(), Request("APP NAME").size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReceiveMessage(client.get()), "<closed>");
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(calls.load(), 0);
    const std::string line = "Supervisor pipe: refused a connection of user id " + std::to_string(::geteuid()) + ".";
    EXPECT_NE(test_support::DailyLogText().find(line), std::string::npos) << line;
}

// After Stop no client can connect: the socket is closed and its file gone; a connected client sees
// the close; the thread's exit code is 1.
TEST_F(PipeServerTest, StopWithAnIdleClientEndsTheServerAndItsSocket) {
    CPipeServerThread host;
    Start(host);
    UniqueFd client = ConnectSoon(SocketPath());
    ASSERT_TRUE(client);
    SendMessage(client.get(), Request("X"));
    EXPECT_EQ(ReceiveMessage(client.get()), std::string("ECHO:COMMAND\x1E" "X") + '\0');
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(ReceiveMessage(client.get()), "<closed>");
    EXPECT_FALSE(Exists(SocketPath()));
    EXPECT_FALSE(platform::ConnectLocal(SocketPath()).valid());
    // A second Stop finds the thread ended and tells the same.
    EXPECT_TRUE(host.Stop());
}

// Stop while the handler is answering: Stop waits for the handler, then ends the thread with exit code
// 1; the question that the stop cut gets no answer (its connection closes), and no client can connect
// afterwards.
TEST_F(PipeServerTest, StopWhileAClientWaitsForItsAnswerWaitsForTheHandler) {
    Event entered(Event::ResetMode::Manual);
    Event release(Event::ResetMode::Manual);
    m_Script.answer = [&](const char*) {
        entered.Set();
        (void)release.Wait(kWaitMs);
        return std::string("LATE ANSWER");
    };
    CPipeServerThread host;
    Start(host);
    UniqueFd client = ConnectSoon(SocketPath());
    ASSERT_TRUE(client);
    SendMessage(client.get(), Request("SLOW"));
    ASSERT_TRUE(entered.Wait(kWaitMs));
    std::atomic<bool> stopped{false};
    bool stopResult = false;
    std::thread stopper([&] {
        stopResult = host.Stop();
        stopped = true;
    });
    // Stop cannot end before the handler returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped.load());
    release.Set();
    stopper.join();
    EXPECT_TRUE(stopResult);
    EXPECT_EQ(ReceiveMessage(client.get()), "<closed>");
    EXPECT_FALSE(Exists(SocketPath()));
    EXPECT_FALSE(platform::ConnectLocal(SocketPath()).valid());
}

// A pump that answers calls posted to the thread it is installed on, as the user-interface thread
// answers the window messages the handler sends.
class CallPump : public platform::MessagePump {
public:
    int WaitForAny(const std::vector<Event*>& events) override {
        std::vector<Event*> all = events;
        all.push_back(&m_Posted);
        for (;;) {
            const int index = platform::WaitAny(all, platform::WAIT_INFINITE);
            if (index < 0 || index < static_cast<int>(events.size())) return index;
            std::vector<std::function<void()>> calls;
            {
                std::lock_guard hold(m_Lock);
                calls.swap(m_Calls);
            }
            for (auto& call : calls) call();
        }
    }
    // Any thread.
    void Post(std::function<void()> call) {
        {
            std::lock_guard hold(m_Lock);
            m_Calls.push_back(std::move(call));
        }
        m_Posted.Set();
    }

private:
    Event m_Posted{Event::ResetMode::Auto};
    std::mutex m_Lock;
    std::vector<std::function<void()>> m_Calls;  // guarded by m_Lock
};

// The handler waits for a call that the stopping thread must answer: Stop keeps the pump running, so
// the call is answered on that thread and Stop returns.
TEST_F(PipeServerTest, StopKeepsThePumpAnsweringTheHandlersCalls) {
    CallPump pump;
    platform::InstallMessagePump(&pump);
    struct Uninstall {
        ~Uninstall() { platform::InstallMessagePump(nullptr); }
    } uninstall;
    const std::thread::id testThread = std::this_thread::get_id();
    Event entered(Event::ResetMode::Manual);
    std::atomic<bool> answeredOnTestThread{false};
    m_Script.answer = [&](const char*) {
        // Shared, so that whichever side is done with the event last lets it go.
        const auto done = std::make_shared<Event>(Event::ResetMode::Manual);
        pump.Post([&answeredOnTestThread, testThread, done] {
            answeredOnTestThread = std::this_thread::get_id() == testThread;
            done->Set();
        });
        entered.Set();
        // Bounded, so that a Stop without the pump fails the test instead of hanging it.
        return std::string(done->Wait(kWaitMs) ? "ANSWERED" : "UNANSWERED");
    };
    CPipeServerThread host;
    Start(host);
    UniqueFd client = ConnectSoon(SocketPath());
    ASSERT_TRUE(client);
    SendMessage(client.get(), Request("APP CAPTION"));
    ASSERT_TRUE(entered.Wait(kWaitMs));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kWaitMs));
    EXPECT_TRUE(answeredOnTestThread.load());
}

// The socket file is 0600 whatever the umask, in a private folder.
TEST_F(PipeServerTest, TheSocketFileIsPrivate) {
    const mode_t old = ::umask(0);
    CPipeServerThread host;
    Start(host);
    UniqueFd client = ConnectSoon(SocketPath());
    ::umask(old);
    ASSERT_TRUE(client);
    struct stat st {};
    ASSERT_EQ(::lstat(SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(host.Stop());
}

// When the socket cannot be made, Run waits for the stop event alone (its wait returns only then),
// logs why, and returns true after the stop.
TEST_F(PipeServerTest, ASocketThatCannotBeMadeLeavesRunWaitingForTheStopOnly) {
    const std::string openFolder = m_Runtime / "open";
    ASSERT_EQ(::mkdir(openFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(openFolder.c_str(), 0777), 0);
    const std::string longFolder = m_Runtime / std::string(100, 'l');
    ASSERT_EQ(::mkdir(longFolder.c_str(), 0700), 0);
    const struct {
        const char* what;
        std::string folder;
        const char* logged;
    } cases[] = {
        {"folder open to others", openFolder, "is open to the group or to others"},
        {"path too long for a socket", longFolder, "does not fit a local socket address"},
        {"folder missing", m_Runtime / "missing", "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Event stop(Event::ResetMode::Manual);
        kvPipeServer server(stop, m_strName, false);
        server.SetRuntimeFolder(c.folder);
        std::atomic<int> result{-1};
        std::thread runner([&] { result = server.Run() ? 1 : 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(server.WaitPasses(), 0u);
        EXPECT_EQ(result.load(), -1);
        stop.Set();
        runner.join();
        EXPECT_EQ(result.load(), 1);
        EXPECT_LE(server.WaitPasses(), 1u);
        EXPECT_FALSE(Exists(SupervisorPipePath(c.folder, m_strName)));
        EXPECT_NE(test_support::DailyLogText().find(c.logged), std::string::npos);
    }
    // The thread host reports the same Run as exit code 1.
    CPipeServerThread host;
    host.SetRuntimeFolder(openFolder);
    ASSERT_TRUE(host.Start(m_strName));
    EXPECT_TRUE(host.Stop());
}

TEST(PipeServerHost, StopWithoutStartIsFalse) {
    CPipeServerThread host;
    EXPECT_FALSE(host.Stop());
}
