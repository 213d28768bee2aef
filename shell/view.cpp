/*
 * Connects the traffic list to the interface controller: the controller runs the starts and stops
 * and reports back, and the view turns the reports into wait windows, titles and the status timer.
 * OnInitialUpdate registers the view, installs the notice sink and posts the start, so that it
 * runs from the event loop. Worker notices and the pipe's questions arrive on other threads: the
 * former are posted to the view's call queue, the latter go through the answers object. A close is
 * put to the controller first and goes ahead only on its zero.
 */
#include "shell/view.h"

#include "core/app_mode.h"
#include "core/log_writer.h"
#include "core/ui/wait_dlg.h"
#include "deployment/ui/setup_params_dlg.h"
#include "platform/notice_sink.h"
#include "resources/resources.h"
#include "shell/main_frame.h"
#include "shell/velmar_answers.h"
#include "supervisor/pipe_server_thread.h"

#include <QApplication>
#include <QHeaderView>
#include <QPointer>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// Turns null by itself when the view is destroyed, so no destructor has to reset it.
QPointer<CVRMView> g_pTrafficView;

// Notices of worker threads reach the view on the user-interface thread through the view's call
// queue; once the view is gone they are dropped.
class CViewNoticeSink : public platform::INoticeSink {
public:
    CViewNoticeSink(CVRMView* view, std::shared_ptr<platform::UiCallTarget> calls)
        : m_pView(view), m_pCalls(std::move(calls)) {}
    void Post(int kind, const std::string&) override {
        // Both texts are literals, so the bare pointer stays valid in the posted call however late
        // it runs; other kinds are dropped.
        const char* line = kind == platform::WM_AUTH_REQUEST_SENT        ? "Sending Auth Request to Brackmoore."
                           : kind == platform::WM_AUTH_RESPONSE_RECEIVED ? "Auth Response Received from Brackmoore."
                                                                         : nullptr;
        if (!line) return;
        // The queue is the view's own: its calls run only while the view lives.
        CVRMView* view = m_pView;
        (void)m_pCalls->Post([view, line] { view->AddTrafficLine(line); });
    }

private:
    CVRMView* m_pView;
    // Shared, so that a worker posting late still finds a valid target after the view and its
    // queue are gone.
    std::shared_ptr<platform::UiCallTarget> m_pCalls;
};

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string TrafficStamp() {
    const std::tm now = LocalNow();
    // The stamp takes 20 characters and its terminator, such as "[03/09/24 14:05:07] ": tm_mon
    // counts from 0, and tm_year from 1900, so 124 % 100 gives 24.
    char text[40];
    // Two-digit years are what the traffic list has always shown.
    std::snprintf(text, sizeof text, "[%02d/%02d/%02d %02d:%02d:%02d] ", now.tm_mon + 1, now.tm_mday, now.tm_year % 100,
                  now.tm_hour, now.tm_min, now.tm_sec);
    return text;
}

}  // namespace

CVRMView* TrafficView() { return g_pTrafficView.data(); }

// The controller receives a view still under construction; as the last member declared, it is
// built when the others already exist.
CVRMView::CVRMView(CMainFrame* frame, std::unique_ptr<IInterfacePieces> pieces)
    : QTreeWidget(frame),
      m_pFrame(frame),
      m_pController(
          std::make_unique<CInterfaceController>(static_cast<IInterfaceObserver&>(*this), std::move(pieces))) {
    m_StatusTimer.setInterval(STATUS_TIMER_MS);
    connect(&m_StatusTimer, &QTimer::timeout, this, [this] { UpdateStatusText(); });
    if (m_pFrame) {
        m_pFrame->SetCloseRequestHandler([this] { return OnCloseRequest(); });
        m_pFrame->SetSetupHandler([this] { OnSetup(); });
    }
}

