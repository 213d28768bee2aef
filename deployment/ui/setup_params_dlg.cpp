/*
 * Shows the merchant parameters in a modal dialog and replaces them through a download. Values go
 * from the settings store into the members and from there into the disabled controls, so
 * LoadFromParams has to run before DoDataExchange(false): once before the dialog opens and again
 * after a successful download. The download runs on a worker thread with a client that lives on
 * this thread's stack, and its outcome is read from the client's success flag. While the
 * interfaces are stopped, the global shutdown event is cleared around the download.
 */
#include "deployment/ui/setup_params_dlg.h"

#include "channel/sspi_provider.h"
#include "core/app_mode.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timed_message.h"
#include "core/ui/wait_dlg.h"
#include "deployment/download_thread.h"
#include "deployment/run_worker_thread.h"
#include "deployment/ui/dialog_controls.h"
#include "deployment/ui/lane_setup_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace {

// The merchant parameters the dialog shows.
constexpr std::uint32_t PARAM_DOMAIN = 1;
constexpr std::uint32_t PARAM_PROFILE_ID = 2;
constexpr std::uint32_t PARAM_PROCESSOR_PASSWORD = 3;
constexpr std::uint32_t PARAM_SELLER_PROFILE_ID = 4;
constexpr std::uint32_t PARAM_USE_CLIENT_PASSWORD = 5;
constexpr std::uint32_t PARAM_CLIENT_PASSWORD = 6;
constexpr std::uint32_t PARAM_DO_NOT_CONNECT = 7;
constexpr std::uint32_t PARAM_VERIFY_CERTIFICATE = 8;
constexpr std::uint32_t PARAM_TRAY = 9;
constexpr std::uint32_t PARAM_NUMBER_OF_LANES = 10;

// The merchant edits' font: "MS Sans Serif" (or what the desktop puts in its place) at a cell height
// of 18 pixels.
QFont MerchantFont() {
    QFont font("MS Sans Serif");
    // setPixelSize sets the size of the letters, not of the cell, so the loop below shrinks the
    // font until its cell fits: with a cell of 21 pixels at size 18 and of 18 pixels at size 15,
    // it stops at 15. The limit of 6 ends the search for a font that never fits.
    int pixels = 18;
    font.setPixelSize(pixels);
    while (pixels > 6 && QFontMetrics(font).height() > 18) font.setPixelSize(--pixels);
    return font;
}

// The wait window and the wait cursor of one download, for as long as the scope lasts; nothing in
// service mode.
class CDownloadWait {
public:
    CDownloadWait() {
        if (IsRunningAsService()) return;
        // Window and cursor have a flag each, because the cursor changes even when
        // CreateWaitWindow returns false, and the destructor undoes only what was done. In service
        // mode both stay false and the other methods do nothing.
        m_bShown = CreateWaitWindow(m_Box);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_bCursor = true;
    }
    ~CDownloadWait() {
        if (m_bCursor) QApplication::restoreOverrideCursor();
        if (m_bShown) m_Box.DestroyWindow();
    }
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore; a copy
    // would restore twice.
    CDownloadWait(const CDownloadWait&) = delete;
    CDownloadWait& operator=(const CDownloadWait&) = delete;

    void SetMessage(const char* text) {
        if (m_bShown) m_Box.SetMessage(text);
    }

private:
    CWaitDlg m_Box;
    bool m_bShown = false;
    bool m_bCursor = false;
};

}  // namespace

// The comparison is case-sensitive and takes the whole value: "y" and "YES" both count as no.
bool IsParamYes(const CParamMap& params, std::uint32_t key) { return params.GetValue(key) == "Y"; }

