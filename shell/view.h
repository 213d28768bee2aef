#pragma once
// The traffic view and the control centre of the server: one line per host exchange, newest first;
// it owns the controllers of every interface, starts them once the message loop runs, refreshes the
// main window's title every 500 ms, and stops everything when the window closes.

#include <QTreeWidget>
#include <QTimer>

#include <memory>
#include <string>

class CClientListener;
class CMainFrame;
class CProcessingThread;
class CReverseWorker;

inline constexpr int TRAFFIC_LINES_MAX = 50;
inline constexpr int TRAFFIC_LINES_KEPT = 25;
inline constexpr int STATUS_TIMER_MS = 500;

class CVRMView : public QTreeWidget {
public:
    explicit CVRMView(CMainFrame* frame);
    ~CVRMView() override;

    // The first update of the view: the column, the notice sink, and the start of the interfaces as
    // soon as the message loop runs.
    void OnInitialUpdate();
    int StartInterfaces();
    void StopInterfaces();
    // One parameter download from the deployment service on a worker thread, waited for with the
    // message pump; its outcome is not examined (a successful download has stored the new set).
    void DownloadParametersAtStart();
    void UpdateStatusText();
    void AddTrafficLine(const std::string& text);
    void SetOfflineTitle();
    // The main window asks before it closes; non-zero keeps it open.
    int OnCloseRequest();

    bool InterfacesRunning() const { return m_pListener != nullptr; }
    int LineCount() const { return topLevelItemCount(); }
    std::string Line(int index) const;
    CClientListener* Listener() const { return m_pListener.get(); }

private:
    // Ends a start or stop; a close that waited for it goes ahead now.
    void Idle();

    CMainFrame* m_pFrame;
    std::unique_ptr<CClientListener> m_pListener;
    std::unique_ptr<CReverseWorker> m_pReverseWorker;
    std::unique_ptr<CProcessingThread> m_pProcessingThread;
    QTimer m_StatusTimer;
    // Starting and stopping run on the user-interface thread and wait with a message pump; this keeps
    // a message handled during those waits from starting or stopping them again.
    bool m_bBusy = false;
    // A close asked for while a start or stop was under way; carried out when it is over.
    bool m_bCloseWhenIdle = false;
};

// The view's window, the target of the workers' notices; null when there is none.
CVRMView* TrafficView();
