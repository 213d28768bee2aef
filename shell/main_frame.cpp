#include "shell/main_frame.h"

#include "core/settings_store.h"
#include "resources/resources.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace {
// Merchant parameter "GO TO SYSTEM TRAY WHEN MINIMIZED".
constexpr std::uint32_t PARAM_GO_TO_TRAY = 9;
}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    // No close button on the caption: the window closes through "E&xit" only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint);
    setWindowIcon(resources::AppIcon());
    // The document strings' window title; the document's own title is never added to it.
    setWindowTitle(resources::DocString(resources::EDocString::WindowTitle));

    QMenu* file = menuBar()->addMenu("&File");
    m_pExitAction = file->addAction("E&xit", [this] { Exit(); });
    QMenu* setup = menuBar()->addMenu("Setup");
    m_pSetupAction = setup->addAction("&Setup Information", [this] {
        if (m_fnSetup) m_fnSetup();
    });
    // A command without a handler is greyed, as the menu of a window that cannot carry it out.
    m_pSetupAction->setEnabled(false);
    QMenu* help = menuBar()->addMenu("&Help");
    m_pAboutAction = help->addAction("&About", [this] {
        if (m_fnAbout) m_fnAbout();
    });

    QToolBar* toolbar = addToolBar("Standard");
    toolbar->setMovable(true);
    toolbar->setAllowedAreas(Qt::AllToolBarAreas);
    m_pSetupAction->setIcon(resources::ToolbarIcon("setup"));
    m_pAboutAction->setIcon(resources::ToolbarIcon("about"));
    toolbar->addAction(m_pSetupAction);
    toolbar->addAction(m_pAboutAction);

    // The message area, then the three lock-key indicators.
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
        auto* label = new QLabel(indicator, this);
        label->setEnabled(false);
        statusBar()->addPermanentWidget(label);
    }

    m_pTray = new QSystemTrayIcon(resources::AppIcon(), this);
    m_pTray->setToolTip(resources::kTrayTip);
    connect(m_pTray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { OnTrayNotify(reason); });
    if (QSystemTrayIcon::isSystemTrayAvailable()) m_pTray->show();
}

CMainFrame::~CMainFrame() {
    // The view goes first, while the window it talks to is still whole.
    delete takeCentralWidget();
}

void CMainFrame::SetSetupHandler(std::function<void()> handler) {
    m_fnSetup = std::move(handler);
    m_pSetupAction->setEnabled(static_cast<bool>(m_fnSetup));
}

bool CMainFrame::GoToTrayWhenMinimized() {
    return g_SettingsStore.GetParams().CopyParams().GetValue(PARAM_GO_TO_TRAY) == "Y";
}

void CMainFrame::Exit() {
    m_bExiting = true;
    close();
    m_bExiting = false;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Closes from the window system (the caption, the keyboard) are refused like the greyed Close item.
    if (!m_bExiting) {
        event->ignore();
        return;
    }
    if (m_fnCloseRequest && m_fnCloseRequest() != 0) {
        event->ignore();
        return;
    }
    // The view has stopped the interfaces: the tray icon goes with the window.
    if (m_pTray) {
        m_pTray->hide();
        delete m_pTray;
        m_pTray = nullptr;
    }
    event->accept();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && GoToTrayWhenMinimized()) {
        // Hidden after the state change has been handled; only the tray icon remains.
        QTimer::singleShot(0, this, [this] { hide(); });
    }
}

void CMainFrame::OnTrayNotify(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::DoubleClick || !GoToTrayWhenMinimized()) return;
    showNormal();
    raise();
    activateWindow();
}
