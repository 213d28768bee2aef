#pragma once
// What the launcher's questions are answered from: the main window's caption, the traffic lines, the
// setup dialog's snapshot and the log folder. The questions arrive on the pipe's thread; the windows
// live on the user-interface thread, so every read of a window is a call handed to that thread, which
// answers it from its event loop (also while it waits for the pipe's thread to stop). The pipe's thread
// waits for the answer and for the pipe's stop together: a stop ends the wait at once, and the
// question then gets no answer (the pipe closes its connection), whatever the user-interface thread
// is doing.

#include "deployment/krds_client.h"
#include "platform/ui/ui_call_queue.h"
#include "supervisor/velmar_request.h"

#include <QPointer>

#include <functional>

class CPipeServerThread;
class CVRMView;
class QThread;

class CViewVelmarAnswers : public IVelmarAnswers {
public:
    // On the user-interface thread. The snapshot's dialog reaches the deployment service through the
    // link, as the setup command's does; the pipe is the one whose thread asks (its stop event ends
    // every wait for an answer).
    CViewVelmarAnswers(CVRMView* view, SServiceLink link, const CPipeServerThread& pipe);

    std::string MainWindowCaption() override;
    std::vector<std::string> TrafficLines() override;
    std::string SnapshotFolder() override;
    // The setup dialog is built, frozen and rendered on the user-interface thread: the widgets may be
    // touched on that thread only.
    ESnapshotResult SaveSettingsSnapshot(const std::string& path) override;
    std::string LogFolder() override;

private:
    // Runs the call on the user-interface thread and waits for its result, or for the pipe's stop;
    // the fallback when the stop came first, or the view is gone.
    template <typename Result>
    Result OnViewThread(Result fallback, std::function<Result(CVRMView&)> call);

    QPointer<CVRMView> m_pView;
    QThread* m_pViewThread;
    SServiceLink m_ServiceLink;
    const CPipeServerThread& m_Pipe;
    // Declared last: it goes first, and the calls it still holds (which use the members above) go with
    // it without running.
    platform::UiCallQueue m_Calls;
};
