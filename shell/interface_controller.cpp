#include "shell/interface_controller.h"

#include "channel/sspi_provider.h"
#include "clientserver/client_listener.h"
#include "clientserver/interface_stop.h"
#include "core/app_mode.h"
#include "core/check_configuration.h"
#include "core/log_writer.h"
#include "core/request_queue.h"
#include "core/settings_store.h"
#include "core/text_fields.h"
#include "core/timed_message.h"
#include "deployment/download_thread.h"
#include "deployment/krds_client.h"
#include "deployment/run_worker_thread.h"
#include "platform/service_notify.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <new>
#include <thread>
#include <utility>

namespace {

// Merchant parameters read by the interface start.
constexpr std::uint32_t PARAM_DO_NOT_CONNECT = 7;
constexpr std::uint32_t PARAM_NUMBER_OF_LANES = 10;

// The pause after the wait window comes up, so that it is drawn before the start blocks.
constexpr int kWaitWindowSettleMs = 50;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The text is 8 characters and a terminator, inside the 16 bytes; localtime_r fills a local struct
// instead of the C library's shared one.
std::string TimeOfDayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The wait window of one start or stop, for as long as the scope lasts.
class CProgressScope {
public:
    // Tying the end notice to the destructor takes the wait window down on each early return of
    // StartInterfaces.
    explicit CProgressScope(IInterfaceObserver& observer) : m_Observer(observer) { m_Observer.OnProgressBegin(); }
    ~CProgressScope() { m_Observer.OnProgressEnd(); }
    CProgressScope(const CProgressScope&) = delete;
    CProgressScope& operator=(const CProgressScope&) = delete;
    void SetText(const std::string& text) { m_Observer.OnProgressText(text); }

private:
    IInterfaceObserver& m_Observer;
};

}  // namespace

CInterfacePieces::CInterfacePieces(SProcessorLink processor, SServiceLink service)
    : m_ProcessorLink(std::move(processor)), m_ServiceLink(std::move(service)) {}

std::unique_ptr<CReverseWorker> CInterfacePieces::MakeReverseWorker() { return std::make_unique<CReverseWorker>(); }

std::unique_ptr<CProcessingThread> CInterfacePieces::MakeProcessingThread() {
    return std::make_unique<CProcessingThread>(m_ProcessorLink);
}

std::unique_ptr<CClientListener> CInterfacePieces::MakeListener() {
    // The non-throwing new turns a failed allocation of the listener into a null pointer, which
    // StartInterfaces reports and cleans up after; the default new would leave by an exception
    // with m_bBusy still set.
    return std::unique_ptr<CClientListener>(new (std::nothrow) CClientListener());
}

int CInterfacePieces::ListenerPort() const { return CLIENT_LISTENER_PORT; }

void CInterfacePieces::DownloadParametersAtStart() {
    // The worker uses this local client by reference, which holds because the wait ends only once
    // the worker is over; the disconnect then follows on the calling thread.
    CKrdsClient client(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), m_ServiceLink);
    // No thread: the download is skipped, without a word to the operator.
    if (!RunOnWorkerThreadAndWait([&client] { DownloadParametersThreadProc(&client); })) return;
    client.Disconnect();
}

// Members initialise in declaration order, so m_pPieces has to stay declared before the two
// workers made from it. The listener is made later, by a start.
CInterfaceController::CInterfaceController(IInterfaceObserver& observer, std::unique_ptr<IInterfacePieces> pieces)
    : m_Observer(observer),
      m_pPieces(pieces ? std::move(pieces) : std::make_unique<CInterfacePieces>()),
      m_pReverseWorker(m_pPieces->MakeReverseWorker()),
      m_pProcessingThread(m_pPieces->MakeProcessingThread()) {}

CInterfaceController::~CInterfaceController() {
    // Interfaces that still run stop in order; the controllers stop what is left.
    if (m_pListener) StopInterfaces();
    m_pReverseWorker->Stop();
}

void CInterfaceController::DownloadParametersAtStart() { m_pPieces->DownloadParametersAtStart(); }

