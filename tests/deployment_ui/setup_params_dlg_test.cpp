// The setup dialog on Qt's offscreen platform, its download against the deployment-service simulator.

#include "deployment/ui/setup_params_dlg.h"

#include "core/shutdown_event.h"
#include "deployment/lanes_file.h"
#include "deployment/ui/lane_setup_dlg.h"
#include "tests/deployment/krds_support.h"
#include "tests/deployment_ui/dialog_support.h"
#include "tests/support/current_folder.h"
#include "tests/support/file_text.h"
#include "tests/support/scripted_messages.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QValidator>

#include <filesystem>
#include <fstream>
#include <sstream>

using dialog_test::Click;
using dialog_test::Control;
using dialog_test::CStoredSet;
using dialog_test::ParamsWith;

namespace {

// Key 5 decides whether the client password from key 6 is shown, and key 10 is the lane count. Key
// 8 holds the only N among the flags. Key 1 differs from the simulator's "DemoDomain1", so a
// single look at it tells which set is in place.
const std::map<std::uint32_t, std::string> kShownSet = {
    {1, "Domain-A"}, {2, "Profile-B"}, {3, "HostSecret"}, {4, "Seller-C"}, {5, "Y"},      {6, "LaneSecret"},
    {7, "Y"},        {8, "N"},         {9, "Y"},          {10, "12"},      {12, "01$02"},
};

// Reads text(), which gives the real content even in password echo mode, so masked fields can be
// compared too. The control is used without a null check, so id must name a QLineEdit of the
// dialog.
std::string Text(const QWidget* dialog, int id) { return Control<QLineEdit>(dialog, id)->text().toStdString(); }
bool Checked(const QWidget* dialog, int id) { return Control<QCheckBox>(dialog, id)->isChecked(); }

class SetupDialogTest : public krds_test::KrdsTest {
protected:
    // GoogleTest builds a new fixture object for each test, so this member is constructed anew
    // before each body and destroyed after it. The tests open LANES_FILE_NAME with no folder in
    // front of it.
    InTempCurrentFolder m_folder;
};

}  // namespace

