/*
 * Runs CInterfaceController through starts, stops, close requests and failed starts, with real
 * threads and sockets but no window or operator. The fixture gives the controller an observer,
 * which lists its callbacks as events, and a set of pieces, which take their behaviour from a
 * shared record and count into it. A test prepares the record and the parameters, has the
 * controller made on first use, and then compares events, message boxes, log text and counts.
 * Timings, mode, queues, host names and the current folder belong to the process, so SetUp
 * prepares them and TearDown puts them back.
 */
#include "shell/interface_controller.h"

#include "channel/sspi_provider.h"
#include "clientserver/client_listener.h"
#include "core/app_mode.h"
#include "core/log_writer.h"
#include "core/request_queue.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timings.h"
#include "platform/event.h"
#include "platform/unique_fd.h"
#include "processor/host_http.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"
#include "tests/support/closing_host.h"
#include "tests/support/log_text.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/scripted_messages.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The entry numbers that UseParams looks up in a parameter set. Number 7 decides whether a start
// connects to the host first: 'Y' skips the connection, 'N' makes it.
constexpr std::uint32_t PARAM_DOMAIN = 1;
constexpr std::uint32_t PARAM_DO_NOT_CONNECT = 7;
constexpr std::uint32_t PARAM_NUMBER_OF_LANES = 10;

// Everything the controller reports, as one line per call.
class CRecordingObserver : public IInterfaceObserver {
public:
    void OnProgressBegin() override {
        m_events.push_back("begin");
        // Wait windows can nest, because a stop inside a failing start opens its own. The calls
        // begin, begin, end, end take m_nOpen through 1, 2, 1, 0 and leave m_nMostOpen at 2.
        ++m_nOpen;
        m_nMostOpen = std::max(m_nMostOpen, m_nOpen);
    }
    void OnProgressText(const std::string& text) override { m_events.push_back(text); }
    void OnProgressEnd() override {
        m_events.push_back("end");
        --m_nOpen;
    }
    void OnOfflineTitle() override { m_events.push_back("offline"); }
    void OnStatusTimer(bool run) override {
        m_events.push_back(run ? "timer on" : "timer off");
        m_bTimer = run;
    }
    // A close that was requested while the controller was busy comes back here as closeWaiting. It
    // has its own event text and count, so that a test can tell it from a plain idle.
    void OnIdle(bool closeWaiting) override {
        m_events.push_back(closeWaiting ? "idle, close" : "idle");
        if (closeWaiting) ++m_nCloses;
    }

    // Matches a whole event and not a part of one, so the text has to be given in full, with its
    // dots.
    bool Saw(const std::string& event) const {
        return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
    }
    std::string All() const {
        std::string all;
        for (const std::string& event : m_events) all += "[" + event + "]";
        return all;
    }

    std::vector<std::string> m_events;
    int m_nOpen = 0;
    int m_nMostOpen = 0;
    int m_nCloses = 0;
    bool m_bTimer = false;
};

// What the test pieces were asked for, and how they behave.
struct SPiecesRecord {
    int m_nDownloads = 0;
    int m_nListenersMade = 0;
    // No listener can be made.
    bool m_bNoListener = false;
    // The listener's connections stay until the listener goes off line.
    bool m_bHoldingConnections = false;
    // 0: any free port.
    int m_nPort = 0;
    // The processor's port for the processing thread.
    int m_nHostPort = platform::PROCESSOR_DEFAULT_PORT;
    // Runs inside the start-up download.
    std::function<void()> m_fnDuringDownload;
};

// A connection that stays, without a login, until its client leaves or the listener goes off line.
class CHoldingConnection : public CSocketConnection {
public:
    // The off-line flag is looked at again after 20 ms without data, so a stopping listener ends
    // this thread soon. Received bytes are dropped; a count of zero or less means that the client
    // left or the read failed.
    void OnConnect() override {
        char buffer[64];
        while (!m_pServer->m_bGoingOffline) {
            // True: nothing to read within 20 ms.
            if (WaitReadable(0, 20000)) continue;
            if (Receive(buffer, sizeof buffer) <= 0) return;
        }
    }
};

