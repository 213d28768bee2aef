/*
 * Exercises the traffic view together with the main window it belongs to: its list of lines, the
 * notices that become lines, the enabled state of the setup command, and the window title. Tests
 * that need no running interfaces build just a frame and a view; the one that starts them uses
 * pieces that need no fixed port and runs inside a temporary folder. Each view is created after
 * its frame and goes before or with it. Timings, current folder, notice sink and parameter store
 * belong to the whole process, so a test sets what it depends on before using the view.
 */
#include "shell/view.h"
#include "shell/main_frame.h"

#include "core/log_writer.h"
#include "core/timings.h"
#include "platform/notice_sink.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>

namespace {

// The system's own interfaces, with the client listener on any free port and no start-up download.
class CLoopbackPieces : public CInterfacePieces {
public:
    int ListenerPort() const override { return 0; }
    void DownloadParametersAtStart() override {}
};

// Runs the test in a folder of its own (the log goes there), with short stop pauses.
class CTestPlace {
public:
    CTestPlace() : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(m_folder.Path());
        // The name is relative, so this has to follow the change of the current folder.
        std::filesystem::create_directory("KORVANE_LOGS");
        STimings timings;
        timings.m_nConnectionsQuietMs = 50;
        timings.m_nConnectionsStepMs = 10;
        SetTimings(timings);
    }
    // The log is flushed while the process is still in the temporary folder. This body runs before
    // the members are destroyed, so the process has also left the folder by the time m_folder
    // goes.
    ~CTestPlace() {
        SetTimings(STimings{});
        GetLog().Flush(5000);
        std::filesystem::current_path(m_previous);
    }
    CTestPlace(const CTestPlace&) = delete;
    CTestPlace& operator=(const CTestPlace&) = delete;

private:
    TempFolder m_folder;
    std::filesystem::path m_previous;
};

}  // namespace

TEST(TrafficView, KeepsAtMostFiftyLinesNewestFirst) {
    CMainFrame frame;
    CVRMView view(&frame);
    for (int i = 1; i <= 50; ++i) view.AddTrafficLine("line " + std::to_string(i));
    EXPECT_EQ(view.LineCount(), 50);
    view.AddTrafficLine("line 51");
    ASSERT_EQ(view.LineCount(), 25) << "the 51st line cuts the list back to the newest 25";
    EXPECT_TRUE(QString::fromStdString(view.Line(0)).endsWith("] line 51"));
    EXPECT_TRUE(QString::fromStdString(view.Line(24)).endsWith("] line 27"));
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\] line 51$")
                    .match(QString::fromStdString(view.Line(0)))
                    .hasMatch())
        << view.Line(0);
}

TEST(TrafficView, WorkerNoticesBecomeTrafficLinesAndAreDroppedOnceTheViewIsGone) {
    // Parameters equal to the defaults keep the interfaces stopped.
    ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
    auto frame = std::make_unique<CMainFrame>();
    auto* view = new CVRMView(frame.get());
    frame->setCentralWidget(view);
    // Starting without a sink means the posts below can succeed only through what OnInitialUpdate
    // sets up.
    platform::ClearNoticeSink();
    view->OnInitialUpdate();
    EXPECT_TRUE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT));
    EXPECT_TRUE(platform::PostNotice(platform::WM_AUTH_RESPONSE_RECEIVED));
    QApplication::processEvents();
    // At least two, not exactly two, leaves room for lines from the start itself; the two notices
    // are the newest and so sit at 0 and 1.
    ASSERT_GE(view->LineCount(), 2);
    EXPECT_TRUE(QString::fromStdString(view->Line(1)).endsWith("Sending Auth Request to Brackmoore."));
    EXPECT_TRUE(QString::fromStdString(view->Line(0)).endsWith("Auth Response Received from Brackmoore."));
    EXPECT_EQ(view->headerItem()->text(0), "Internet Traffic");
    frame.reset();  // the view goes with its window
    EXPECT_FALSE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT)) << "dropped, never a crash";
    // Anything still queued for the destroyed view would be delivered here.
    QApplication::processEvents();
}

TEST(TrafficView, TheSetupCommandIsEnabledWhileTheViewExists) {
    CMainFrame frame;
    EXPECT_FALSE(frame.SetupAction()->isEnabled()) << "no view yet";
    {
        // The inner scope ends the view while the frame lives on, so the action can be read after
        // the view's destructor.
        const CVRMView view(&frame);
        EXPECT_TRUE(frame.SetupAction()->isEnabled());
    }
    EXPECT_FALSE(frame.SetupAction()->isEnabled()) << "the view has gone";
}

TEST(TrafficView, TheOfflineTitle) {
    CMainFrame frame;
    CVRMView view(&frame);
    view.SetOfflineTitle();
    EXPECT_EQ(frame.windowTitle(), "Quenfold (Brackmoore)      OFFLINE       OFFLINE");
    view.UpdateStatusText();  // without a listener the title keeps its text
    EXPECT_EQ(frame.windowTitle(), "Quenfold (Brackmoore)      OFFLINE       OFFLINE");
}

TEST(TrafficView, TheTitleShowsTheCountsWhileRunningAndKeepsItsTextAfterAStop) {
    // Declared first and so destroyed last: the view and the frame are gone before the timings are
    // reset and the folder is left.
    const CTestPlace place;
    CMerchantParams params = DefaultParams();
    ASSERT_TRUE(params.Entries().Find(7)->SetValue("Y"));  // no connection test with the host
    ASSERT_TRUE(UseParamsInGlobalStore(params));
    CMainFrame frame;
    CVRMView view(&frame, std::make_unique<CLoopbackPieces>());
    frame.setWindowTitle("before");

    view.StartInterfaces();
    ASSERT_TRUE(view.InterfacesRunning());
    EXPECT_TRUE(view.StatusTimerRunning());
    QApplication::processEvents();
    EXPECT_EQ(frame.windowTitle(), "Quenfold (Brackmoore)      OFFLINE       OFFLINE") << "until the timer runs";
    const QRegularExpression running(
        "^  Quenfold XML 5\\.0 \\(Brackmoore\\) #Requests-> 0    #Sockets-> 0     \\d\\d:\\d\\d:\\d\\d$");
    EXPECT_TRUE(QTest::qWaitFor([&] { return running.match(frame.windowTitle()).hasMatch(); }, 10000))
        << frame.windowTitle().toStdString();

    view.StopInterfaces();
    EXPECT_FALSE(view.InterfacesRunning());
    EXPECT_FALSE(view.StatusTimerRunning());
    // Taken after the stop, so the comparison covers just the explicit update and the events that
    // follow it.
    const QString last = frame.windowTitle();
    view.UpdateStatusText();
    QApplication::processEvents();
    EXPECT_EQ(frame.windowTitle(), last) << "without a listener the title keeps its text";
}
