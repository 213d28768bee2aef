#pragma once
// "Lane Setup": the lane ids of the current merchant parameters (key 12, "LANE IDS", separated by '$')
// with the descriptions of the lanes file, and the edit of one description. Lanes are added and
// deleted on the deployment service's web site, not here. Every edit is saved at once; OK and Cancel
// only close.

#include "deployment/lanes_file.h"

#include <QDialog>

class QPushButton;
class QTableWidget;

inline constexpr int IDC_LANE_LIST = 1027;
inline constexpr int IDC_LANE_ADD = 1028;
inline constexpr int IDC_LANE_DELETE = 1029;
inline constexpr int IDC_LANE_EDIT = 1030;

class CLaneSetupDlg : public QDialog {
public:
    explicit CLaneSetupDlg(QWidget* parent = nullptr);
    ~CLaneSetupDlg() override;

    // Fills the list, then runs the dialog.
    int DoModal();
    // The list's columns and lines.
    bool OnInitDialog();
    // Fills the list from key 12 and the lanes file. No lane ids, or an id of other than 1 to 8
    // characters, is reported and leaves the list as it was.
    void RefreshLaneList();
    // Edits the selected lane's description and saves it at once.
    void OnEdit();

    static bool LoadLanesFile(CLaneDescriptions& lanes) { return ::LoadLanesFile(lanes); }
    static bool SaveLanesFile(const CLaneDescriptions& lanes) { return ::SaveLanesFile(lanes); }
    // Needs no window: the setup dialog empties the file after a download without showing this one.
    static bool ClearLanesFile() { return ::ClearLanesFile(); }

    QTableWidget* List() const { return m_pList; }

private:
    QTableWidget* m_pList;
    bool m_bInitialised = false;
};