class CHoldingListener : public CClientListener {
public:
    // Made with new here and deleted in DestroyConnection, so the two overrides have to change
    // together.
    CSocketConnection* CreateConnection() override { return new CHoldingConnection; }
    void DestroyConnection(CSocketConnection* pConnection) override { delete pConnection; }
};

// The system's own reversal worker, processing thread and client listener, on a port of the test's
// choice, and a start-up download that only counts.
class CTestPieces : public CInterfacePieces {
public:
    // The base is built before m_pRecord, so the host port is read before record is moved from.
    // That port is therefore fixed at construction, while the other fields of the record are read
    // when a method is called.
    explicit CTestPieces(std::shared_ptr<SPiecesRecord> record)
        : CInterfacePieces(SProcessorLink{record->m_nHostPort, {}}, SServiceLink{}), m_pRecord(std::move(record)) {}
    std::unique_ptr<CClientListener> MakeListener() override {
        ++m_pRecord->m_nListenersMade;
        // Null plays the listener that could not be made. The count above already includes this
        // attempt.
        if (m_pRecord->m_bNoListener) return nullptr;
        if (m_pRecord->m_bHoldingConnections) return std::make_unique<CHoldingListener>();
        return CInterfacePieces::MakeListener();
    }
    int ListenerPort() const override { return m_pRecord->m_nPort; }
    void DownloadParametersAtStart() override {
        ++m_pRecord->m_nDownloads;
        // The hook runs in the middle of StartInterfaces, which lets a test call back into a busy
        // controller. Calling an empty std::function would throw, hence the check.
        if (m_pRecord->m_fnDuringDownload) m_pRecord->m_fnDuringDownload();
    }

private:
    std::shared_ptr<SPiecesRecord> m_pRecord;
};

// A point-of-sale client that connects and says nothing: its connection waits for the login.
class CSilentClient {
public:
    explicit CSilentClient(int port) {
        m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        // If no socket could be made, connect is not tried. Neither failure throws, so a test has
        // to ask IsConnected.
        m_bConnected = m_fd && ::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    CSilentClient(const CSilentClient&) = delete;
    CSilentClient& operator=(const CSilentClient&) = delete;
    bool IsConnected() const { return m_bConnected; }

private:
    platform::UniqueFd m_fd;
    bool m_bConnected = false;
};

// Waits, generously, until the listener runs a connection thread.
bool WaitForConnection(const CClientListener& listener) {
    // A successful connect only means that the system took the client in; the listener's thread
    // for it may start a little later. This looks every 5 ms and gives up with false after 20
    // seconds.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (listener.GetConnectionCount() == 0) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Fields not set here keep the defaults of STimings.
STimings ShortTimings() {
    STimings timings;
    timings.m_nReceiveCycleMs = 50;
    timings.m_nConnectionsQuietMs = 50;
    timings.m_nConnectionsStepMs = 10;
    timings.m_nConnectionsEndMs = 10000;
    timings.m_nProcessingStopMs = 5000;
    timings.m_nProcessingStopStepMs = 50;
    timings.m_nHostConnectMs = 5000;
    timings.m_nHostHandshakeReadMs = 5000;
    return timings;
}

}  // namespace

class InterfaceControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        // The log folder is created by a relative name, so the move into the temporary folder has
        // to come first.
        std::filesystem::current_path(m_tmp.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        SetTimings(ShortTimings());
        SetAppMode(SAppMode{});
        // An earlier test in this process may have left the shutdown event set or requests in the
        // queues, and the threads started by this test would meet them.
        g_ShutdownEvent.Reset();
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
        m_primary = g_PrimaryHostName;
        m_backup = g_BackupHostName;
        // A configured set (it differs from the defaults) that starts without the host.
        UseParams("Y", "1");
    }
    void TearDown() override {
        // The controller goes first, while the timings, queues and log folder that its threads
        // work with are still those of the test.
        m_pController.reset();
        SetAppMode(SAppMode{});
        SetTimings(STimings{});
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
        g_ShutdownEvent.Reset();
        g_PrimaryHostName = m_primary;
        g_BackupHostName = m_backup;
        // Pending log lines are written out before the current folder changes. The temporary
        // folder goes later, with the member m_tmp.
        GetLog().Flush(5000);
        std::filesystem::current_path(m_previous);
    }