CSetupParamsDlg::CSetupParamsDlg(QWidget* parent, SServiceLink link) : QDialog(parent), m_ServiceLink(std::move(link)) {
    setWindowTitle("Setup Quenfold Parameters");
    const CDialogUnits units(font());
    setFixedSize(units.Size(427, 186));

    AddGroup(this, units, "Brackmoore Merchant Information", 7, 7, 205, 104);
    AddLabel(this, units, "Domain", 15, 24, 62, 8);
    m_pDomain = AddEdit(this, units, IDC_SETUP_DOMAIN, 80, 22, 124, 14, EEditKind::Text);
    AddLabel(this, units, "Profile ID", 15, 45, 62, 8);
    m_pProfileId = AddEdit(this, units, IDC_SETUP_PROFILE_ID, 80, 43, 124, 14, EEditKind::Text);
    AddLabel(this, units, "Password", 15, 66, 62, 8);
    m_pProcessorPassword = AddEdit(this, units, IDC_SETUP_PROCESSOR_PASSWORD, 80, 64, 124, 14, EEditKind::Password);
    AddLabel(this, units, "Seller Profile ID", 15, 87, 62, 8);
    m_pSellerProfileId = AddEdit(this, units, IDC_SETUP_SELLER_PROFILE_ID, 80, 85, 124, 14, EEditKind::Text);

    AddGroup(this, units, "Advanced Settings", 220, 7, 200, 104);
    m_pUsePassword = AddCheck(this, units, IDC_SETUP_USE_PASSWORD, "Use Client / Server Password", 228, 21, 180, 10);
    m_pClientServerPassword = AddEdit(this, units, IDC_SETUP_CLIENT_PASSWORD, 240, 34, 124, 14, EEditKind::Password);
    m_pNoConnect = AddCheck(this, units, IDC_SETUP_NO_CONNECT, "Do Not Connect to Host on Startup", 228, 56, 180, 10);
    m_pVerify = AddCheck(this, units, IDC_SETUP_VERIFY, "Verify SSL Certificate", 228, 72, 180, 10);
    m_pTray = AddCheck(this, units, IDC_SETUP_TRAY, "Go To System Tray when Minimized.", 228, 88, 180, 10);

    AddGroup(this, units, "Administrative", 7, 118, 205, 40);
    AddLabel(this, units, "Max Lanes", 15, 136, 50, 8);
    m_pNumberOfLanes = AddEdit(this, units, IDC_SETUP_NUMBER_OF_LANES, 80, 134, 40, 14, EEditKind::Number);
    connect(AddButton(this, units, IDC_SETUP_LANE_SETUP, "Lane Setup", 132, 134, 72, 14), &QPushButton::clicked, this,
            [this] { OnLaneSetup(); });

    connect(AddButton(this, units, IDC_SETUP_LOAD_PARAMETERS, "Load New Parameters", 220, 134, 100, 14),
            &QPushButton::clicked, this, [this] { OnLoadNewParameters(); });
    QPushButton* ok = AddButton(this, units, IDOK, "OK", 370, 165, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });

    // The parameters are shown, never edited here.
    for (QWidget* control : std::initializer_list<QWidget*>{m_pDomain, m_pProfileId, m_pProcessorPassword,
                                                            m_pSellerProfileId, m_pUsePassword, m_pClientServerPassword,
                                                            m_pNoConnect, m_pVerify, m_pTray, m_pNumberOfLanes}) {
        // A disabled control still takes setText and setChecked from the code, so DoDataExchange
        // can go on filling it.
        control->setEnabled(false);
    }
}

CSetupParamsDlg::~CSetupParamsDlg() = default;

int CSetupParamsDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool CSetupParamsDlg::OnInitDialog() {
    // A second DoModal on the same object shows the values as they were left and does not read the
    // store again.
    if (m_bInitialised) return true;
    m_bInitialised = true;
    m_Font = MerchantFont();
    for (QLineEdit* edit : {m_pSellerProfileId, m_pProfileId, m_pDomain, m_pProcessorPassword}) edit->setFont(m_Font);
    LoadFromParams();
    DoDataExchange(false);
    return true;
}

void CSetupParamsDlg::DoDataExchange(bool save) {
    // Each row ties a control to a member by reference, so one loop serves both directions, and a
    // save writes straight into the member although the tables are const.
    struct SText {
        QLineEdit* edit;
        std::string& value;
    };
    struct SCheck {
        QCheckBox* check;
        int& value;
    };
    const SText texts[] = {{m_pClientServerPassword, m_strClientServerPassword},
                           {m_pProcessorPassword, m_strProcessorPassword},
                           {m_pDomain, m_strDomain},
                           {m_pProfileId, m_strProfileId},
                           {m_pSellerProfileId, m_strSellerProfileId},
                           {m_pNumberOfLanes, m_strNumberOfLanes}};
    const SCheck checks[] = {{m_pUsePassword, m_nUsePassword},
                             {m_pTray, m_nTrayOption},
                             {m_pNoConnect, m_nNoConnectOption},
                             {m_pVerify, m_nVerifyOption}};
    for (const SText& text : texts) {
        if (save) {
            text.value = text.edit->text().toStdString();
        } else {
            text.edit->setText(QString::fromStdString(text.value));
        }
    }
    for (const SCheck& check : checks) {
        if (save) {
            check.value = check.check->isChecked() ? 1 : 0;
        } else {
            check.check->setChecked(check.value != 0);
        }
    }
}

