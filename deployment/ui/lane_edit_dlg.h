#pragma once
// "Lane Edit Dialog": the description of one lane. The lane id is shown, not edited; the description
// may have at most 50 characters.

#include <QDialog>

#include <string>

class QLineEdit;

inline constexpr int IDC_LANE_EDIT_ID = 1034;
inline constexpr int IDC_LANE_EDIT_DESCRIPTION = 1035;
inline constexpr std::size_t LANE_DESCRIPTION_MAX = 50;
inline constexpr std::size_t LANE_ID_MAX = 8;

class CLaneEditDlg : public QDialog {
public:
    explicit CLaneEditDlg(QWidget* parent = nullptr);
    ~CLaneEditDlg() override;

    // Puts the members into the controls and runs the dialog; QDialog::Accepted after OK.
    int DoModal();
    // Moves the members into the controls (save false) or the controls into the members (save true).
    void DoDataExchange(bool save);
    // OK: a description longer than 50 characters, or a lane id of other than 1 to 8 characters, is
    // refused with a message and the dialog stays open; otherwise it closes with OK.
    void OnOK();

    void accept() override { OnOK(); }

    std::string m_strLaneId;
    std::string m_strDescription;

private:
    QLineEdit* m_pLaneId;
    QLineEdit* m_pDescription;
};