CVRMView::~CVRMView() {
    // The pipe's handler reads this view: its thread ends first.
    StopPipeServer();
    platform::ClearNoticeSink();
    // A view that still runs interfaces stops them in order while it can still show the steps.
    m_pController.reset();
    // Both handlers capture this view; left in the frame, they would call into a destroyed object.
    if (m_pFrame) {
        m_pFrame->SetCloseRequestHandler(nullptr);
        m_pFrame->SetSetupHandler(nullptr);
    }
}

void CVRMView::ShowTrafficColumn() {
    setColumnCount(1);
    setHeaderLabels({"Internet Traffic"});
    setRootIsDecorated(false);
    header()->setStretchLastSection(true);
}

void CVRMView::OnInitialUpdate() {
    ShowTrafficColumn();
    g_pTrafficView = this;
    platform::InstallNoticeSink(std::make_shared<CViewNoticeSink>(this, m_NoticeCalls.Target()));
    // With the view as context, the posted start is dropped if the view goes before the loop
    // reaches it.
    QTimer::singleShot(0, this, [this] { StartInterfaces(); });
}

void CVRMView::SetOfflineTitle() {
    if (m_pFrame) m_pFrame->setWindowTitle(resources::kOfflineTitle);
}

void CVRMView::UpdateStatusText() {
    if (!m_pFrame) return;
    std::string title;
    if (m_pController->StatusTitle(title)) m_pFrame->setWindowTitle(QString::fromStdString(title));
}

void CVRMView::AddTrafficLine(const std::string& text) {
    insertTopLevelItem(0, new QTreeWidgetItem(QStringList{QString::fromStdString(TrafficStamp() + text)}));
    // The 51st line triggers the trim, which removes the 26 oldest at once; the next trim is then
    // 26 lines away.
    if (topLevelItemCount() <= TRAFFIC_LINES_MAX) return;
    // Holds back repainting while the lines go one by one.
    setUpdatesEnabled(false);
    while (topLevelItemCount() > TRAFFIC_LINES_KEPT) delete takeTopLevelItem(TRAFFIC_LINES_KEPT);
    setUpdatesEnabled(true);
}

std::string CVRMView::Line(int index) const {
    const QTreeWidgetItem* item = topLevelItem(index);
    return item ? item->text(0).toStdString() : std::string();
}

int CVRMView::StartInterfaces() {
    // A restart after the setup dialog passes here too; a pipe that already runs is left alone.
    if (IsStartedByVelmar()) StartPipeServer();
    return m_pController->StartInterfaces();
}

void CVRMView::StartPipeServer() {
    // After a failed start the flag is still false, so the next start of the interfaces tries
    // again with new objects.
    if (m_bPipeServerRunning) return;
    m_pPipeServer = std::make_unique<CPipeServerThread>();
    m_pVelmarAnswers =
        std::make_unique<CViewVelmarAnswers>(this, m_pController->Pieces().ServiceLink(), *m_pPipeServer);
    // The socket stays the server's user's own whatever this asks (see the pipe server).
    m_pPipeServer->SetOpenToEveryone(true);
    // User data and callback must be in place before Start, since a question can arrive as soon as
    // the thread runs.
    m_pPipeServer->SetUserData(this);
    m_pPipeServer->SetCallback(&CVRMView::OnVelmarRequest);
    m_bPipeServerRunning = m_pPipeServer->Start(SupervisorPipeName(static_cast<std::uint32_t>(::getpid())));
    if (!m_bPipeServerRunning) {
        // Saved first, because the logging calls may change errno.
        const int error = errno;
        GetLog().Log("Failed to initialize Pipe Server. Interface return code: %d.", error);
    }
}

// The objects are kept after the stop, so after an ordinary close the destructor calls Stop() a
// second time.
void CVRMView::StopPipeServer() {
    if (!m_pPipeServer) return;
    [[maybe_unused]] const bool stopped = m_pPipeServer->Stop();
    m_bPipeServerRunning = false;
}

