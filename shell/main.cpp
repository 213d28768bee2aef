// The server program: a window with a tray icon on the desktop, or headless with
// "/started_as_service"; SIGTERM and SIGINT close it in order as the window's Exit would.

#include "platform/memory.h"
#include "platform/ui/qt_message_pump.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/run_server.h"
#include "shell/termination_signals.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    // A refused bound leaves the allocator's defaults: the server runs as before, only larger.
    (void)platform::BoundAllocatorArenas();
    const std::string commandLine = JoinArguments(argc, argv);
    // Service mode shows nothing: Qt runs on its offscreen platform.
    const bool runningAsService = ParseCommandLine(commandLine).m_bRunningAsService;
    if (runningAsService) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    CTerminationSignalRoute signalRoute;
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    platform::QtMessagePump pump;
    if (!signalRoute.Start([runningAsService] { EndOnTerminationSignal(theApp.MainFrame(), runningAsService); })) {
        std::fprintf(stderr, "quenfold: SIGTERM and SIGINT end the process at once: no socket pair for them\n");
    }
    return RunServer(theApp, commandLine, signalRoute, runningAsService);
}
