/*
 * Checks the main window's menus, its way of closing and its hiding in the tray, and the texts and
 * colours of the about box. The tests act on real Qt widgets and let queued events run before they
 * look at the result. Tray behaviour follows parameter 9 in the global store, which a test sets
 * before it minimises the window.
 */
#include "shell/main_frame.h"
#include "shell/about_dlg.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QTest>

namespace {

void UseTrayParameter(const char* value) {
    CMerchantParams params = DefaultParams();
    // Starts from a fresh default set on each call, so the last value given is the one in force.
    params.Entries().Find(9)->SetValue(value);
    ASSERT_TRUE(UseParamsInGlobalStore(params));
}

void Settle() {
    // Several rounds, since handling one event may queue another that only the next round
    // delivers.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace

TEST(MainFrame, MenusAndCommands) {
    CMainFrame frame;
    EXPECT_FALSE(frame.SetupAction()->isEnabled()) << "a command without a handler is greyed";
    int setups = 0, abouts = 0;
    frame.SetSetupHandler([&] { ++setups; });
    frame.SetAboutHandler([&] { ++abouts; });
    QStringList menus;
    for (QAction* action : frame.menuBar()->actions()) menus << action->text();
    EXPECT_EQ(menus, (QStringList{"&File", "Setup", "&Help"}));
    EXPECT_EQ(frame.ExitAction()->text(), "E&xit");
    EXPECT_EQ(frame.SetupAction()->text(), "&Setup Information");
    frame.SetupAction()->trigger();
    frame.AboutAction()->trigger();
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(abouts, 1);
    EXPECT_FALSE(frame.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(MainFrame, OnlyExitClosesAndTheViewMayRefuse) {
    UseTrayParameter("N");
    CMainFrame frame;
    frame.show();
    int answer = 1;
    // Counts the handler's calls: a plain close() must leave it at 0, and Exit() must ask before
    // it acts.
    int asked = 0;
    frame.SetCloseRequestHandler([&] {
        ++asked;
        return answer;
    });
    frame.close();  // as the window system would
    Settle();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(asked, 0);
    frame.Exit();  // the view refuses: window and tray icon stay
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(frame.HasTrayIcon());
    EXPECT_EQ(asked, 1);
    // The handler captured the variable by reference, so the second Exit() gets 0 and goes
    // through.
    answer = 0;
    frame.Exit();
    EXPECT_FALSE(frame.isVisible());
    EXPECT_FALSE(frame.HasTrayIcon());
}

TEST(MainFrame, MinimisingHidesToTheTrayOnlyWithParameterNine) {
    UseTrayParameter("N");
    CMainFrame frame;
    frame.show();
    frame.showMinimized();
    Settle();
    EXPECT_TRUE(frame.isVisible()) << "a normal minimised window";
    frame.OnTrayNotify(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(frame.isMinimized()) << "the double click does nothing with 'N'";

    // The window is still minimised here, so it is first shown normally to make the next minimise
    // a real change of state.
    UseTrayParameter("Y");  // takes effect at the next minimise, without a restart
    frame.showNormal();
    Settle();
    frame.showMinimized();
    Settle();
    EXPECT_FALSE(frame.isVisible());
    frame.OnTrayNotify(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(frame.isVisible()) << "only a double click brings it back";
    frame.OnTrayNotify(QSystemTrayIcon::DoubleClick);
    Settle();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.isMinimized());
}

TEST(AboutBox, ShowsVersionAndMakerOnWhite) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.VersionLine()->text(), "5.00.05-0001");
    EXPECT_FALSE(about.MakerLine()->text().isEmpty());
    EXPECT_EQ(about.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(about.palette().color(QPalette::WindowText), QColor(0, 0, 255));
}
