// The traffic view in supervised mode: its pipe answers the launcher from the windows, and a close
// while a launcher waits for an answer ends at once.

#include "shell/main_frame.h"
#include "shell/velmar_answers.h"
#include "shell/view.h"

#include "core/app_mode.h"
#include "core/log_writer.h"
#include "core/timings.h"
#include "platform/event.h"
#include "platform/local_socket.h"
#include "platform/ui/qt_message_pump.h"
#include "supervisor/pipe_server.h"
#include "supervisor/pipe_server_thread.h"
#include "tests/deployment_ui/dialog_support.h"
#include "tests/support/current_folder.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace {

// view_test.cpp has a class of the same name; the unnamed namespace in each file keeps the two
// definitions apart if both are linked into one program.
class CLoopbackPieces : public CInterfacePieces {
public:
    int ListenerPort() const override { return 0; }
    void DownloadParametersAtStart() override {}
};

// One question on a connection of its own: the answer, or nothing when the connection closed first.
std::optional<std::string> Ask(const std::string& path, const std::string& question) {
    const platform::UniqueFd fd = platform::ConnectLocal(path);
    if (!fd) return std::nullopt;
    // The terminating zero is appended as a string of its own because a zero inside a literal
    // would end the text there. "APP NAME" gives 7 + 1 + 8 + 1 = 17 bytes.
    const std::string request = "COMMAND\x1e" + question + std::string(1, '\0');
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. A short send counts as no answer.
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    char reply[PIPE_BUFFER_SIZE + 1];
    const ssize_t got = ::recv(fd.get(), reply, sizeof reply, 0);
    // The test for zero or less comes first, since reply[got - 1] would otherwise index before the
    // buffer. A reply whose last received byte is not zero counts as none, so a partial one cannot
    // pass as an answer.
    if (got <= 0 || reply[got - 1] != '\0') return std::nullopt;
    return std::string(reply, static_cast<std::size_t>(got - 1));
}

// The question as a launcher started with the server asks it: the pipe's thread makes its socket
// after the start, so the connect is tried again for a while.
std::optional<std::string> AskSoon(const std::string& path, const std::string& question) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!platform::ConnectLocal(path)) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Ask(path, question);
}

// The question asked on another thread while this one keeps the windows answering.
std::optional<std::string> AskWhileAnswering(const std::string& path, const std::string& question) {
    // The lambda holds references to the arguments; they stay valid because get() below does not
    // return before Ask has finished, even when the wait has failed.
    auto answer = std::async(std::launch::async, [&] { return Ask(path, question); });
    // The zero timeout polls without blocking, so qWaitFor can process this thread's events
    // between polls.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 20000))
        << question;
    return answer.get();
}

class SupervisedViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        STimings timings;
        timings.m_nConnectionsQuietMs = 50;
        timings.m_nConnectionsStepMs = 10;
        SetTimings(timings);
        SAppMode mode;
        mode.m_bStartedByVelmar = true;
        mode.m_strDeviceId = "DEV-1";
        SetAppMode(mode);
        // The server runs in this process, so its pipe name carries this process's id; the folder
        // is the one that XDG_RUNTIME_DIR names below.
        m_strPipePath = SupervisorPipePath(m_runtime.Path(), SupervisorPipeName(static_cast<std::uint32_t>(::getpid())));
    }
    void TearDown() override {
        SetAppMode(SAppMode{});
        SetTimings(STimings{});
        (void)GetLog().Flush(5000);
    }

    InTempCurrentFolder m_folder;
    // The folders are declared before the variables that name them, so on destruction the
    // variables are restored first and do not point at a folder that has gone.
    TempFolder m_runtime;  // private (0700), as a runtime folder is
    TempFolder m_state;
    CScopedEnv m_runtimeVariable{"XDG_RUNTIME_DIR", m_runtime.Path()};
    // The fixture only names the "state" subfolder and does not create it.
    CScopedEnv m_stateVariable{"XDG_STATE_HOME", m_state / "state"};
    const dialog_test::CStoredSet m_stored{dialog_test::ParamsWith({{7, "Y"}})};
    std::string m_strPipePath;
};

}  // namespace