    // Starts from the defaults, changes three entries and makes the result the global set. The
    // assertions return from this function only: a failure is recorded, but a test body that
    // called it goes on.
    static void UseParams(const std::string& doNotConnect, const std::string& lanes) {
        CMerchantParams params = DefaultParams();
        ASSERT_TRUE(params.Entries().Find(PARAM_DOMAIN)->SetValue("MERCHANT1"));
        ASSERT_TRUE(params.Entries().Find(PARAM_DO_NOT_CONNECT)->SetValue(doNotConnect));
        ASSERT_TRUE(params.Entries().Find(PARAM_NUMBER_OF_LANES)->SetValue(lanes));
        ASSERT_TRUE(UseParamsInGlobalStore(params));
    }

    // Made on first use, so that a test can still change m_pRecord. The host port must be set by
    // then, because CTestPieces reads it in its constructor. After a reset of m_pController the
    // next call builds a new controller on the current record.
    CInterfaceController& Controller() {
        if (!m_pController) {
            m_pController =
                std::make_unique<CInterfaceController>(m_observer, std::make_unique<CTestPieces>(m_pRecord));
        }
        return *m_pController;
    }

    void ExpectAllStopped() {
        EXPECT_FALSE(Controller().InterfacesRunning());
        EXPECT_FALSE(Controller().ReverseWorker().IsRunning());
        EXPECT_FALSE(Controller().ProcessingThread().IsRunning());
        EXPECT_FALSE(m_observer.m_bTimer);
        EXPECT_EQ(m_observer.m_nOpen, 0) << "every wait window went";
        EXPECT_FALSE(Controller().IsBusy());
    }

    static std::string LogText() { return test_support::DailyLogText(); }

    TempFolder m_tmp;
    std::filesystem::path m_previous;
    std::string m_primary;
    std::string m_backup;
    CRecordingObserver m_observer;
    std::shared_ptr<SPiecesRecord> m_pRecord = std::make_shared<SPiecesRecord>();
    // Declared last and so destroyed first, because the controller reports to m_observer, which
    // has to outlive it.
    std::unique_ptr<CInterfaceController> m_pController;
};

