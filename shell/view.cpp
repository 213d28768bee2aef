#include "shell/view.h"

#include "clientserver/client_listener.h"
#include "clientserver/interface_stop.h"
#include "core/app_mode.h"
#include "core/check_configuration.h"
#include "core/log_writer.h"
#include "core/request_queue.h"
#include "core/settings_store.h"
#include "core/text_fields.h"
#include "core/timed_message.h"
#include "core/ui/wait_dlg.h"
#include "deployment/download_thread.h"
#include "deployment/krds_client.h"
#include "platform/message_pump.h"
#include "platform/notice_sink.h"
#include "platform/thread.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"
#include "processor/sspi_provider.h"
#include "resources/resources.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QThread>

#include <ctime>
#include <thread>

namespace {

// Merchant parameters read by the interface start.
constexpr std::uint32_t PARAM_DO_NOT_CONNECT = 7;
constexpr std::uint32_t PARAM_NUMBER_OF_LANES = 10;

QPointer<CVRMView> g_pTrafficView;

// Notices of worker threads reach the view on the user-interface thread; once the view is gone they
// are dropped.
class CViewNoticeSink : public platform::INoticeSink {
public:
    explicit CViewNoticeSink(CVRMView* view) : m_pView(view) {}
    void Post(int kind, const std::string&) override {
        const char* line = kind == platform::WM_AUTH_REQUEST_SENT       ? "Sending Auth Request to Brackmoore."
                           : kind == platform::WM_AUTH_RESPONSE_RECEIVED ? "Auth Response Received from Brackmoore."
                                                                         : nullptr;
        if (!line) return;
        QPointer<CVRMView> view = m_pView;
        if (!view) return;
        QMetaObject::invokeMethod(
            view.data(), [view, line] {
                if (view) view->AddTrafficLine(line);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<CVRMView> m_pView;
};

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string TimeOfDayText() {
    const std::tm now = LocalNow();
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &now);
    return text;
}

std::string TrafficStamp() {
    const std::tm now = LocalNow();
    char text[40];
    // Two-digit years are what the traffic list has always shown.
    std::snprintf(text, sizeof text, "[%02d/%02d/%02d %02d:%02d:%02d] ", now.tm_mon + 1, now.tm_mday,
                  now.tm_year % 100, now.tm_hour, now.tm_min, now.tm_sec);
    return text;
}

// A wait window that shows what the start or stop is doing; silent in service mode.
class CProgressWindow {
public:
    CProgressWindow() {
        if (IsRunningAsService() || !QApplication::instance()) return;
        m_pBox = std::make_unique<CWaitDlg>();
        if (!CreateWaitWindow(*m_pBox)) {
            m_pBox.reset();
            return;
        }
        m_pBox->show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_bCursor = true;
    }
    ~CProgressWindow() {
        if (m_bCursor) QApplication::restoreOverrideCursor();
        if (m_pBox) m_pBox->DestroyWindow();
    }
    void SetText(const std::string& text) {
        if (!m_pBox) return;
        m_pBox->SetMessage(QString::fromStdString(text));
        QApplication::processEvents();
    }

private:
    std::unique_ptr<CWaitDlg> m_pBox;
    bool m_bCursor = false;
};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

CVRMView* TrafficView() { return g_pTrafficView.data(); }

CVRMView::CVRMView(CMainFrame* frame)
    : QTreeWidget(frame),
      m_pFrame(frame),
      m_pReverseWorker(std::make_unique<CReverseWorker>()),
      m_pProcessingThread(std::make_unique<CProcessingThread>()) {
    m_StatusTimer.setInterval(STATUS_TIMER_MS);
    connect(&m_StatusTimer, &QTimer::timeout, this, [this] { UpdateStatusText(); });
    if (m_pFrame) {
        m_pFrame->SetCloseRequestHandler([this] { return OnCloseRequest(); });
    }
}

CVRMView::~CVRMView() {
    platform::ClearNoticeSink();
    // A view that still runs interfaces stops them in order; the controllers stop what is left.
    if (m_pListener) StopInterfaces();
    m_pReverseWorker->Stop();
    if (m_pFrame) {
        m_pFrame->SetCloseRequestHandler(nullptr);
    }
}

void CVRMView::OnInitialUpdate() {
    // One left-aligned column as wide as the view.
    setColumnCount(1);
    setHeaderLabels({"Internet Traffic"});
    setRootIsDecorated(false);
    header()->setStretchLastSection(true);
    g_pTrafficView = this;
    platform::InstallNoticeSink(std::make_shared<CViewNoticeSink>(this));
    QTimer::singleShot(0, this, [this] { StartInterfaces(); });
}

void CVRMView::SetOfflineTitle() {
    if (m_pFrame) m_pFrame->setWindowTitle(resources::kOfflineTitle);
}

void CVRMView::UpdateStatusText() {
    if (!m_pListener || !m_pFrame) return;
    char title[256];
    std::snprintf(title, sizeof title, "  Quenfold XML 5.0 (Brackmoore) #Requests-> %d    #Sockets-> %d     %s%s",
                  g_RequestQueue.GetCount(), m_pListener->GetConnectionCount(), TimeOfDayText().c_str(), "");
    m_pFrame->setWindowTitle(title);
}

void CVRMView::AddTrafficLine(const std::string& text) {
    insertTopLevelItem(0, new QTreeWidgetItem(QStringList{QString::fromStdString(TrafficStamp() + text)}));
    if (topLevelItemCount() <= TRAFFIC_LINES_MAX) return;
    setUpdatesEnabled(false);
    while (topLevelItemCount() > TRAFFIC_LINES_KEPT) delete takeTopLevelItem(TRAFFIC_LINES_KEPT);
    setUpdatesEnabled(true);
}

std::string CVRMView::Line(int index) const {
    const QTreeWidgetItem* item = topLevelItem(index);
    return item ? item->text(0).toStdString() : std::string();
}

int CVRMView::StartInterfaces() {
    if (m_bBusy) return 0;
    m_bBusy = true;
    const bool silent = IsRunningAsService();
    // Posted, as the first step of every start, so the title reads OFFLINE until the timer runs.
    QTimer::singleShot(0, this, [this] { SetOfflineTitle(); });
    CProgressWindow progress;
    SleepMs(50);
    static bool s_bDownloadedAtStart = false;
    if (!s_bDownloadedAtStart) {
        progress.SetText("Retrieving Parameters ...");
        s_bDownloadedAtStart = true;
        DownloadParametersAtStart();
    }

    const auto finish = [this] {
        Idle();
        return 0;
    };
    if (!CheckConfiguration()) return finish();
    g_RequestQueue.RemoveAll();

    progress.SetText("Starting the Server Transaction Reversal Thread ...");
    if (!m_pReverseWorker->Start()) {
        ShowTimedMessage("Failed to Server Transaction Reversal Thread!", true, silent, 0);
        return finish();
    }

    const CParamMap params = g_SettingsStore.GetParams().CopyParams();
    if (params.GetValue(PARAM_DO_NOT_CONNECT) != "Y") progress.SetText("Attempting to Connect to Brackmoore ...");
    while (!m_pProcessingThread->Start()) {
        const int answer = AskTimed(m_pProcessingThread->GetLastErrorText() + "\r\n   Retry?", silent,
                                    silent ? ANSWER_NO : ANSWER_YES, 0);
        if (answer != ANSWER_YES) {
            m_bBusy = false;
            StopInterfaces();
            return finish();
        }
    }

    progress.SetText("Initializing Client TCP/IP Interface....");
    if (!m_pListener) m_pListener = std::make_unique<CClientListener>();
    const bool singleLane = LeadingNumber(params.GetValue(PARAM_NUMBER_OF_LANES)) == 1;
    m_pListener->SetMaxConnections(singleLane ? 1 : CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS);
    const int result = m_pListener->Start(CLIENT_LISTENER_PORT);
    if (result != 0) {
        ShowTimedMessage("Failed to start TCP/IP Server(9100)!", false, silent, 0);
        m_pListener.reset();
        m_bBusy = false;
        StopInterfaces();
        GetLog().Log("Failed to initialize TCP/IP Server (9100) interface return code: %d.", result);
        return finish();
    }
    GetLog().Log("TCP/IP Server (9100) initialized successfully.");
    m_StatusTimer.start();
    GetLog().Log("Interfaces initialized successfully.");
    return finish();
}

void CVRMView::DownloadParametersAtStart() {
    CKrdsClient client(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential());
    platform::Thread worker;
    if (!worker.Create([&client] { DownloadParametersThreadProc(&client); }, true)) return;
    worker.Resume();
    platform::WaitWithMessagePump({&worker.Finished()});
    // An application that quit during the wait still lets the download end before the client goes.
    worker.Join();
    client.Disconnect();
}

void CVRMView::StopInterfaces() {
    if (m_bBusy) return;
    m_bBusy = true;
    m_StatusTimer.stop();
    CProgressWindow progress;
    StopInterfacesInOrder(m_pListener, *m_pReverseWorker, *m_pProcessingThread, [&progress](StopStep step) {
        switch (step) {
            case StopStep::StoppingAccept: progress.SetText("Stopping New Client Connections ..."); break;
            case StopStep::AcceptStopFailed:
                ShowTimedMessage("Error Stopping TCP/IP Accept thread!", true, IsRunningAsService(), 0);
                break;
            case StopStep::StoppingClients: progress.SetText("Shutting down Clients..."); break;
            case StopStep::StoppingReversals:
                progress.SetText("Shutting down the Server Transaction Reversal Thread ...");
                break;
            case StopStep::StoppingProcessor: progress.SetText("Shutting down BRACKMOORE Interface ..."); break;
        }
    });
    GetLog().Log("Interfaces Stopped.");
    Idle();
}

void CVRMView::Idle() {
    m_bBusy = false;
    if (!m_bCloseWhenIdle || !m_pFrame) return;
    m_bCloseWhenIdle = false;
    QPointer<CMainFrame> frame = m_pFrame;
    QTimer::singleShot(0, m_pFrame, [frame] {
        if (frame) frame->Exit();
    });
}

int CVRMView::OnCloseRequest() {
    // While a start or stop waits with a message pump the window stays; it closes once that is over.
    if (m_bBusy) {
        m_bCloseWhenIdle = true;
        return 1;
    }
    if (m_pListener && m_pListener->GetConnectionCount() > 0) {
        const int answer = AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?",
                                    IsRunningAsService(), ANSWER_YES, 0);
        if (answer == ANSWER_NO) return 1;
    }
    StopInterfaces();
    return 0;
}
