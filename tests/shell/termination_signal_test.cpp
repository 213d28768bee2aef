// SIGTERM and SIGINT end the desktop server in order whatever box the start shows: the box takes its
// default answer, the start ends, and the window closes. Real signals, through the route that the
// program installs, on Qt's offscreen platform.

#include "shell/termination_signals.h"

#include "channel/sspi_provider.h"
#include "core/app_mode.h"
#include "core/log_writer.h"
#include "core/timed_message.h"
#include "core/timings.h"
#include "core/ui/qt_operator_messages.h"
#include "core/ui/wait_dlg.h"
#include "processor/host_http.h"
#include "shell/app.h"
#include "shell/main_frame.h"
#include "shell/run_server.h"
#include "shell/view.h"
#include "tests/support/closing_host.h"
#include "tests/shell/loopback_settings.h"
#include "tests/support/current_folder.h"
#include "tests/support/log_text.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/refused_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

namespace {

constexpr int kRescueAfterMs = 10000;

// Watches for a wait box whose message begins with the text. When it is up, the signal is raised
// once; a box of that text that is still up kRescueAfterMs later is answered with a click on its
// right-hand button (OK, or No), so that the test ends and reports it.
class CBoxWatch {
public:
    CBoxWatch(int signal, const QString& text) : m_nSignal(signal), m_strText(text) {
        m_Clock.start();
        m_Timer.setInterval(10);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { Look(); });
        m_Timer.start();
    }
    bool Raised() const { return m_bRaised; }
    bool Rescued() const { return m_bRescued; }

private:
    CWaitDlg* WaitingBox() const {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<CWaitDlg*>(window);
            if (box == nullptr || !box->isVisible() || !box->Item(IDC_WAIT_NO)->isVisible()) continue;
            if (static_cast<QLabel*>(box->Item(IDC_WAIT_MESSAGE))->text().startsWith(m_strText)) return box;
        }
        return nullptr;
    }

    void Look() {
        CWaitDlg* box = WaitingBox();
        if (!m_bRaised) {
            if (box == nullptr) return;
            m_bRaised = true;
            m_Clock.restart();
            ::raise(m_nSignal);
            return;
        }
        if (m_Clock.elapsed() < kRescueAfterMs) return;
        if (box == nullptr) return;
        m_bRescued = true;
        QTest::mouseClick(static_cast<QAbstractButton*>(box->Item(IDC_WAIT_NO)), Qt::LeftButton);
    }

    int m_nSignal;
    QString m_strText;
    QTimer m_Timer;
    QElapsedTimer m_Clock;
    bool m_bRaised = false;
    bool m_bRescued = false;
};

// The system's own interfaces against the processor at the port, with the client listener on any free
// port and no start-up download.
class CHostPieces : public CInterfacePieces {
public:
    explicit CHostPieces(int hostPort) : CInterfacePieces(SProcessorLink{hostPort, {}}, SServiceLink{}) {}
    int ListenerPort() const override { return 0; }
    void DownloadParametersAtStart() override {}
};

class TerminationSignalTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        STimings timings;
        timings.m_nConnectionsQuietMs = 50;
        timings.m_nConnectionsStepMs = 10;
        SetTimings(timings);
    }
    void TearDown() override {
        // A start made later in the program acquires its own credential.
        g_SspiProvider.Release();
        ResumeOperatorWaitsForTesting();
        SetOperatorMessages(nullptr);
        SetMainWindowHook(nullptr);
        SetAppMode(SAppMode{});
        SetTimings(STimings{});
        (void)GetLog().Flush(5000);
    }

    // Runs the desktop window with the pieces in the application's event loop until the window closes
    // (or 30 s pass); true when it closed.
    bool RunWindowUntilClosed(std::unique_ptr<IInterfacePieces> pieces) {
        SetOperatorMessages(std::make_shared<CQtOperatorMessages>());
        auto frame = std::make_unique<CMainFrame>();
        SetMainWindowHook([&frame]() -> QWidget* { return frame.get(); });
        auto* view = new CVRMView(frame.get(), std::move(pieces));
        frame->setCentralWidget(view);
        CTerminationSignalRoute route;
        EXPECT_TRUE(route.Start([&frame] { EndOnTerminationSignal(frame.get(), false); }));
        frame->show();
        view->OnInitialUpdate();
        // The window's close ends the loop (the last window closed); the limit ends it otherwise.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        limit.start(30000);
        QApplication::exec();
        const bool closed = !frame->isVisible();
        EXPECT_FALSE(view->InterfacesRunning());
        frame.reset();
        return closed;
    }
};

const char* SignalName(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGINT"; }

}  // namespace

