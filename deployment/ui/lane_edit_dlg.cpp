/*
 * Edits the description of one lane, with its id shown in a disabled edit. The caller fills the
 * two text members and calls DoModal, which copies them into the controls; OK copies the controls
 * back, checks both lengths and closes only when both pass. The members are to be used only after
 * an accepted result, because a refused OK has already overwritten them.
 */
#include "deployment/ui/lane_edit_dlg.h"

#include "core/timed_message.h"
#include "deployment/ui/dialog_controls.h"
#include "platform/ui/dialog_units.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CLaneEditDlg::CLaneEditDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Lane Edit Dialog");
    const CDialogUnits units(font());
    setFixedSize(units.Size(186, 89));

    AddLabel(this, units, "KRDS Lane ID", 7, 10, 60, 8);
    m_pLaneId = AddEdit(this, units, IDC_LANE_EDIT_ID, 72, 8, 50, 14, EEditKind::Number);
    m_pLaneId->setEnabled(false);
    AddLabel(this, units, "Description", 7, 31, 60, 8);
    m_pDescription = AddEdit(this, units, IDC_LANE_EDIT_DESCRIPTION, 72, 29, 107, 14, EEditKind::Text);

    QPushButton* ok = AddButton(this, units, IDOK, "OK", 75, 68, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(AddButton(this, units, IDCANCEL, "Cancel", 129, 68, 50, 14), &QPushButton::clicked, this, &QDialog::reject);
}

CLaneEditDlg::~CLaneEditDlg() = default;

int CLaneEditDlg::DoModal() {
    DoDataExchange(false);
    return exec();
}

void CLaneEditDlg::DoDataExchange(bool save) {
    if (save) {
        m_strLaneId = m_pLaneId->text().toStdString();
        m_strDescription = m_pDescription->text().toStdString();
    } else {
        m_pLaneId->setText(QString::fromStdString(m_strLaneId));
        m_pDescription->setText(QString::fromStdString(m_strDescription));
    }
}

void CLaneEditDlg::OnOK() {
    DoDataExchange(true);
    // Lengths count characters, not the bytes of their UTF-8 text.
    if (static_cast<std::size_t>(m_pDescription->text().toUcs4().size()) > LANE_DESCRIPTION_MAX) {
        ShowMessageBox("Description is too long (50 chars max).", ANSWER_OK, EBoxIcon::None, ANSWER_OK);
        return;
    }
    // The user cannot type here, so this checks the id that the caller supplied.
    const std::size_t idLength = static_cast<std::size_t>(m_pLaneId->text().toUcs4().size());
    if (idLength < 1 || idLength > LANE_ID_MAX) {
        ShowMessageBox("KRDS Lane IDs must be 1-8 digits.", ANSWER_OK, EBoxIcon::None, ANSWER_OK);
        return;
    }
    // Closes through done, not accept: accept is overridden to call this method, and the two would
    // call each other without end.
    done(QDialog::Accepted);
}