TEST_F(InterfaceControllerTest, StartsEverythingThenStopsInOrder) {
    CScriptedOperator operatorAtDesk;
    // A start that is refused because the controller is busy returns 0 as well, so the value does
    // not prove success; InterfacesRunning does.
    EXPECT_EQ(Controller().StartInterfaces(), 0);
    ASSERT_TRUE(Controller().InterfacesRunning()) << m_observer.All();
    EXPECT_TRUE(Controller().ReverseWorker().IsRunning());
    EXPECT_TRUE(Controller().ProcessingThread().IsRunning());
    EXPECT_TRUE(m_observer.m_bTimer);
    // The full list fixes the order: parameters, reversal thread, listener, and only then the
    // status timer. Idle is reported while the wait window is still open.
    EXPECT_EQ(m_observer.m_events,
              (std::vector<std::string>{"offline", "begin", "Retrieving Parameters ...",
                                        "Starting the Server Transaction Reversal Thread ...",
                                        "Initializing Client TCP/IP Interface....", "timer on", "idle", "end"}))
        << "parameter 7 'Y': no connection text";

    // Cleared so that the next comparison holds the stop alone. There the timer goes first, new
    // clients are turned away before the present ones are ended, and the interface to the host
    // comes last.
    m_observer.m_events.clear();
    Controller().StopInterfaces();
    ExpectAllStopped();
    EXPECT_EQ(m_observer.m_events,
              (std::vector<std::string>{"timer off", "begin", "Stopping New Client Connections ...",
                                        "Shutting down Clients...",
                                        "Shutting down the Server Transaction Reversal Thread ...",
                                        "Shutting down BRACKMOORE Interface ...", "idle", "end"}));
    EXPECT_TRUE(operatorAtDesk->m_messages.empty());
    EXPECT_TRUE(operatorAtDesk->m_questions.empty());
    const std::string log = LogText();
    // The text names 9100 although port 0 in the record made the listener take a free one.
    const auto server = log.find("]TCP/IP Server (9100) initialized successfully.");
    const auto interfaces = log.find("]Interfaces initialized successfully.");
    const auto stopped = log.find("]Interfaces Stopped.");
    ASSERT_NE(server, std::string::npos) << log;
    ASSERT_NE(interfaces, std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(server, interfaces);
    EXPECT_LT(interfaces, stopped);
}

TEST_F(InterfaceControllerTest, TheStartUpDownloadRunsOncePerController) {
    Controller().StartInterfaces();
    Controller().StopInterfaces();
    Controller().StartInterfaces();
    EXPECT_TRUE(Controller().InterfacesRunning());
    EXPECT_EQ(m_pRecord->m_nDownloads, 1) << "the restart after the setup dialog does not download again";
    EXPECT_TRUE(Controller().DownloadedAtStart());
    Controller().StopInterfaces();

    // The flag belongs to the controller, not to the process.
    CRecordingObserver other;
    // A record of its own starts at 0 downloads, so the first controller's download cannot hide a
    // missing one.
    auto record = std::make_shared<SPiecesRecord>();
    CInterfaceController second(other, std::make_unique<CTestPieces>(record));
    EXPECT_FALSE(second.DownloadedAtStart());
    second.StartInterfaces();
    EXPECT_EQ(record->m_nDownloads, 1);
    second.StopInterfaces();
}

TEST_F(InterfaceControllerTest, ParametersEqualToTheDefaultsKeepTheInterfacesStopped) {
    // Replaces the configured set from SetUp. The events expected below hold no text about the
    // reversal thread or the listener, so the check stops the start before either of them.
    ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
    CScriptedOperator operatorAtDesk;
    Controller().StartInterfaces();
    ExpectAllStopped();
    EXPECT_EQ(m_pRecord->m_nDownloads, 1) << "the download comes before the check";
    EXPECT_EQ(m_pRecord->m_nListenersMade, 0);
    EXPECT_EQ(operatorAtDesk->m_messages,
              (std::vector<std::string>{"Configuration not Set! - Use Setup | Merchant Parameters"}));
    EXPECT_EQ(m_observer.m_events,
              (std::vector<std::string>{"offline", "begin", "Retrieving Parameters ...", "idle", "end"}));
    EXPECT_NE(LogText().find("]Configuration not Set! - Use Setup | Merchant Parameters"), std::string::npos);
}

// The processing thread cannot start: the host closes every connection at once.
struct SProcessingFailureCase {
    const char* m_szName;
    bool m_bService;
    // The operator's answers in order, then the expected number of retry questions and of starts
    // of the processing thread, the first start included. A Yes leads to one more start: Yes, No
    // gives 2 questions and 2 starts.
    std::vector<int> m_answers;
    std::size_t m_nQuestions;
    int m_nStarts;
};

class ProcessingStartFailureTest : public InterfaceControllerTest,
                                   public ::testing::WithParamInterface<SProcessingFailureCase> {};

TEST_P(ProcessingStartFailureTest, AsksToRetryAndStopsEverythingOnNo) {
    const SProcessingFailureCase& c = GetParam();
    // The credential is process-wide and may still be held from an earlier test; Init runs only if
    // it is not.
    ASSERT_TRUE(g_SspiProvider.IsAcquired() || g_SspiProvider.Init());
    UseParams("N", "1");
    SetAppMode(SAppMode{c.m_bService, false, {}, {}});
    // A start that retried without end would hang the test: from the first connection of a start
    // beyond the expected ones the run is let go under the launcher, where a failed connection test
    // only logs, so that the start ends and the count shows the fault.
    const int connectionsExpected = 2 * c.m_nStarts;  // the primary host, then the backup
    test_support::CClosingHost host([&](int count) {
        if (count == connectionsExpected + 1) SetAppMode(SAppMode{c.m_bService, true, "test-device", {}});
    });
    ASSERT_TRUE(host.IsUp());
    // Both names lead to the closing host, so one start uses up two connections. TearDown restores
    // the names.
    g_PrimaryHostName = "127.0.0.1";
    g_BackupHostName = "127.0.0.1";
    m_pRecord->m_nHostPort = host.Port();
    CScriptedOperator operatorAtDesk(c.m_answers, ANSWER_NO);

    Controller().StartInterfaces();

    EXPECT_EQ(host.Accepted(), connectionsExpected) << "starts of the processing thread";
    ASSERT_EQ(operatorAtDesk->m_questions.size(), c.m_nQuestions);
    for (const CScriptedMessages::CQuestion& question : operatorAtDesk->m_questions) {
        // With position 0, rfind can match only at the very beginning, so this checks a prefix.
        EXPECT_EQ(question.m_strText.rfind("Failed to Connect to Brackmoore!\n", 0), 0u) << question.m_strText;
        EXPECT_TRUE(question.m_strText.ends_with("\r\n   Retry?")) << question.m_strText;
        EXPECT_EQ(question.m_nDefault, ANSWER_YES);
        EXPECT_EQ(question.m_nTimeoutMs, 0);
    }
    EXPECT_TRUE(m_observer.Saw("Attempting to Connect to Brackmoore ..."));
    EXPECT_TRUE(m_observer.Saw("Shutting down BRACKMOORE Interface ...")) << "No stops every interface";
    EXPECT_EQ(m_observer.m_nMostOpen, 2) << "the stop has its own wait window";
    // The listener is made only after the processing thread has started, so a start that fails
    // here does not reach MakeListener.
    EXPECT_EQ(m_pRecord->m_nListenersMade, 0);
    ExpectAllStopped();
    EXPECT_TRUE(operatorAtDesk->m_messages.empty());
    EXPECT_NE(LogText().find("]Interfaces Stopped."), std::string::npos);
}

// In service mode a Yes lies ready but is never asked for: 0 questions and 1 start show that the
// controller took No by itself. GoogleTest builds the test names from m_szName, which must
// therefore be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessingStartFailureTest,
    ::testing::Values(SProcessingFailureCase{"ServiceModeTakesNoWithoutRetrying", true, {ANSWER_YES}, 0, 1},
                      SProcessingFailureCase{"YesRetriesThenNoStops", false, {ANSWER_YES, ANSWER_NO}, 2, 2},
                      SProcessingFailureCase{"NoAtOnceStops", false, {ANSWER_NO}, 1, 1}),
    [](const ::testing::TestParamInfo<SProcessingFailureCase>& test) { return std::string(test.param.m_szName); });