bool CSetupParamsDlg::LoadFromParams() {
    // All values come from one copy, so they belong to the same set even if the store's set is
    // replaced meanwhile.
    const CParamMap params = g_SettingsStore.GetParams().CopyParams();
    m_strDomain = params.GetValue(PARAM_DOMAIN);
    m_strProfileId = params.GetValue(PARAM_PROFILE_ID);
    m_strProcessorPassword = params.GetValue(PARAM_PROCESSOR_PASSWORD);
    m_strSellerProfileId = params.GetValue(PARAM_SELLER_PROFILE_ID);
    m_nUsePassword = IsParamYes(params, PARAM_USE_CLIENT_PASSWORD) ? 1 : 0;
    // Without "Y" in key 5 the client/server password keeps what it held.
    if (m_nUsePassword) m_strClientServerPassword = params.GetValue(PARAM_CLIENT_PASSWORD);
    m_nVerifyOption = IsParamYes(params, PARAM_VERIFY_CERTIFICATE) ? 1 : 0;
    m_nTrayOption = IsParamYes(params, PARAM_TRAY) ? 1 : 0;
    m_nNoConnectOption = IsParamYes(params, PARAM_DO_NOT_CONNECT) ? 1 : 0;
    m_strNumberOfLanes = params.GetValue(PARAM_NUMBER_OF_LANES);
    return true;
}

void CSetupParamsDlg::OnOK() {
    DoDataExchange(true);
    // Calls done() and not accept(): accept() is overridden to come back here and would recurse
    // without end.
    done(QDialog::Accepted);
}

// Escape and the window's close button arrive here through reject(), so calling reject() instead
// of done() would recurse.
void CSetupParamsDlg::OnCancel() { done(QDialog::Rejected); }

void CSetupParamsDlg::OnLoadNewParameters() {
    m_bParamsReloaded.Set();
    if (!g_ShutdownEvent.IsSet()) {
        LoadNewParameters();
        return;
    }
    // The interfaces are stopped, and with them every socket wait gives up while the event is set: the
    // download runs with the event clear. Nothing can be waiting on the event while it is set (every
    // wait on it returns at once), so clearing it is all that releasing its waiters leaves to do.
    g_ShutdownEvent.Reset();
    LoadNewParameters();
    // Reached only after LoadNewParameters has returned, so the event also stays clear while a
    // result or retry box is open.
    g_ShutdownEvent.Set();
}

void CSetupParamsDlg::LoadNewParameters() {
    // Declared before the client and so destroyed after it; window and wait cursor stay up through
    // all retries and message boxes.
    CDownloadWait wait;
    // One client serves every attempt. The worker gets a pointer to it, so this function must
    // neither return nor touch the client while a worker still runs.
    CKrdsClient client(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), m_ServiceLink);
    for (;;) {
        wait.SetMessage("Attempting to Retrieve Parameters from KRDS...");
        (void)RunWorkerThread(DownloadParametersThreadProc, &client);
        client.Disconnect();
        // The worker's own result is dropped and only this flag decides. After a failed attempt
        // this method touches neither the lanes file nor the shown values.
        if (client.m_Success.IsSet()) {
            LoadFromParams();
            DoDataExchange(false);
            (void)CLaneSetupDlg::ClearLanesFile();
            ShowMessageBox(
                "Parameters Successfully Loaded\r\nSome Changes may not take effect until you 'OK' the Setup Screen.",
                ANSWER_OK, EBoxIcon::None, ANSWER_OK);
            return;
        }
        // In service mode nobody can answer: no retry.
        const int answer =
            ShowMessageBox("Parameter Load Failed - " + client.GetLastErrorText() + "\r\n\r\n  Try Again?", ANSWER_YES,
                           EBoxIcon::Question, ANSWER_NO);
        // Any answer but yes ends the loop, and the dialog goes on showing the set loaded before.
        if (answer != ANSWER_YES) return;
    }
}

void CSetupParamsDlg::OnLaneSetup() {
    CLaneSetupDlg lanes;
    lanes.DoModal();
}
