// The server program: a window with a tray icon on the desktop, or headless with
// "/started_as_service", where SIGTERM and SIGINT close it in order as the window's Exit would.

#include "platform/memory.h"
#include "platform/service_notify.h"
#include "platform/ui/qt_message_pump.h"
#include "platform/unique_fd.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

// The write end of the termination signals' socket pair while the route is in place, else -1; the
// only state the signal handler reads.
volatile std::sig_atomic_t g_signalWriteFd = -1;

void OnTerminate(int) {
    const int fd = g_signalWriteFd;
    if (fd < 0) return;
    const char byte = 1;
    // Nothing can be done about a failed write inside a signal handler.
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
}

// SIGTERM and SIGINT reach the user-interface thread through a socket pair, which then closes the
// window. The route owns both ends; it is made before the application and ends after it (so the
// notifier, a child of the application, is gone before its descriptor closes), and it puts the
// signals' former handlers back before it closes the write end.
class TerminationSignalRoute {
public:
    TerminationSignalRoute() = default;
    TerminationSignalRoute(const TerminationSignalRoute&) = delete;
    TerminationSignalRoute& operator=(const TerminationSignalRoute&) = delete;
    ~TerminationSignalRoute() {
        if (!m_routed) return;
        // Putting back a handler that sigaction gave out cannot fail.
        (void)::sigaction(SIGTERM, &m_formerTerm, nullptr);
        (void)::sigaction(SIGINT, &m_formerInt, nullptr);
        g_signalWriteFd = -1;
    }

    // Needs the application (qApp). Without a socket pair the signals keep their default handling.
    // A service tells its manager when the stop begins.
    void Start(bool runningAsService) {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        m_read.reset(ends[0]);
        m_write.reset(ends[1]);
        auto* notifier = new QSocketNotifier(m_read.get(), QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, [fd = m_read.get(), runningAsService] {
            char byte = 0;
            // The byte only says that a signal came; a failed read changes nothing about the exit.
            [[maybe_unused]] auto n = ::read(fd, &byte, 1);
            if (runningAsService && !platform::NotifyServiceManager(platform::ServiceState::Stopping)) {
                std::fprintf(stderr, "quenfold: the service manager could not be told that the stop began\n");
            }
            if (CMainFrame* frame = theApp.MainFrame()) {
                frame->Exit();
            } else {
                QCoreApplication::quit();
            }
        });
        g_signalWriteFd = m_write.get();
        struct sigaction action {};
        action.sa_handler = OnTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // sigaction fails only for a bad signal number or address, neither of which these are.
        (void)::sigaction(SIGTERM, &action, &m_formerTerm);
        (void)::sigaction(SIGINT, &action, &m_formerInt);
        m_routed = true;
    }

private:
    platform::UniqueFd m_read;
    platform::UniqueFd m_write;
    struct sigaction m_formerTerm {};
    struct sigaction m_formerInt {};
    bool m_routed = false;
};

}  // namespace

int main(int argc, char** argv) {
    // A refused bound leaves the allocator's defaults: the server runs as before, only larger.
    (void)platform::BoundAllocatorArenas();
    const std::string commandLine = JoinArguments(argc, argv);
    // Service mode shows nothing: Qt runs on its offscreen platform.
    const bool runningAsService = ParseCommandLine(commandLine).m_bRunningAsService;
    if (runningAsService) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    TerminationSignalRoute signalRoute;
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    platform::QtMessagePump pump;
    signalRoute.Start(runningAsService);
    int result = 1;
    if (theApp.InitInstance(commandLine)) result = QApplication::exec();
    theApp.ExitInstance();
    return result;
}