struct SLanesCase {
    const char* m_szName;
    const char* m_szLanes;
    int m_nMaxConnections;
};

class NumberOfLanesTest : public InterfaceControllerTest, public ::testing::WithParamInterface<SLanesCase> {};

TEST_P(NumberOfLanesTest, OneLaneGivesOneConnection) {
    UseParams("Y", GetParam().m_szLanes);
    Controller().StartInterfaces();
    ASSERT_TRUE(Controller().InterfacesRunning()) << m_observer.All();
    // The lanes count by their numeric value and not by their text: "01" gives one connection just
    // like "1". The other listed values, "0" and "09" among them, give 200.
    EXPECT_EQ(Controller().Listener()->GetMaxConnections(), GetParam().m_nMaxConnections);
    Controller().StopInterfaces();
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberOfLanesTest,
                         ::testing::Values(SLanesCase{"One", "1", 1}, SLanesCase{"LeadingZero", "01", 1},
                                           SLanesCase{"Two", "2", 200}, SLanesCase{"Ten", "10", 200},
                                           SLanesCase{"Zero", "0", 200}, SLanesCase{"ZeroZero", "00", 200},
                                           SLanesCase{"LeadingZeroNine", "09", 200}),
                         [](const ::testing::TestParamInfo<SLanesCase>& test) {
                             return std::string(test.param.m_szName);
                         });

