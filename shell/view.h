#pragma once
// The traffic view and the control centre of the server: one line per host exchange, newest first;
// through its interface controller it starts the interfaces once the message loop runs, refreshes
// the main window's title every 500 ms, and stops everything when the window closes. The view shows
// what the controller reports: the wait windows, the title and the status timer.

#include "platform/ui/ui_call_queue.h"
#include "shell/interface_controller.h"

#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CClientListener;
class CMainFrame;
class CPipeServerThread;
class CViewVelmarAnswers;
class CSetupParamsDlg;
class CWaitDlg;

inline constexpr int TRAFFIC_LINES_MAX = 50;
inline constexpr int TRAFFIC_LINES_KEPT = 25;
inline constexpr int STATUS_TIMER_MS = 500;

class CVRMView : public QTreeWidget, private IInterfaceObserver {
public:
    // Null pieces: the product's own interfaces.
    explicit CVRMView(CMainFrame* frame, std::unique_ptr<IInterfacePieces> pieces = nullptr);
    ~CVRMView() override;

    // The first update of the view: the column, the notice sink, and the start of the interfaces as
    // soon as the message loop runs.
    void OnInitialUpdate();
    // The list's one column, "Internet Traffic", left-aligned and as wide as the view (part of the
    // first update; a view that never starts its interfaces can show it on its own).
    void ShowTrafficColumn();
    int StartInterfaces();
    void StopInterfaces();
    // One parameter download from the deployment service on a worker thread, waited for with the
    // message pump; its outcome is not examined (a successful download has stored the new set).
    void DownloadParametersAtStart();
    void UpdateStatusText();
    void AddTrafficLine(const std::string& text);
    void SetOfflineTitle();
    // The main window asks before it closes; non-zero keeps it open. A close that goes ahead while the
    // setup dialog is up ends the dialog too.
    int OnCloseRequest();
    // The setup command: the setup dialog, modally; after its OK, or once it loaded new parameters, the
    // interfaces stop and start again (without a second start-up download), unless the window closed
    // meanwhile. Nothing while a start or stop is under way.
    void OnSetup();

    // The launcher's questions, on the pipe's thread (the view is the user data).
    static void OnVelmarRequest(void* userData, const char* request, char* reply, std::size_t replySize);
    // The main window's caption; empty without a main window.
    std::string MainWindowCaption() const;
    // The launcher's pipe runs (supervised mode, from the first start until the window closes).
    bool PipeServerRunning() const { return m_bPipeServerRunning; }

    bool InterfacesRunning() const { return m_pController->InterfacesRunning(); }
    int LineCount() const { return topLevelItemCount(); }
    std::string Line(int index) const;
    CClientListener* Listener() const { return m_pController->Listener(); }
    CInterfaceController& Controller() const { return *m_pController; }
    bool StatusTimerRunning() const { return m_StatusTimer.isActive(); }

private:
    // In supervised mode, the launcher's pipe, once.
    void StartPipeServer();
    void StopPipeServer();

    // What the controller reports.
    void OnProgressBegin() override;
    void OnProgressText(const std::string& text) override;
    void OnProgressEnd() override;
    void OnOfflineTitle() override;
    void OnStatusTimer(bool run) override;
    void OnIdle(bool closeWaiting) override;

    // A wait window that shows what a start or stop is doing; none in service mode.
    struct CProgressWindow {
        std::unique_ptr<CWaitDlg> m_pBox;
        bool m_bCursor = false;
    };

    CMainFrame* m_pFrame;
    QTimer m_StatusTimer;
    // The setup dialog while it is up (it lives on OnSetup's stack).
    QPointer<CSetupParamsDlg> m_pSetupDialog;
    // A close of the window has gone ahead: nothing starts the interfaces again.
    bool m_bClosed = false;
    // The wait windows up now, newest last (a stop inside a start has its own).
    std::vector<CProgressWindow> m_Progress;
    // The launcher's pipe and what it answers from; the pipe's thread is stopped before either goes.
    std::unique_ptr<CViewVelmarAnswers> m_pVelmarAnswers;
    std::unique_ptr<CPipeServerThread> m_pPipeServer;
    bool m_bPipeServerRunning = false;
    // The workers' notices on their way to the traffic list; the notices not shown yet go with the view.
    platform::UiCallQueue m_NoticeCalls;
    // Declared last: it goes first, while the view's members it reports to still exist.
    std::unique_ptr<CInterfaceController> m_pController;
};

// The view's window, the target of the workers' notices; null when there is none.
CVRMView* TrafficView();