// A second desktop start shows "Only one instance of ..." before any event loop runs; the signal ends
// the box and the start.
TEST_P(TerminationSignalTest, ARefusedDesktopStartEndsInItsBox) {
    TempFolder locks;
    platform::NamedMutex running;
    std::string problem;
    ASSERT_EQ(TakeInstanceLock(false, locks.Path(), running, problem), EInstanceCheck::Acquired);
    const InTempCurrentFolder folder;
    CVRMBrackmooreIP_Card50App app(locks.Path());
    CTerminationSignalRoute route;
    ASSERT_TRUE(route.Start([&app] { EndOnTerminationSignal(app.MainFrame(), false); }));
    const CBoxWatch watch(GetParam(), "Only one instance of VRM Brackmoore (Gift) TCPIP may be run at a time!");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(app.InitInstance("quenfold"));
    app.ExitInstance();
    testing::internal::GetCapturedStderr();

    EXPECT_TRUE(watch.Raised()) << "the refusal's box never came up";
    EXPECT_FALSE(watch.Rescued()) << SignalName(GetParam()) << " left the box up";
    EXPECT_TRUE(route.Signalled());
}

// Parameters equal to the defaults: the start's "Configuration not Set!" box.
TEST_P(TerminationSignalTest, TheConfigurationBoxOfTheStartEndsAndTheWindowCloses) {
    const InTempCurrentFolder folder;
    ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
    const test_support::RefusedPort host;
    const CBoxWatch watch(GetParam(), "Configuration not Set!");

    EXPECT_TRUE(RunWindowUntilClosed(std::make_unique<CHostPieces>(host.Port())))
        << "the window did not close";

    EXPECT_TRUE(watch.Raised()) << "the configuration box never came up";
    EXPECT_FALSE(watch.Rescued()) << SignalName(GetParam()) << " left the box up";
    EXPECT_NE(test_support::DailyLogText().find("Configuration not Set!"), std::string::npos);
}

// The processor refuses the connection: the retry question, whose default is Yes, ends without
// another try, everything stops and the window closes.
TEST_P(TerminationSignalTest, TheRetryQuestionOfTheStartEndsWithoutAnotherTry) {
    const InTempCurrentFolder folder;
    CMerchantParams params = DefaultParams();
    // Set by the operator (not the defaults), and the start connects to the processor.
    ASSERT_TRUE(params.Entries().Find(9)->SetValue("Y"));
    ASSERT_TRUE(params.Entries().Find(7)->SetValue("N"));
    ASSERT_TRUE(UseParamsInGlobalStore(params));
    ASSERT_TRUE(g_SspiProvider.IsAcquired() || g_SspiProvider.Init());
    g_PrimaryHostName = "127.0.0.1";
    g_BackupHostName = "127.0.0.1";
    // One start tries the primary host, then the backup. A start that tried again without end (its
    // question answered Yes at once) would hang the test: from the first connection beyond the one
    // start the run is let go under the launcher, where a failed connection test only logs, so that
    // the start ends and the count shows the fault.
    constexpr int kConnectionsOfOneStart = 2;
    test_support::CClosingHost host([](int count) {
        if (count == kConnectionsOfOneStart + 1) SetAppMode(SAppMode{false, true, "test-device", {}});
    });
    ASSERT_TRUE(host.IsUp());
    const CBoxWatch watch(GetParam(), "Failed to Connect to Brackmoore!");

    EXPECT_TRUE(RunWindowUntilClosed(std::make_unique<CHostPieces>(host.Port())))
        << "the window did not close";

    EXPECT_TRUE(watch.Raised()) << "the retry question never came up";
    EXPECT_FALSE(watch.Rescued()) << SignalName(GetParam()) << " left the question up";
    EXPECT_EQ(host.Accepted(), kConnectionsOfOneStart) << "the start tried again after the signal";
    const std::string log = test_support::DailyLogText();
    EXPECT_NE(log.find("]Interfaces Stopped."), std::string::npos) << log;
}

// A box after which the start goes on: the current folder has gone, so the log folder cannot be made.
// The signal ends the box; the main window that the start goes on to make closes as soon as the event
// loop runs, and the run ends.
TEST_P(TerminationSignalTest, ABoxAfterWhichTheStartGoesOnEndsTheRunOnceTheWindowIsUp) {
    const InTempCurrentFolder folder;
    const test_support::RefusedPort nobody;
    WriteLoopbackSettings(folder.Folder() / "quenfold.ini", folder.Folder() / "data", nobody.Port());
    const CScopedEnv config("QUENFOLD_CONFIG", folder.Folder() / "quenfold.ini");
    const std::string gone = folder.Folder() / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    TempFolder locks;
    CVRMBrackmooreIP_Card50App app(locks.Path());
    CTerminationSignalRoute route;
    ASSERT_TRUE(route.Start([&app] { EndOnTerminationSignal(app.MainFrame(), false); }));
    const CBoxWatch watch(GetParam(), "Unable to create Log Directory - logging disabled!");
    // Should the window stay, the run is ended all the same, with 1.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    limit.start(30000);

    EXPECT_EQ(RunServer(app, "quenfold", route, false), 0) << "the window stayed after the signal";

    EXPECT_TRUE(watch.Raised()) << "the log folder's box never came up";
    EXPECT_FALSE(watch.Rescued()) << SignalName(GetParam()) << " left the box up";
    EXPECT_EQ(app.MainFrame(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& test) { return std::string(SignalName(test.param)); });