TEST_F(InterfaceControllerTest, ListenerFailuresStopEverything) {
    // m_szShown is the text of the message box, and m_bShownIsLogged tells whether the log holds
    // the same text. m_szLogged is a further log text, or null if the case has none. For the taken
    // port the box and the log differ.
    struct {
        const char* m_szName;
        bool m_bNoListener;
        const char* m_szShown;
        bool m_bShownIsLogged;
        const char* m_szLogged;
    } const cases[] = {
        {"no listener", true, "Failed to Allocate memory for TCP/IP Server!", true, nullptr},
        {"port taken", false, "Failed to start TCP/IP Server(9100)!", false,
         "]Failed to initialize TCP/IP Server (9100) interface return code: "},
    };
    // ListenOn fills in the number. The socket stays open for the whole loop, so a listener that
    // is told to use this port cannot start.
    int takenPort = 0;
    const platform::UniqueFd taken = test_support::ListenOn(INADDR_ANY, takenPort);
    ASSERT_TRUE(taken.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_szName);
        // The cases share one daily log, so its present length marks where the output of this case
        // begins.
        const std::string before = LogText();
        // Without the reset, Controller() would return the previous case's controller, whose
        // pieces still use the old record. The new record has to be filled in before the next
        // call.
        m_pController.reset();
        m_pRecord = std::make_shared<SPiecesRecord>();
        m_pRecord->m_bNoListener = c.m_bNoListener;
        m_pRecord->m_nPort = takenPort;
        m_observer.m_events.clear();
        CScriptedOperator operatorAtDesk;
        Controller().StartInterfaces();
        ExpectAllStopped();
        EXPECT_EQ(Controller().Listener(), nullptr);
        EXPECT_EQ(operatorAtDesk->m_messages, (std::vector<std::string>{c.m_szShown}));
        EXPECT_TRUE(m_observer.Saw("Shutting down BRACKMOORE Interface ..."));
        const std::string log = LogText().substr(before.size());
        // Compares two truth values: the text must be in the log if the flag is true, and must be
        // absent if it is false.
        EXPECT_EQ(log.find(std::string("]") + c.m_szShown) != std::string::npos, c.m_bShownIsLogged) << log;
        if (c.m_szLogged) {
            EXPECT_NE(log.find(c.m_szLogged), std::string::npos) << log;
        }
        EXPECT_NE(log.find("]Interfaces Stopped."), std::string::npos) << log;
    }
}

TEST_F(InterfaceControllerTest, ACloseWithoutConnectionsStopsWithoutAsking) {
    // The No that lies ready would keep the interfaces running, so their stop shows that it was
    // not used.
    CScriptedOperator operatorAtDesk({ANSWER_NO});
    Controller().StartInterfaces();
    ASSERT_TRUE(Controller().InterfacesRunning());
    // 0 lets the window close; 1 keeps it open.
    EXPECT_EQ(Controller().CloseRequest(), 0);
    EXPECT_TRUE(operatorAtDesk->m_questions.empty());
    ExpectAllStopped();
}

TEST_F(InterfaceControllerTest, ACloseWithConnectionsAsksAndNoLeavesEverythingRunning) {
    // A holding connection does not end by itself while its client stays, so there is still one
    // connection when the close is requested.
    m_pRecord->m_bHoldingConnections = true;
    CScriptedOperator operatorAtDesk({ANSWER_NO, ANSWER_YES});
    Controller().StartInterfaces();
    ASSERT_TRUE(Controller().InterfacesRunning());
    // The record asks for port 0, so the port really in use has to come from the listener.
    CSilentClient client(Controller().Listener()->GetPort());
    ASSERT_TRUE(client.IsConnected());
    ASSERT_TRUE(WaitForConnection(*Controller().Listener()));

    EXPECT_EQ(Controller().CloseRequest(), 1) << "No keeps the window open";
    ASSERT_EQ(operatorAtDesk->m_questions.size(), 1u);
    EXPECT_EQ(operatorAtDesk->m_questions[0].m_strText,
              "There are Client connections in Process.\rAre you SURE you want to do this?");
    EXPECT_EQ(operatorAtDesk->m_questions[0].m_nDefault, ANSWER_YES);
    EXPECT_TRUE(Controller().InterfacesRunning());
    EXPECT_TRUE(Controller().ReverseWorker().IsRunning());
    EXPECT_TRUE(Controller().ProcessingThread().IsRunning());
    EXPECT_TRUE(m_observer.m_bTimer);
    EXPECT_EQ(Controller().Listener()->GetConnectionCount(), 1);

    // The client is still connected here. Its connection ends because the stop takes the listener
    // off line, which the loop in CHoldingConnection notices.
    EXPECT_EQ(Controller().CloseRequest(), 0) << "Yes closes";
    EXPECT_EQ(operatorAtDesk->m_questions.size(), 2u);
    ExpectAllStopped();
}

