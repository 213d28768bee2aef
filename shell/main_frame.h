#pragma once
// The main window: menu, toolbar and status bar around the traffic view, the tray icon for as long as
// the window exists, the close routed through the view so the interfaces stop first, and the hide-to-
// tray rule of merchant parameter 9 "GO TO SYSTEM TRAY WHEN MINIMIZED".

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QLabel;

class CMainFrame : public QMainWindow {
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The view answers the close request: non-zero keeps the window open.
    void SetCloseRequestHandler(std::function<int()> handler) { m_fnCloseRequest = std::move(handler); }
    // The commands of the menu and the toolbar.
    void SetSetupHandler(std::function<void()> handler);
    void SetAboutHandler(std::function<void()> handler) { m_fnAbout = std::move(handler); }

    // "E&xit": the one way the window closes (the caption's close button is disabled).
    void Exit();
    // A notification from the tray icon (a double click brings a hidden window back).
    void OnTrayNotify(QSystemTrayIcon::ActivationReason reason);
    bool HasTrayIcon() const { return m_pTray != nullptr; }
    QAction* SetupAction() const { return m_pSetupAction; }
    QAction* AboutAction() const { return m_pAboutAction; }
    QAction* ExitAction() const { return m_pExitAction; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static bool GoToTrayWhenMinimized();

    QSystemTrayIcon* m_pTray = nullptr;
    QAction* m_pSetupAction = nullptr;
    QAction* m_pAboutAction = nullptr;
    QAction* m_pExitAction = nullptr;
    std::function<int()> m_fnCloseRequest;
    std::function<void()> m_fnSetup;
    std::function<void()> m_fnAbout;
    bool m_bExiting = false;
};
