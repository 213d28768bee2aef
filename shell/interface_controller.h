#pragma once
// Starting and stopping the interfaces of the server: the reversal worker, the processing thread and
// the client listener, in their order, with the operator's questions and messages, the start-up
// parameter download once per process, and the title that shows the queue and the connections.
//
// No window system here: the traffic view drives the controller on the user-interface thread and
// shows what the controller reports to its observer (the wait window, the title, the status timer).
// Questions and messages go through the operator messages, which are silent in service mode.

#include "deployment/krds_client.h"
#include "processor/host_http.h"

#include <memory>
#include <string>

class CClientListener;
class CProcessingThread;
class CReverseWorker;

// What the controller reports while it works. Every call comes on the thread that drives the
// controller, from inside its calls.
class IInterfaceObserver {
public:
    virtual ~IInterfaceObserver() = default;

    // A start or stop begins: the wait window (with the wait cursor) comes up. A stop run inside a
    // start brings a second one, ended before the first.
    virtual void OnProgressBegin() = 0;
    // What the start or stop is doing now: the newest wait window's text.
    virtual void OnProgressText(const std::string& text) = 0;
    // The newest wait window goes.
    virtual void OnProgressEnd() = 0;
    // The first step of every start: the title reads OFFLINE once the current work is over, until the
    // status timer runs again.
    virtual void OnOfflineTitle() = 0;
    // The status timer (500 ms) starts or stops; while it runs, the title is refreshed on each tick.
    virtual void OnStatusTimer(bool run) = 0;
    // A start or stop is over. closeWaiting: a close that came while it was under way goes ahead now.
    virtual void OnIdle(bool closeWaiting) = 0;
};

// Where the controller gets its pieces. The product's own (CInterfacePieces) builds the system's
// controllers and downloads from the deployment service; a test hands in others.
class IInterfacePieces {
public:
    virtual ~IInterfacePieces() = default;

    virtual std::unique_ptr<CReverseWorker> MakeReverseWorker() = 0;
    virtual std::unique_ptr<CProcessingThread> MakeProcessingThread() = 0;
    // A new client listener; null when none can be made.
    virtual std::unique_ptr<CClientListener> MakeListener() = 0;
    // The port the client listener listens on.
    virtual int ListenerPort() const = 0;
    // One parameter download from the deployment service; returns when it is over. Its outcome is not
    // examined: a successful download has already stored and adopted the new set.
    virtual void DownloadParametersAtStart() = 0;
    // Where the setup dialog's downloads reach the deployment service.
    virtual SServiceLink ServiceLink() const = 0;
};

class CInterfacePieces : public IInterfacePieces {
public:
    // The links of the settings file's defaults.
    CInterfacePieces() = default;
    // The processing thread reaches the processor through the first, the downloads reach the
    // deployment service through the second.
    CInterfacePieces(SProcessorLink processor, SServiceLink service);

    std::unique_ptr<CReverseWorker> MakeReverseWorker() override;
    std::unique_ptr<CProcessingThread> MakeProcessingThread() override;
    std::unique_ptr<CClientListener> MakeListener() override;
    int ListenerPort() const override;
    // Runs the download on a worker thread and waits for it with the message pump; skipped when the
    // thread cannot be made.
    void DownloadParametersAtStart() override;
    SServiceLink ServiceLink() const override { return m_ServiceLink; }

private:
    SProcessorLink m_ProcessorLink;
    SServiceLink m_ServiceLink;
};

// The main window's title while the interfaces run: the queue's and the listener's counts and the
// local time of day now ("%H:%M:%S").
std::string StatusTitleText(int requests, int sockets);

// Every call, and every member, belongs to the thread that drives the controller (the user-interface
// thread); nothing here is locked. The pieces' own threads never call back into the controller.
class CInterfaceController {
public:
    // The observer outlives the controller. Null pieces: the product's own.
    explicit CInterfaceController(IInterfaceObserver& observer, std::unique_ptr<IInterfacePieces> pieces = nullptr);
    // Stops whatever still runs (the owner normally has stopped everything before).
    ~CInterfaceController();
    CInterfaceController(const CInterfaceController&) = delete;
    CInterfaceController& operator=(const CInterfaceController&) = delete;

    // Starts the reversal worker, the processing thread and the client listener, after the start-up
    // download the first time and after the parameter check; a failed step stops what it started.
    // Returns 0. Does nothing while a start or stop is under way.
    int StartInterfaces();
    // Stops every interface in order; harmless when some or all of them are not running. Does nothing
    // while a start or stop is under way.
    void StopInterfaces();
    // The close of the main window: non-zero keeps it open. While a start or stop is under way the
    // close waits for it (OnIdle tells when); with client connections the operator is asked first,
    // and No leaves everything running; otherwise every interface stops.
    int CloseRequest();
    // The start-up download (done by StartInterfaces the first time).
    void DownloadParametersAtStart();
    // The title with the queue's and the listener's counts and the time of day; false without a
    // listener (the title then keeps its text).
    [[nodiscard]] bool StatusTitle(std::string& title) const;

    bool InterfacesRunning() const { return m_pListener != nullptr; }
    bool IsBusy() const { return m_bBusy; }
    bool DownloadedAtStart() const { return m_bDownloadedAtStart; }
    CClientListener* Listener() const { return m_pListener.get(); }
    CReverseWorker& ReverseWorker() const { return *m_pReverseWorker; }
    CProcessingThread& ProcessingThread() const { return *m_pProcessingThread; }
    IInterfacePieces& Pieces() const { return *m_pPieces; }

private:
    // Ends a start or stop.
    void Idle();

    IInterfaceObserver& m_Observer;
    std::unique_ptr<IInterfacePieces> m_pPieces;
    std::unique_ptr<CClientListener> m_pListener;
    std::unique_ptr<CReverseWorker> m_pReverseWorker;
    std::unique_ptr<CProcessingThread> m_pProcessingThread;
    // Set before the first start-up download of this controller and never cleared: later starts (after
    // the setup dialog) do not download again.
    bool m_bDownloadedAtStart = false;
    // Starting and stopping run on the user-interface thread and wait with a message pump; this keeps
    // a message handled during those waits from starting or stopping them again.
    bool m_bBusy = false;
    // A close asked for while a start or stop was under way; carried out when it is over.
    bool m_bCloseWhenIdle = false;
};
