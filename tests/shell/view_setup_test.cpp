// The setup command of the traffic view: when it restarts the interfaces, and a close that comes while
// the setup dialog is up.

#include "shell/main_frame.h"
#include "shell/view.h"

#include "clientserver/client_listener.h"
#include "core/log_writer.h"
#include "core/timings.h"
#include "deployment/ui/setup_params_dlg.h"
#include "tests/deployment_ui/dialog_support.h"
#include "tests/support/current_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

namespace {

// The system's own interfaces, with the client listener on any free port and no start-up download.
class CCountingPieces : public CInterfacePieces {
public:
    explicit CCountingPieces(int* listenersMade) : m_pListenersMade(listenersMade) {}
    int ListenerPort() const override { return 0; }
    void DownloadParametersAtStart() override {}
    std::unique_ptr<CClientListener> MakeListener() override {
        ++*m_pListenersMade;
        return CInterfacePieces::MakeListener();
    }

private:
    int* m_pListenersMade;
};

struct SSetupCase {
    const char* name;
    bool reloaded;     // "Load New Parameters" was pressed
    bool ok;           // the dialog ends with OK, else with Cancel
    bool closeDuring;  // the window closes while the dialog is up
    bool restarted;
};

class ViewSetupTest : public ::testing::TestWithParam<SSetupCase> {
protected:
    void SetUp() override {
        STimings timings;
        timings.m_nConnectionsQuietMs = 50;
        timings.m_nConnectionsStepMs = 10;
        SetTimings(timings);
    }
    void TearDown() override {
        SetTimings(STimings{});
        (void)GetLog().Flush(5000);
    }
    InTempCurrentFolder m_folder;
};

}  // namespace

TEST_P(ViewSetupTest, TheInterfacesRestartAfterOkOrAReloadUnlessTheWindowClosed) {
    const SSetupCase& c = GetParam();
    const dialog_test::CStoredSet stored(dialog_test::ParamsWith({{7, "Y"}}));
    int listenersMade = 0;
    CMainFrame frame;
    auto* view = new CVRMView(&frame, std::make_unique<CCountingPieces>(&listenersMade));
    frame.setCentralWidget(view);
    EXPECT_TRUE(frame.SetupAction()->isEnabled()) << "the view carries out the setup command";
    view->StartInterfaces();
    ASSERT_TRUE(view->InterfacesRunning());
    CClientListener* before = view->Listener();

    QPointer<CSetupParamsDlg> shown;
    bool leftUp = false;
    dialog_test::WhenModal<CSetupParamsDlg>([&](CSetupParamsDlg* dialog) {
        shown = dialog;
        if (c.reloaded) dialog->m_bParamsReloaded.Set();
        if (c.closeDuring) {
            frame.Exit();
            // Should the close leave the dialog up, the test ends it rather than wait for ever.
            QTimer::singleShot(3000, dialog, [dialog, &leftUp] {
                leftUp = true;
                dialog->OnCancel();
            });
            return;
        }
        if (c.ok) {
            dialog_test::Click(dialog, 1);
        } else {
            dialog->OnCancel();  // the window's close: the dialog has no Cancel button
        }
    });
    frame.SetupAction()->trigger();

    EXPECT_TRUE(shown.isNull()) << c.name << ": the dialog lived for the command only";
    EXPECT_FALSE(leftUp) << c.name << ": a close that goes ahead ends the dialog";
    EXPECT_EQ(listenersMade, c.restarted ? 2 : 1) << c.name;
    EXPECT_EQ(view->InterfacesRunning(), c.restarted || (!c.closeDuring && !c.ok && !c.reloaded)) << c.name;
    if (c.restarted) {
        EXPECT_TRUE(view->StatusTimerRunning());
        QApplication::processEvents();
        EXPECT_EQ(frame.windowTitle(), "Quenfold (Brackmoore)      OFFLINE       OFFLINE")
            << c.name << ": until the status timer runs again";
    } else if (!c.closeDuring) {
        EXPECT_EQ(view->Listener(), before) << c.name << ": untouched";
    }
    view->StopInterfaces();
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewSetupTest,
                         ::testing::Values(SSetupCase{"Ok", false, true, false, true},
                                           SSetupCase{"Cancel", false, false, false, false},
                                           SSetupCase{"ReloadThenCancel", true, false, false, true},
                                           SSetupCase{"CloseDuring", false, true, true, false},
                                           SSetupCase{"ReloadThenCloseDuring", true, true, true, false}),
                         [](const ::testing::TestParamInfo<SSetupCase>& param) {
                             return std::string(param.param.name);
                         });