TEST_F(SupervisedViewTest, AnswersFromTheWindowsAndStopsWithTheClose) {
    CMainFrame frame;
    auto* view = new CVRMView(&frame, std::make_unique<CLoopbackPieces>());
    frame.setCentralWidget(view);
    EXPECT_FALSE(view->PipeServerRunning());
    view->StartInterfaces();
    ASSERT_TRUE(view->PipeServerRunning());
    frame.setWindowTitle("the caption now");
    view->AddTrafficLine("older");
    view->AddTrafficLine("newer");

    EXPECT_EQ(AskWhileAnswering(m_strPipePath, "APP NAME"), "Quenfold 5.00 for Brackmoore");
    EXPECT_EQ(AskWhileAnswering(m_strPipePath, "APP CAPTION"), "the caption now");
    const std::optional<std::string> lines = AskWhileAnswering(m_strPipePath, "APP VIEW");
    ASSERT_TRUE(lines);
    // Newest first, separated by 0x1F. Comparing the whole reply also shows that the start put no
    // lines of its own in the list.
    EXPECT_EQ(*lines, view->Line(0) + "\x1f" + view->Line(1));
    EXPECT_EQ(AskWhileAnswering(m_strPipePath, "APP LOG LOCATION"), m_folder.LogFolder());

    // Over the socket too, a caption is cut to 4095 characters and the lines are whole.
    frame.setWindowTitle(QString(5000, 'C'));
    EXPECT_EQ(AskWhileAnswering(m_strPipePath, "APP CAPTION"), std::string(4095, 'C'));
    // The two lines above plus 48 of these fill the list to 50, the 49th cuts it to 25 and the
    // last makes 26. With a 20-character time stamp each is 220 long: 26 * 220 + 25 separators =
    // 5745 characters. Changing letters make a wrong or misplaced line show up.
    for (int i = 0; i < 50; ++i) view->AddTrafficLine(std::string(200, static_cast<char>('a' + i % 26)));
    const std::optional<std::string> full = AskWhileAnswering(m_strPipePath, "APP VIEW");
    ASSERT_TRUE(full);
    std::string expected;
    int sent = 0;
    for (; sent < view->LineCount(); ++sent) {
        const std::string next = (expected.empty() ? "" : "\x1f") + view->Line(sent);
        // A line counts together with its separator, and the total must stay below the buffer
        // size, which leaves a byte for the terminating zero. The first line that does not fit
        // ends the reply, with no part of it sent.
        if (expected.size() + next.size() >= PIPE_BUFFER_SIZE) break;
        expected += next;
    }
    EXPECT_EQ(*full, expected);
    // Guards the test itself: if all lines fitted, the comparison above would say nothing about
    // the limit.
    EXPECT_LT(sent, view->LineCount()) << "more lines than fit";

    // A restart of the interfaces leaves the pipe alone.
    view->StopInterfaces();
    view->StartInterfaces();
    EXPECT_EQ(AskWhileAnswering(m_strPipePath, "APP NAME"), "Quenfold 5.00 for Brackmoore");

    EXPECT_EQ(view->OnCloseRequest(), 0);
    EXPECT_FALSE(view->PipeServerRunning());
    EXPECT_FALSE(platform::ConnectLocal(m_strPipePath)) << "no launcher connects after the close";
}

TEST_F(SupervisedViewTest, TheSettingsSnapshotIsABitmapFileOfTheSetupDialog) {
    CMainFrame frame;
    auto* view = new CVRMView(&frame, std::make_unique<CLoopbackPieces>());
    frame.setCentralWidget(view);
    view->StartInterfaces();
    ASSERT_TRUE(view->PipeServerRunning());

    const std::optional<std::string> first = AskWhileAnswering(m_strPipePath, "APP SETTINGS FORM");
    const std::optional<std::string> second = AskWhileAnswering(m_strPipePath, "APP SETTINGS FORM");
    ASSERT_TRUE(first && second);
    // Each request gets a file of its own, so a second one does not overwrite a picture that is
    // still being read.
    EXPECT_NE(*first, *second);
    for (const std::string& path : {*first, *second}) {
        // rfind with position 0 looks only at the start of the path, so this is a prefix test.
        EXPECT_EQ(path.rfind(m_state / "state" + "/", 0), 0u) << path;
        const QImage picture(QString::fromStdString(path), "BMP");
        EXPECT_FALSE(picture.isNull()) << path;
        EXPECT_GT(picture.width(), 100);
        EXPECT_GT(picture.height(), 50);
    }
    EXPECT_EQ(view->OnCloseRequest(), 0);
}

