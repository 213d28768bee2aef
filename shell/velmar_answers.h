#pragma once
// What the launcher's questions are answered from: the main window's caption, the traffic lines, the
// setup dialog's snapshot and the log folder. The questions arrive on the pipe's thread; the windows
// live on the user-interface thread, so every read of a window is a blocking call into that thread,
// which answers it from its event loop (also while it waits for the pipe's thread to stop).

#include "deployment/krds_client.h"
#include "supervisor/velmar_request.h"

#include <QPointer>

class CVRMView;

class CViewVelmarAnswers : public IVelmarAnswers {
public:
    // The snapshot's dialog reaches the deployment service through the link, as the setup command's does.
    CViewVelmarAnswers(CVRMView* view, SServiceLink link);

    std::string MainWindowCaption() override;
    std::vector<std::string> TrafficLines() override;
    std::string SnapshotFolder() override;
    // The setup dialog is built, frozen and rendered on the user-interface thread: the widgets may be
    // touched on that thread only.
    ESnapshotResult SaveSettingsSnapshot(const std::string& path) override;
    std::string LogFolder() override;

private:
    QPointer<CVRMView> m_pView;
    SServiceLink m_ServiceLink;
};
