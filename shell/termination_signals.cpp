#include "shell/termination_signals.h"

#include "core/timed_message.h"
#include "platform/service_notify.h"
#include "shell/main_frame.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

// The write end of the socket pair while a route is in place, else -1; the only state the signal
// handler reads.
volatile std::sig_atomic_t g_signalWriteFd = -1;

void OnTerminate(int) {
    const int fd = g_signalWriteFd;
    if (fd < 0) return;
    const char byte = 1;
    // Nothing can be done about a failed write inside a signal handler.
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
}

}  // namespace

CTerminationSignalRoute::~CTerminationSignalRoute() {
    if (m_routed) {
        // Putting back a handler that sigaction gave out cannot fail.
        (void)::sigaction(SIGTERM, &m_formerTerm, nullptr);
        (void)::sigaction(SIGINT, &m_formerInt, nullptr);
        g_signalWriteFd = -1;
    }
    // The notifier goes before the descriptor that it watches.
    delete m_pNotifier.data();
}

bool CTerminationSignalRoute::Start(std::function<void()> onSignal) {
    int ends[2] = {-1, -1};
    // Neither end ever blocks: the handler's write, nor the read of a byte that is already gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return false;
    m_read.reset(ends[0]);
    m_write.reset(ends[1]);
    m_pNotifier = new QSocketNotifier(m_read.get(), QSocketNotifier::Read, qApp);
    QObject::connect(m_pNotifier.data(), &QSocketNotifier::activated, [this, onSignal = std::move(onSignal)] {
        char bytes[16];
        // The bytes only say that signals came; a failed read changes nothing about the end.
        [[maybe_unused]] auto n = ::read(m_read.get(), bytes, sizeof bytes);
        m_bSignalled = true;
        if (onSignal) onSignal();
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
    return true;
}

void EndOnTerminationSignal(CMainFrame* frame, bool runningAsService) {
    // First, so that neither a box up now nor one that the close would bring (the question about
    // client connections, the retry question of a start under way) waits for the operator.
    EndOperatorWaits();
    if (runningAsService && !platform::NotifyServiceManager(platform::ServiceState::Stopping)) {
        std::fprintf(stderr, "quenfold: the service manager could not be told that the stop began\n");
    }
    if (frame != nullptr) {
        frame->Exit();
    } else {
        QCoreApplication::quit();
    }
}