int CInterfaceController::StartInterfaces() {
    if (m_bBusy) return 0;
    m_bBusy = true;
    const bool silent = IsRunningAsService();
    m_Observer.OnOfflineTitle();
    CProgressScope progress(m_Observer);
    SleepMs(kWaitWindowSettleMs);
    if (!m_bDownloadedAtStart) {
        progress.SetText("Retrieving Parameters ...");
        m_bDownloadedAtStart = true;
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
        // A close that came meanwhile (a termination signal ends the operator's waits and answers the
        // question with its default, Yes) is not held up by another try: everything stops, and the
        // close goes ahead.
        if (answer != ANSWER_YES || OperatorWaitsEnded() || m_bCloseWhenIdle) {
            m_bBusy = false;
            StopInterfaces();
            return finish();
        }
    }

    progress.SetText("Initializing Client TCP/IP Interface....");
    if (!m_pListener) m_pListener = m_pPieces->MakeListener();
    if (!m_pListener) {
        m_bBusy = false;
        StopInterfaces();
        ShowTimedMessage("Failed to Allocate memory for TCP/IP Server!", true, silent, 0);
        return finish();
    }
    const bool singleLane = LeadingNumber(params.GetValue(PARAM_NUMBER_OF_LANES)) == 1;
    m_pListener->SetMaxConnections(singleLane ? 1 : CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS);
    const int result = m_pListener->Start(m_pPieces->ListenerPort());
    if (result != 0) {
        ShowTimedMessage("Failed to start TCP/IP Server(9100)!", false, silent, 0);
        m_pListener.reset();
        m_bBusy = false;
        StopInterfaces();
        GetLog().Log("Failed to initialize TCP/IP Server (9100) interface return code: %d.", result);
        return finish();
    }
    GetLog().Log("TCP/IP Server (9100) initialized successfully.");
    // A service tells its manager that it now takes connections; a failed notice changes nothing here.
    if (silent && !platform::NotifyServiceManager(platform::ServiceState::Ready)) {
        std::fprintf(stderr, "quenfold: the service manager could not be told that the server is ready\n");
    }
    m_Observer.OnStatusTimer(true);
    GetLog().Log("Interfaces initialized successfully.");
    return finish();
}

void CInterfaceController::StopInterfaces() {
    if (m_bBusy) return;
    m_bBusy = true;
    m_Observer.OnStatusTimer(false);
    CProgressScope progress(m_Observer);
    // The callback only reports: it returns nothing, so a failed accept stop shows its message but
    // has no say in the later steps.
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

void CInterfaceController::Idle() {
    m_bBusy = false;
    // Both flags are cleared before the observer is told, because it may call back: with m_bBusy
    // still set, a CloseRequest from OnIdle would only be put off again.
    const bool closeWaiting = m_bCloseWhenIdle;
    m_bCloseWhenIdle = false;
    m_Observer.OnIdle(closeWaiting);
}

int CInterfaceController::CloseRequest() {
    // While a start or stop waits with a message pump the window stays; it closes once that is over.
    if (m_bBusy) {
        m_bCloseWhenIdle = true;
        return 1;
    }
    if (m_pListener && m_pListener->GetConnectionCount() > 0) {
        const int answer = AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?",
                                    IsRunningAsService(), ANSWER_YES, 0);
        // Any answer but No goes on to the stop.
        if (answer == ANSWER_NO) return 1;
    }
    StopInterfaces();
    return 0;
}

bool CInterfaceController::StatusTitle(std::string& title) const {
    if (!m_pListener) return false;
    // The counts are read one after the other while other threads work, so they are a momentary
    // picture, not a matched pair.
    title = StatusTitleText(g_RequestQueue.GetCount(), m_pListener->GetConnectionCount());
    return true;
}

std::string StatusTitleText(int requests, int sockets) {
    return FormatString("  Quenfold XML 5.0 (Brackmoore) #Requests-> %d    #Sockets-> %d     %s%s", requests, sockets,
                        TimeOfDayText().c_str(), "");
}
