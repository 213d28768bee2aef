/*
 * Shows one row for each lane id in the stored parameters, joined with the description that the
 * lanes file holds for it. The ids come from g_SettingsStore and are never changed here; only
 * descriptions are written. An edit takes its texts from the selected row, runs the edit dialog,
 * merges the result into a freshly loaded map, saves that and rebuilds the list, so the file and
 * not the table is the lasting copy.
 */
#include "deployment/ui/lane_setup_dlg.h"

#include "core/settings_store.h"
#include "core/text_fields.h"
#include "core/timed_message.h"
#include "deployment/ui/dialog_controls.h"
#include "deployment/ui/lane_edit_dlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <cstdint>

namespace {

constexpr std::uint32_t PARAM_LANE_IDS = 12;
constexpr int kIdColumnWidth = 150;
constexpr int kDescriptionColumnWidth = 200;

// The flags leave out editing, so a cell can be selected but its text changes only through the
// edit dialog.
QTableWidgetItem* Cell(const std::string& text, Qt::Alignment alignment) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setTextAlignment(alignment | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

CLaneSetupDlg::CLaneSetupDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Lane Setup");
    const CDialogUnits units(font());
    setFixedSize(units.Size(326, 138));

    m_pList = new QTableWidget(this);
    m_pList->setObjectName(ControlName(IDC_LANE_LIST));
    m_pList->setGeometry(units.Rect(7, 7, 312, 96));
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->hide();

    // Add and Delete are shown but stay disabled, and no handler is connected to them.
    AddButton(this, units, IDC_LANE_ADD, "Add", 7, 109, 50, 14)->setEnabled(false);
    AddButton(this, units, IDC_LANE_DELETE, "Delete", 61, 109, 50, 14)->setEnabled(false);
    connect(AddButton(this, units, IDC_LANE_EDIT, "Edit", 115, 109, 50, 14), &QPushButton::clicked, this,
            [this] { OnEdit(); });
    QPushButton* ok = AddButton(this, units, IDOK, "OK", 215, 109, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(AddButton(this, units, IDCANCEL, "Cancel", 269, 109, 50, 14), &QPushButton::clicked, this,
            &QDialog::reject);
    AddLabel(this, units, "Add and Delete Functionality Now Handled Via KRDS Website.", 7, 127, 312, 8);
}

CLaneSetupDlg::~CLaneSetupDlg() = default;

int CLaneSetupDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool CLaneSetupDlg::OnInitDialog() {
    // The columns and the first filling are done once per object; a later DoModal shows the rows
    // as they are.
    if (m_bInitialised) return true;
    m_bInitialised = true;
    // A report with grid lines, whose rows are selected whole.
    m_pList->setShowGrid(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setColumnCount(2);
    m_pList->setHorizontalHeaderItem(0, Cell("KRDS Lane ID", Qt::AlignRight));
    m_pList->setHorizontalHeaderItem(1, Cell("Description", Qt::AlignLeft));
    m_pList->setColumnWidth(0, kIdColumnWidth);
    m_pList->setColumnWidth(1, kDescriptionColumnWidth);
    RefreshLaneList();
    return true;
}

void CLaneSetupDlg::RefreshLaneList() {
    const CParamMap params = g_SettingsStore.GetParams().CopyParams();
    CFieldMap ids;
    // The ids stand in one value separated by '$': "101$102" gives the rows 101 and 102.
    if (!SplitFields('$', params.GetValue(PARAM_LANE_IDS), ids)) {
        ShowMessageBox("No LaneId(s) stored.", ANSWER_OK, EBoxIcon::None, ANSWER_OK);
        return;
    }
    // All ids are checked before the table is touched, so one bad id leaves the earlier rows in
    // place instead of a half-filled list.
    for (const auto& [number, id] : ids) {
        if (id.empty() || id.size() > LANE_ID_MAX) {
            ShowMessageBox("Lane Id(s) are not formatted correctly -  they should be 1-8 in length.", ANSWER_OK,
                           EBoxIcon::None, ANSWER_OK);
            return;
        }
    }
    // Painting is held back while the rows are rebuilt. The early returns stand above this line,
    // so none of them can leave updates switched off.
    m_pList->setUpdatesEnabled(false);
    m_pList->setRowCount(0);
    // A failed load is not reported here: the ids are still listed, with whatever descriptions the
    // map holds.
    CLaneDescriptions descriptions;
    (void)LoadLanesFile(descriptions);
    int row = 0;
    for (const auto& [number, id] : ids) {
        m_pList->insertRow(row);
        QTableWidgetItem* idCell = Cell(id, Qt::AlignRight);
        idCell->setData(Qt::UserRole, row);
        m_pList->setItem(row, 0, idCell);
        // The match is on the exact text of the id, so "7" and "07" are different lanes. An id
        // without an entry gets an empty cell, which OnEdit relies on when it reads both cells of
        // a row.
        const auto found = descriptions.find(id);
        m_pList->setItem(row, 1, Cell(found == descriptions.end() ? std::string() : found->second, Qt::AlignLeft));
        ++row;
    }
    m_pList->setUpdatesEnabled(true);
}

void CLaneSetupDlg::OnEdit() {
    // Single selection of whole rows means that there is at most one range, one row high.
    const QList<QTableWidgetSelectionRange> selected = m_pList->selectedRanges();
    if (selected.isEmpty()) {
        ShowMessageBox("Select the item you wish to Edit.", ANSWER_OK, EBoxIcon::None, ANSWER_OK);
        return;
    }
    const int row = selected.front().topRow();
    CLaneEditDlg edit;
    edit.m_strLaneId = m_pList->item(row, 0)->text().toStdString();
    edit.m_strDescription = m_pList->item(row, 1)->text().toStdString();
    if (edit.DoModal() != QDialog::Accepted) return;
    // A file that could not be read (the failure is logged) is not written over with this one line:
    // the other lanes' descriptions would be lost.
    CLaneDescriptions descriptions;
    if (LoadLanesFile(descriptions)) {
        // The whole map is saved again with one entry replaced or added, so descriptions of ids
        // that are not in the list stay in the file.
        descriptions[edit.m_strLaneId] = edit.m_strDescription;
        (void)SaveLanesFile(descriptions);
    }
    // The rows are read back from the file instead of being patched, so a save that failed does
    // not appear as done. Rebuilding also removes the selected row, so the next edit needs a new
    // selection.
    RefreshLaneList();
}
