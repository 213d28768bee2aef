#pragma once
// SIGTERM and SIGINT end the server in order, as the window's "E&xit" would: the signal reaches the
// user-interface thread through a socket pair, every box up at that moment takes its default answer
// (no box may hold the end up, neither during the start nor after it), and the main window closes,
// which stops the interfaces first. Before there is a main window the start-up's own box ends and the
// start goes on to its end.

#include "platform/unique_fd.h"

#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <functional>

class CMainFrame;

// The route owns both ends of the socket pair; its notifier on the read end is a child of the
// application. It puts the signals' former handlers back, and ends the notifier when the application
// has not ended it yet, before it closes the ends. One route at a time.
class CTerminationSignalRoute {
public:
    CTerminationSignalRoute() = default;
    CTerminationSignalRoute(const CTerminationSignalRoute&) = delete;
    CTerminationSignalRoute& operator=(const CTerminationSignalRoute&) = delete;
    ~CTerminationSignalRoute();

    // Needs the application (qApp). onSignal runs on the user-interface thread for each signal that
    // came. Without a socket pair the signals keep their default handling (they end the process at
    // once) and false is returned.
    [[nodiscard]] bool Start(std::function<void()> onSignal);
    // A signal came since Start (its onSignal has run).
    bool Signalled() const { return m_bSignalled; }

private:
    QPointer<QSocketNotifier> m_pNotifier;
    platform::UniqueFd m_read;
    platform::UniqueFd m_write;
    struct sigaction m_formerTerm {};
    struct sigaction m_formerInt {};
    bool m_routed = false;
    bool m_bSignalled = false;  // user-interface thread only
};

// What a termination signal does: every box answers with its default and no other comes up; a service
// tells its manager that the stop began; then the main window (when there is one) closes through its
// Exit, else the application's event loop is asked to end.
void EndOnTerminationSignal(CMainFrame* frame, bool runningAsService);