TEST_F(InterfaceControllerTest, WhileBusyStartsAndStopsAreRefusedAndACloseWaits) {
    int closeAnswer = -1;
    // Runs while the outer start is under way. The nested start returns 0 and the nested stop
    // returns too, neither adding an event, while the close is answered with 1 and remembered.
    m_pRecord->m_fnDuringDownload = [&] {
        const std::size_t eventsBefore = m_observer.m_events.size();
        EXPECT_EQ(Controller().StartInterfaces(), 0);
        Controller().StopInterfaces();
        EXPECT_EQ(m_observer.m_events.size(), eventsBefore) << "neither ran again: " << m_observer.All();
        closeAnswer = Controller().CloseRequest();
    };
    Controller().StartInterfaces();
    EXPECT_EQ(closeAnswer, 1) << "the window stays while the start waits";
    EXPECT_TRUE(Controller().InterfacesRunning()) << "the start went on";
    ASSERT_GE(m_observer.m_events.size(), 2u);
    // The last event is the end of the wait window, so the one before it is the idle report, which
    // now carries the remembered close.
    EXPECT_EQ(m_observer.m_events[m_observer.m_events.size() - 2], "idle, close") << m_observer.All();
    EXPECT_EQ(m_observer.m_nCloses, 1);

    Controller().StopInterfaces();
    EXPECT_EQ(m_observer.m_nCloses, 1) << "the waiting close is told once";
    ExpectAllStopped();
}

TEST_F(InterfaceControllerTest, TheTitleNeedsAListener) {
    // When StatusTitle returns false it leaves the string as it was. The preset texts check this
    // before the start and again after the stop.
    std::string title = "unchanged";
    EXPECT_FALSE(Controller().StatusTitle(title));
    EXPECT_EQ(title, "unchanged");
    Controller().StartInterfaces();
    ASSERT_TRUE(Controller().InterfacesRunning());
    // Answered requests: the processing thread leaves them alone.
    CRequest queued;
    queued.m_nStatus = REQ_DONE;
    g_RequestQueue.Add(queued);
    g_RequestQueue.Add(queued);
    ASSERT_TRUE(Controller().StatusTitle(title));
    // The 2 counts the requests in the queue, answered ones included. A clock of eight characters
    // follows, such as 12:34:56, with its colons at positions 2 and 5.
    const std::string head = "  Quenfold XML 5.0 (Brackmoore) #Requests-> 2    #Sockets-> 0     ";
    // A wrong length ends the test here, so that the positions up to 7 used below lie inside the
    // clock text.
    ASSERT_EQ(title.size(), head.size() + 8) << title;
    EXPECT_EQ(title.substr(0, head.size()), head);
    const std::string clock = title.substr(head.size());
    EXPECT_TRUE(clock[2] == ':' && clock[5] == ':' && std::isdigit(static_cast<unsigned char>(clock[0])) &&
                std::isdigit(static_cast<unsigned char>(clock[7])))
        << clock;
    g_RequestQueue.RemoveAll();
    Controller().StopInterfaces();
    title = "kept";
    EXPECT_FALSE(Controller().StatusTitle(title));
    EXPECT_EQ(title, "kept");
}