void CVRMView::OnVelmarRequest(void* userData, const char* request, char* reply, std::size_t replySize) {
    auto* view = static_cast<CVRMView*>(userData);
    if (!view || !view->m_pVelmarAnswers) return;
    AnswerVelmarRequest(*view->m_pVelmarAnswers, request, reply, replySize);
}

std::string CVRMView::MainWindowCaption() const {
    return m_pFrame ? m_pFrame->windowTitle().toStdString() : std::string();
}

void CVRMView::DownloadParametersAtStart() { m_pController->DownloadParametersAtStart(); }

void CVRMView::StopInterfaces() { m_pController->StopInterfaces(); }

int CVRMView::OnCloseRequest() {
    // Asked before anything is torn down: a refused close leaves the pipe and the setup dialog as
    // they were.
    const int result = m_pController->CloseRequest();
    if (result != 0) return result;
    // Set before the dialog is cancelled, because OnSetup reads it when DoModal returns and must
    // not restart the interfaces.
    m_bClosed = true;
    StopPipeServer();
    // A signal's close can come while the setup dialog runs; the window goes, and the dialog with it.
    if (m_pSetupDialog) m_pSetupDialog->OnCancel();
    return result;
}

void CVRMView::OnSetup() {
    if (m_pController->IsBusy() || m_pSetupDialog || m_bClosed) return;
    CSetupParamsDlg dialog(nullptr, m_pController->Pieces().ServiceLink());
    m_pSetupDialog = &dialog;
    const bool ok = dialog.DoModal() == QDialog::Accepted;
    m_pSetupDialog = nullptr;
    // DoModal runs its own event loop, so the window may have closed meanwhile. A cancelled dialog
    // still leads to a restart if it had reloaded the parameters.
    if (m_bClosed || (!ok && !dialog.m_bParamsReloaded.IsSet())) return;
    StopInterfaces();
    StartInterfaces();
}

void CVRMView::OnProgressBegin() {
    CProgressWindow window;
    if (!IsRunningAsService() && QApplication::instance()) {
        window.m_pBox = std::make_unique<CWaitDlg>();
        if (CreateWaitWindow(*window.m_pBox)) {
            window.m_pBox->show();
            QApplication::setOverrideCursor(Qt::WaitCursor);
            window.m_bCursor = true;
        } else {
            window.m_pBox.reset();
        }
    }
    // Pushed even without a box, so that each end report removes the entry of its own begin.
    m_Progress.push_back(std::move(window));
}

void CVRMView::OnProgressText(const std::string& text) {
    if (m_Progress.empty() || !m_Progress.back().m_pBox) return;
    m_Progress.back().m_pBox->SetMessage(QString::fromStdString(text));
    // Lets the new text be painted while the start or stop holds this thread. Other events run
    // here too, which is why OnSetup checks IsBusy().
    QApplication::processEvents();
}

void CVRMView::OnProgressEnd() {
    if (m_Progress.empty()) return;
    CProgressWindow& window = m_Progress.back();
    // Override cursors stack in Qt, so only an entry that set one may restore one.
    if (window.m_bCursor) QApplication::restoreOverrideCursor();
    if (window.m_pBox) window.m_pBox->DestroyWindow();
    m_Progress.pop_back();
}

void CVRMView::OnOfflineTitle() {
    // Posted, so the title reads OFFLINE once the start is over, until the timer runs.
    QTimer::singleShot(0, this, [this] { SetOfflineTitle(); });
}

void CVRMView::OnStatusTimer(bool run) {
    if (run) {
        m_StatusTimer.start();
    } else {
        m_StatusTimer.stop();
    }
}

void CVRMView::OnIdle(bool closeWaiting) {
    if (!closeWaiting || !m_pFrame) return;
    QPointer<CMainFrame> frame = m_pFrame;
    // Posted, so that the controller's function that reports idle returns before the window starts
    // to close.
    QTimer::singleShot(0, m_pFrame, [frame] {
        if (frame) frame->Exit();
    });
}
