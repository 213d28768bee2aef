#include "shell/velmar_answers.h"

#include "core/log_writer.h"
#include "deployment/ui/setup_params_dlg.h"
#include "kvlib/kv_file_system.h"
#include "platform/event.h"
#include "shell/view.h"
#include "supervisor/pipe_server_thread.h"
#include "supervisor/ui/window_snapshot.h"

#include <QThread>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// The common documents folder of the utility library.
constexpr unsigned kCommonDocumentsFolder = 2;

// One question's answer on its way from the user-interface thread to the pipe's thread.
template <typename Result>
struct SPendingAnswer {
    std::mutex lock;
    std::optional<Result> result;  // guarded by lock
    bool abandoned = false;        // guarded by lock: the pipe's thread stopped waiting
    // Set once the call has run, or was dropped without running.
    platform::Event done{platform::Event::ResetMode::Manual};
};

}  // namespace

CViewVelmarAnswers::CViewVelmarAnswers(CVRMView* view, SServiceLink link, const CPipeServerThread& pipe)
    : m_pView(view), m_pViewThread(QThread::currentThread()), m_ServiceLink(std::move(link)), m_Pipe(pipe) {}

template <typename Result>
Result CViewVelmarAnswers::OnViewThread(Result fallback, std::function<Result(CVRMView&)> call) {
    if (QThread::currentThread() == m_pViewThread) return m_pView ? call(*m_pView) : fallback;
    auto pending = std::make_shared<SPendingAnswer<Result>>();
    // Whichever way the call ends (run, or dropped with the queue), the waiter wakes.
    std::shared_ptr<void> wakeAtEnd(nullptr, [pending](void*) { pending->done.Set(); });
    // The call runs on the user-interface thread while this object lives (the calls go with m_Calls),
    // so it may read the view's pointer there.
    const bool posted = m_Calls.Target()->Post([this, call = std::move(call), pending, wakeAtEnd, fallback] {
        {
            std::lock_guard hold(pending->lock);
            if (pending->abandoned) return;
        }
        Result result = m_pView ? call(*m_pView) : fallback;
        {
            std::lock_guard hold(pending->lock);
            pending->result = std::move(result);
        }
        pending->done.Set();
    });
    wakeAtEnd.reset();
    if (!posted) return fallback;
    std::vector<platform::Event*> events{&pending->done};
    if (platform::Event* stop = m_Pipe.StopEvent()) events.push_back(stop);
    // Without a time limit: the call wakes it when it ends, the stop when the pipe stops. A failed wait
    // gives the fallback too.
    [[maybe_unused]] const int woken = platform::WaitAny(events, platform::WAIT_INFINITE);
    std::lock_guard hold(pending->lock);
    if (pending->result) return std::move(*pending->result);
    pending->abandoned = true;
    return fallback;
}

std::string CViewVelmarAnswers::MainWindowCaption() {
    return OnViewThread<std::string>({}, [](CVRMView& view) { return view.MainWindowCaption(); });
}

std::vector<std::string> CViewVelmarAnswers::TrafficLines() {
    return OnViewThread<std::vector<std::string>>({}, [](CVRMView& view) {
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
    return OnViewThread<ESnapshotResult>(ESnapshotResult::NoDialog, [this, path](CVRMView&) {
        // Never shown, with no parent: its own initialisation fills it with the current parameters.
        CSetupParamsDlg dialog(nullptr, m_ServiceLink);
        if (!dialog.OnInitDialog()) return ESnapshotResult::NoDialog;
        if (!FreezeForm(&dialog)) return ESnapshotResult::NotFrozen;
        return SaveWindowAsBitmap(&dialog, path) ? ESnapshotResult::Written : ESnapshotResult::NotWritten;
    });
}

std::string CViewVelmarAnswers::LogFolder() { return GetLog().Folder(); }
