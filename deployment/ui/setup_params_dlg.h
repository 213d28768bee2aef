#pragma once
// "Setup Quenfold Parameters": the current merchant parameters, shown and never edited here (every
// parameter control is disabled); "Load New Parameters" downloads a new set from the deployment
// service and shows it, "Lane Setup" opens the lane dialogs. OK and the close save nothing: the set
// changes only through a download. The two passwords are masked.
//
// The caller reads m_bParamsReloaded after the dialog has closed: it stays set once the download was
// asked for, whatever came of it. User-interface thread only; the download itself runs on a worker
// thread while this thread keeps the windows alive.

#include "core/flag_value.h"
#include "core/merchant_params.h"
#include "deployment/krds_client.h"

#include <QDialog>
#include <QFont>

#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;

inline constexpr int IDD_SETUP_PARAMS = 134;
inline constexpr int IDC_SETUP_PROFILE_ID = 1000;
inline constexpr int IDC_SETUP_USE_PASSWORD = 1002;
inline constexpr int IDC_SETUP_CLIENT_PASSWORD = 1003;
inline constexpr int IDC_SETUP_DOMAIN = 1004;
inline constexpr int IDC_SETUP_SELLER_PROFILE_ID = 1010;
inline constexpr int IDC_SETUP_PROCESSOR_PASSWORD = 1011;
inline constexpr int IDC_SETUP_LANE_SETUP = 1036;
inline constexpr int IDC_SETUP_TRAY = 1038;
inline constexpr int IDC_SETUP_NO_CONNECT = 1039;
inline constexpr int IDC_SETUP_VERIFY = 1040;
inline constexpr int IDC_SETUP_NUMBER_OF_LANES = 1043;
inline constexpr int IDC_SETUP_LOAD_PARAMETERS = 1053;

class CSetupParamsDlg : public QDialog {
public:
    // The download reaches the deployment service through the link.
    explicit CSetupParamsDlg(QWidget* parent = nullptr, SServiceLink link = {});
    ~CSetupParamsDlg() override;

    // Initialises the dialog (once) and runs it modally; QDialog::Accepted after OK.
    int DoModal();
    // The stored set into the members and the controls; true. Runs once, before the dialog is shown
    // (DoModal calls it; a dialog that is never shown calls it itself).
    bool OnInitDialog();
    // Moves the members into the controls (save false) or the controls into the members (save true).
    void DoDataExchange(bool save);
    // The members from a copy of the current set; true.
    bool LoadFromParams();
    // OK takes the controls' values into the members and closes; nothing is saved.
    void OnOK();
    void OnCancel();
    // Marks the reload and downloads a new set; while the interfaces are stopped (g_ShutdownEvent
    // set) the event is clear during the download and set again afterwards.
    void OnLoadNewParameters();
    // The download with its wait window, retried as often as the operator asks.
    void LoadNewParameters();
    void OnLaneSetup();

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

    // The values the controls show.
    int m_nUsePassword = 0;
    std::string m_strClientServerPassword;
    std::string m_strProcessorPassword;
    std::string m_strDomain;
    std::string m_strProfileId;
    std::string m_strSellerProfileId;
    int m_nTrayOption = 0;
    int m_nNoConnectOption = 0;
    int m_nVerifyOption = 0;
    std::string m_strNumberOfLanes;
    // Set once "Load New Parameters" was pressed.
    CFlagValue m_bParamsReloaded;

private:
    SServiceLink m_ServiceLink;
    bool m_bInitialised = false;
    // The font of the merchant edits.
    QFont m_Font;
    QLineEdit* m_pSellerProfileId;
    QLineEdit* m_pProfileId;
    QLineEdit* m_pDomain;
    QLineEdit* m_pProcessorPassword;
    QLineEdit* m_pClientServerPassword;
    QCheckBox* m_pUsePassword;
    QCheckBox* m_pTray;
    QCheckBox* m_pNoConnect;
    QCheckBox* m_pVerify;
    QLineEdit* m_pNumberOfLanes;
};

// The key's value is exactly "Y".
bool IsParamYes(const CParamMap& params, std::uint32_t key);