TEST_F(SetupDialogTest, ShowsTheStoredSetDisabledWithThePasswordsMaskedAndOkSavesNothing) {
    const CStoredSet stored(ParamsWith(kShownSet));
    CSetupParamsDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Setup Quenfold Parameters");
    // Called directly because no exec() runs here; the controls must be filled before they are
    // read below.
    EXPECT_TRUE(dialog.OnInitDialog());
    dialog.show();

    const std::pair<int, const char*> texts[] = {
        {IDC_SETUP_DOMAIN, "Domain-A"},
        {IDC_SETUP_PROFILE_ID, "Profile-B"},
        {IDC_SETUP_PROCESSOR_PASSWORD, "HostSecret"},
        {IDC_SETUP_SELLER_PROFILE_ID, "Seller-C"},
        {IDC_SETUP_CLIENT_PASSWORD, "LaneSecret"},
        {IDC_SETUP_NUMBER_OF_LANES, "12"},
    };
    for (const auto& [id, text] : texts) EXPECT_EQ(Text(&dialog, id), text) << id;
    // Key 8 is the one flag with N, so VERIFY is the one box expected to be clear.
    const std::pair<int, bool> checks[] = {{IDC_SETUP_USE_PASSWORD, true},
                                           {IDC_SETUP_NO_CONNECT, true},
                                           {IDC_SETUP_VERIFY, false},
                                           {IDC_SETUP_TRAY, true}};
    for (const auto& [id, checked] : checks) EXPECT_EQ(Checked(&dialog, id), checked) << id;

    for (int id : {IDC_SETUP_DOMAIN, IDC_SETUP_PROFILE_ID, IDC_SETUP_PROCESSOR_PASSWORD, IDC_SETUP_SELLER_PROFILE_ID,
                   IDC_SETUP_USE_PASSWORD, IDC_SETUP_CLIENT_PASSWORD, IDC_SETUP_NO_CONNECT, IDC_SETUP_VERIFY,
                   IDC_SETUP_TRAY, IDC_SETUP_NUMBER_OF_LANES}) {
        QWidget* control = Control<QWidget>(&dialog, id);
        // Stops the test here, because the next line would dereference a null pointer.
        ASSERT_NE(control, nullptr) << id;
        EXPECT_FALSE(control->isEnabled()) << id << " shows a parameter and must not change it";
    }
    // Id 1 is the OK button: clicking it further down ends the dialog as Accepted.
    for (int id : {IDC_SETUP_LANE_SETUP, IDC_SETUP_LOAD_PARAMETERS, 1}) {
        EXPECT_TRUE(Control<QWidget>(&dialog, id)->isEnabled()) << id;
    }
    for (int id : {IDC_SETUP_PROCESSOR_PASSWORD, IDC_SETUP_CLIENT_PASSWORD}) {
        EXPECT_EQ(Control<QLineEdit>(&dialog, id)->echoMode(), QLineEdit::Password) << id;
        // What is drawn is the mask: the rendered edit does not show the password's letters.
        EXPECT_EQ(Control<QLineEdit>(&dialog, id)->displayText().toStdString().find("Secret"), std::string::npos);
    }
    QLineEdit* lanes = Control<QLineEdit>(&dialog, IDC_SETUP_NUMBER_OF_LANES);
    EXPECT_TRUE(lanes->alignment() & Qt::AlignRight);
    // validate() takes both arguments by non-const reference, so they need named variables.
    int position = 0;
    QString typed = "1x";
    // Invalid is stronger than Intermediate: no further typing could make "1x" acceptable, so the
    // edit refuses the keystroke.
    EXPECT_EQ(lanes->validator()->validate(typed, position), QValidator::Invalid) << "numbers only";

    Click(&dialog, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.m_bParamsReloaded.IsSet());
    EXPECT_EQ(stored.WritesSinceStart(), 0) << "OK saves nothing";
    EXPECT_EQ(dialog.m_strDomain, "Domain-A") << "OK takes the controls' values into the members";
}

TEST_F(SetupDialogTest, TheClientServerPasswordIsFilledOnlyWhenKeyFiveIsY) {
    std::map<std::uint32_t, std::string> values = kShownSet;
    // Key 6 still holds its password, so an empty field below comes from the N and not from a
    // missing value.
    values[5] = "N";
    const CStoredSet stored(ParamsWith(values));
    {
        CSetupParamsDlg dialog;
        dialog.OnInitDialog();
        EXPECT_EQ(Text(&dialog, IDC_SETUP_CLIENT_PASSWORD), "");
        EXPECT_FALSE(Checked(&dialog, IDC_SETUP_USE_PASSWORD));
    }
    CSetupParamsDlg dialog;
    // A marker is needed here: an empty member would look the same whether LoadFromParams cleared
    // it or left it alone.
    dialog.m_strClientServerPassword = "held before";
    dialog.LoadFromParams();
    EXPECT_EQ(dialog.m_strClientServerPassword, "held before") << "without Y the text keeps what it held";
}

