// The server program: a window with a tray icon on the desktop, or headless with
// "/started_as_service", where SIGTERM and SIGINT close it in order as the window's Exit would.

#include "platform/ui/qt_message_pump.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT reach the user-interface thread through a pipe, which then closes the window.
void RouteTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &byte, 1);
        if (CMainFrame* frame = theApp.MainFrame()) {
            frame->Exit();
        } else {
            QCoreApplication::quit();
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string commandLine = JoinArguments(argc, argv);
    // Service mode shows nothing: Qt runs on its offscreen platform.
    if (ParseCommandLine(commandLine).m_bRunningAsService) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    platform::QtMessagePump pump;
    RouteTerminationSignals();
    int result = 1;
    if (theApp.InitInstance(commandLine)) result = QApplication::exec();
    theApp.ExitInstance();
    return result;
}
