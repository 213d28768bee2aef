#include "shell/velmar_answers.h"

#include "core/log_writer.h"
#include "deployment/ui/setup_params_dlg.h"
#include "kvlib/kv_file_system.h"
#include "shell/view.h"
#include "supervisor/ui/window_snapshot.h"

#include <QMetaObject>
#include <QThread>

namespace {

// The common documents folder of the utility library.
constexpr unsigned kCommonDocumentsFolder = 2;

// Runs the call on the view's thread and waits for its result; the fallback when the view is gone (a
// call whose view goes while it waits is dropped by Qt, which releases the waiter).
template <typename Result, typename Call>
Result OnViewThread(const QPointer<CVRMView>& view, Result fallback, Call call) {
    Result result = fallback;
    CVRMView* target = view.data();
    if (!target) return result;
    if (QThread::currentThread() == target->thread()) return call(*target);
    QMetaObject::invokeMethod(
        target,
        [view, &call, &fallback]() -> Result {
            if (!view) return fallback;
            return call(*view);
        },
        Qt::BlockingQueuedConnection, &result);
    return result;
}

}  // namespace

CViewVelmarAnswers::CViewVelmarAnswers(CVRMView* view, SServiceLink link)
    : m_pView(view), m_ServiceLink(std::move(link)) {}

std::string CViewVelmarAnswers::MainWindowCaption() {
    return OnViewThread<std::string>(m_pView, {}, [](CVRMView& view) { return view.MainWindowCaption(); });
}

std::vector<std::string> CViewVelmarAnswers::TrafficLines() {
    return OnViewThread<std::vector<std::string>>(m_pView, {}, [](CVRMView& view) {
        std::vector<std::string> lines;
        for (int i = 0; i < view.LineCount(); ++i) lines.push_back(view.Line(i));
        return lines;
    });
}

std::string CViewVelmarAnswers::SnapshotFolder() {
    return static_cast<std::string>(kvFileSystem::GetSpecialFolder(kCommonDocumentsFolder));
}

ESnapshotResult CViewVelmarAnswers::SaveSettingsSnapshot(const std::string& path) {
    // A view that is gone makes no dialog.
    return OnViewThread(m_pView, ESnapshotResult::NoDialog, [this, &path](CVRMView&) {
        // Never shown, with no parent: its own initialisation fills it with the current parameters.
        CSetupParamsDlg dialog(nullptr, m_ServiceLink);
        if (!dialog.OnInitDialog()) return ESnapshotResult::NoDialog;
        if (!FreezeForm(&dialog)) return ESnapshotResult::NotFrozen;
        return SaveWindowAsBitmap(&dialog, path) ? ESnapshotResult::Written : ESnapshotResult::NotWritten;
    });
}

std::string CViewVelmarAnswers::LogFolder() { return GetLog().Folder(); }