TEST_F(SetupDialogTest, LoadNewParametersShowsAndStoresTheNewSetAndEmptiesTheLanesFile) {
    StartSim();
    const CStoredSet stored(ParamsWith(kShownSet));
    // A lane is written first, so that the empty file found later proves the download emptied it.
    ASSERT_TRUE(SaveLanesFile({{"01", "Front"}}));
    CScriptedOperator op;
    CSetupParamsDlg dialog(nullptr, m_link);
    dialog.OnInitDialog();
    dialog.show();

    Click(&dialog, IDC_SETUP_LOAD_PARAMETERS);
    EXPECT_TRUE(dialog.m_bParamsReloaded.IsSet());
    // An ASSERT, because the lines below index the first box.
    ASSERT_EQ(op->m_boxes.size(), 1u);
    EXPECT_EQ(op->m_boxes[0].m_strText,
              "Parameters Successfully Loaded\r\nSome Changes may not take effect until you 'OK' the Setup Screen.");
    EXPECT_EQ(op->m_boxes[0].m_nType, ANSWER_OK);

    const CParamMap now = g_SettingsStore.GetParams().CopyParams();
    EXPECT_EQ(now.GetValue(1), "DemoDomain1") << "the store holds the downloaded set";
    EXPECT_EQ(Text(&dialog, IDC_SETUP_DOMAIN), "DemoDomain1") << "and the dialog shows it";
    EXPECT_EQ(Text(&dialog, IDC_SETUP_PROCESSOR_PASSWORD), "DemoPass3");
    EXPECT_EQ(Text(&dialog, IDC_SETUP_CLIENT_PASSWORD), "demo pass 6");
    EXPECT_EQ(Text(&dialog, IDC_SETUP_NUMBER_OF_LANES), "3");
    EXPECT_FALSE(Checked(&dialog, IDC_SETUP_NO_CONNECT));
    EXPECT_TRUE(Checked(&dialog, IDC_SETUP_VERIFY));
    // Existence is checked separately to tell an emptied file from a deleted one.
    EXPECT_TRUE(std::filesystem::exists(LANES_FILE_NAME));
    EXPECT_EQ(FileText(LANES_FILE_NAME), "") << "the lanes file is emptied";
    {
        CLaneSetupDlg lanes;
        lanes.OnInitDialog();
        ASSERT_EQ(lanes.List()->rowCount(), 3) << "the new lane ids";
        for (int row = 0; row < 3; ++row) {
            // Row 0 gives "01" and row 2 gives "03", one row for each of the 3 downloaded lanes.
            EXPECT_EQ(lanes.List()->item(row, 0)->text().toStdString(), "0" + std::to_string(row + 1));
            EXPECT_EQ(lanes.List()->item(row, 1)->text(), "") << "with empty descriptions";
        }
    }

    // The download itself writes to the store, so the count is taken after it and OK is measured
    // against that.
    const int writes = stored.WritesSinceStart();
    Click(&dialog, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored.WritesSinceStart(), writes) << "OK after a download saves nothing more";
}

TEST_F(SetupDialogTest, AFailedDownloadAsksToRetryAndNoLeavesTheFlagSetAndTheStoreUnchanged) {
    deploysim::DeploySim& sim = StartSim();
    deploysim::ExchangePlan failing;
    failing.serviceError = "Service Down For Maintenance";
    // Set as the default plan, not queued once, so the second attempt after Yes fails as well.
    sim.SetDefaultPlan(failing);
    const CMerchantParams before = ParamsWith(kShownSet);
    const CStoredSet stored(before);
    ASSERT_TRUE(SaveLanesFile({{"01", "Front"}}));
    CScriptedOperator op({ANSWER_YES, ANSWER_NO});
    CSetupParamsDlg dialog(nullptr, m_link);
    dialog.OnInitDialog();
    dialog.show();

    Click(&dialog, IDC_SETUP_LOAD_PARAMETERS);
    ASSERT_EQ(op->m_boxes.size(), 2u) << "Yes tries again, No ends it";
    for (const CScriptedMessages::CBox& box : op->m_boxes) {
        EXPECT_EQ(box.m_strText,
                  "Parameter Load Failed - Error(KRDS): Service Down For Maintenance\r\n\r\n  Try Again?");
        EXPECT_EQ(box.m_eIcon, EBoxIcon::Question);
        EXPECT_NE(box.m_nType, ANSWER_OK) << "Yes and No";
    }
    EXPECT_TRUE(sim.WaitForExchanges(2, 5000));
    EXPECT_EQ(sim.ConnectionCount(), 2);
    // The flag is set although both attempts failed, so it tells that a load was tried, not that
    // new parameters arrived.
    EXPECT_TRUE(dialog.m_bParamsReloaded.IsSet());
    EXPECT_TRUE(IsSameParamSet(g_SettingsStore.GetParams().CopyParams(), before.CopyParams()));
    EXPECT_EQ(stored.WritesSinceStart(), 0);
    EXPECT_EQ(Text(&dialog, IDC_SETUP_DOMAIN), "Domain-A");
    // A record is the lane id, the byte 0x1C, the description and CR LF. The literal is split
    // because a hex escape takes every hex digit that follows: "\x1CFront" would read the F as
    // part of the number.
    EXPECT_EQ(FileText(LANES_FILE_NAME),
              "01\x1C"
              "Front\r\n")
        << "the lanes file is kept";
}