TEST_F(SupervisedViewTest, ACloseWhileALauncherWaitsForTheWindowsDoesNotHang) {
    CMainFrame frame;
    auto* view = new CVRMView(&frame, std::make_unique<CLoopbackPieces>());
    frame.setCentralWidget(view);
    view->StartInterfaces();
    ASSERT_TRUE(view->PipeServerRunning());
    frame.setWindowTitle("closing");

    // The question needs this thread, which does not answer until the close waits for the pipe.
    auto answer = std::async(std::launch::async, [&] { return Ask(m_strPipePath, "APP CAPTION"); });
    // Gives the question time to reach the server while this thread handles no events. If it comes
    // later still, the test passes through the branch without a caption.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(view->OnCloseRequest(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(view->PipeServerRunning());
    // The future is checked before get(), which would otherwise wait without limit for a
    // connection that was neither answered nor closed.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The question was answered during the close, or its connection closed by the stop.
    const std::optional<std::string> caption = answer.get();
    // Either outcome is accepted, since which one happens depends on timing; only a wrong text
    // fails.
    if (caption) {
        EXPECT_EQ(*caption, "closing");
    }
}

// A program that stops the pipe while a launcher waits for the caption, which only the user-interface
// thread can give: the stop returns within a second of the handler's last step, whether the
// application's exit was asked for just before (the message pump then gives up its wait at once) or
// not (the pump runs the call), and the question cut by the stop gets no answer: its connection
// closes.
namespace {

class SupervisedViewStopTest : public SupervisedViewTest, public ::testing::WithParamInterface<bool> {};

// The pipe's handler of this test: the launcher's question reaches the windows only once the stop has
// begun and the user-interface thread has had the time to get into its wait for the pipe's thread
// (with the exit asked for, the pump has given up that wait by then).
struct SLateAnswers {
    CViewVelmarAnswers* pAnswers;
    CPipeServerThread* pPipe;
};

void AnswerOnceTheStopBegan(void* late, const char* request, char* reply, std::size_t replySize) {
    const SLateAnswers& answers = *static_cast<SLateAnswers*>(late);
    if (!answers.pPipe->StopEvent()->Wait(10000)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    AnswerVelmarRequest(*answers.pAnswers, request, reply, replySize);
}

}  // namespace

TEST_P(SupervisedViewStopTest, AStopWhileALauncherWaitsForTheCaptionEndsWithinASecond) {
    const bool exitAsked = GetParam();
    // As in the program: the user-interface thread waits with the message pump.
    platform::QtMessagePump pump;
    CMainFrame frame;
    auto* view = new CVRMView(&frame, std::make_unique<CLoopbackPieces>());
    frame.setCentralWidget(view);
    frame.setWindowTitle("stopping");
    CPipeServerThread pipe;
    CViewVelmarAnswers answers(view, SServiceLink{}, pipe);
    pipe.SetRuntimeFolder(m_runtime.Path());
    SLateAnswers late{&answers, &pipe};
    pipe.SetUserData(&late);
    pipe.SetCallback(&AnswerOnceTheStopBegan);
    ASSERT_TRUE(pipe.Start(SupervisorPipeName(static_cast<std::uint32_t>(::getpid()))));

    // A stop that hangs ends the test program with a message instead of hanging it.
    platform::Event stopEnded(platform::Event::ResetMode::Manual);
    std::thread watchdog([&] {
        if (stopEnded.Wait(10000)) return;
        std::fprintf(stderr, "the pipe's stop did not end within 10 s (exit asked: %d)\n", exitAsked ? 1 : 0);
        std::_Exit(1);
    });
    std::future<std::optional<std::string>> answer;
    bool stopResult = false;
    std::chrono::steady_clock::duration took{};
    QTimer::singleShot(0, [&] {
        // The launcher's question is in the handler before the stop.
        answer = std::async(std::launch::async, [&] { return AskSoon(m_strPipePath, "APP CAPTION"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (exitAsked) QCoreApplication::quit();
        const auto started = std::chrono::steady_clock::now();
        stopResult = pipe.Stop();
        took = std::chrono::steady_clock::now() - started;
        stopEnded.Set();
        if (!exitAsked) QCoreApplication::quit();
    });
    QCoreApplication::exec();
    watchdog.join();

    EXPECT_TRUE(stopResult);
    // The handler's own pause at the stop's start is not the stop's doing.
    EXPECT_LT(took, std::chrono::milliseconds(200) + std::chrono::seconds(1));
    ASSERT_TRUE(answer.valid());
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt) << "the stop cut the question";
}

INSTANTIATE_TEST_SUITE_P(Exit, SupervisedViewStopTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "ExitAsked" : "ExitNotAsked";
                         });