TEST_F(SetupDialogTest, WithTheInterfacesStoppedTheShutdownEventIsClearDuringTheDownloadAndSetAfterwards) {
    struct SCase {
        const char* name;
        bool stopped;  // the interfaces are stopped: the event is set
        bool fails;
    };
    const SCase cases[] = {
        {"stopped, success", true, false},
        {"stopped, failure", true, true},
        {"running, success", false, false},
    };
    deploysim::DeploySim& sim = StartSim();
    for (const SCase& c : cases) {
        deploysim::ExchangePlan plan;
        if (c.fails) plan.serviceError = "Busy";
        sim.QueuePlan(plan);
        // Stored afresh for each case, so a "DemoDomain1" left by an earlier success cannot pass
        // for this case's result.
        const CStoredSet stored(ParamsWith(kShownSet));
        CScriptedOperator op({ANSWER_NO});
        std::vector<bool> whileUp;
        // Samples the event at the moment a box is raised, which is still inside
        // OnLoadNewParameters and before the event is put back. One entry per box also shows that
        // exactly one box came up.
        op->m_fnOnBox = [&](const std::string&) { whileUp.push_back(g_ShutdownEvent.IsSet()); };
        if (c.stopped) {
            g_ShutdownEvent.Set();
        } else {
            g_ShutdownEvent.Reset();
        }
        CSetupParamsDlg dialog(nullptr, m_link);
        dialog.OnInitDialog();
        dialog.OnLoadNewParameters();

        EXPECT_EQ(g_ShutdownEvent.IsSet(), c.stopped) << c.name << ": as it was before";
        ASSERT_EQ(whileUp.size(), 1u) << c.name;
        EXPECT_FALSE(whileUp[0]) << c.name << ": clear while the download runs";
        // A download can only succeed with the event clear: every socket wait gives up while it is set.
        EXPECT_EQ(g_SettingsStore.GetParams().CopyParams().GetValue(1) == "DemoDomain1", !c.fails) << c.name;
    }
    // The event is global and outlives this test, so it is left clear for whatever runs next.
    g_ShutdownEvent.Reset();
}

TEST_F(SetupDialogTest, AServiceThatCannotBeReachedIsReportedWithTheClientsText) {
    const krds_test::RefusedPort refused;
    m_link.m_nPort = refused.Port();
    const CStoredSet stored(ParamsWith(kShownSet));
    CScriptedOperator op({ANSWER_NO});
    CSetupParamsDlg dialog(nullptr, m_link);
    dialog.OnInitDialog();
    dialog.OnLoadNewParameters();
    ASSERT_EQ(op->m_boxes.size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(op->m_boxes[0].m_strText.rfind("Parameter Load Failed - ", 0), 0u) << op->m_boxes[0].m_strText;
    // The frame alone is 40 characters, 24 before the error text and 16 after it, so any longer
    // box carries some text from the client.
    EXPECT_GT(op->m_boxes[0].m_strText.size(), std::string("Parameter Load Failed - \r\n\r\n  Try Again?").size())
        << "the client's error text is in it";
    EXPECT_EQ(stored.WritesSinceStart(), 0);
}
