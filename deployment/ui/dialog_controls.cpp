/*
 * Creates the controls of a dialog as children of that dialog, which therefore owns and deletes
 * them; callers may keep the returned pointers but must not free them. Each function makes its
 * control, adds what that kind needs, and finishes in one shared template that names and places
 * it.
 */
#include "deployment/ui/dialog_controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

// Hands back the same pointer with its own type, so a caller can connect signals directly to the
// result. Id 0, as labels and groups pass it, leaves the control without an object name.
template <class TControl>
TControl* Place(TControl* control, const CDialogUnits& units, int id, int x, int y, int width, int height) {
    if (id != 0) control->setObjectName(ControlName(id));
    control->setGeometry(units.Rect(x, y, width, height));
    return control;
}

}  // namespace

QLabel* AddLabel(QWidget* dialog, const CDialogUnits& units, const QString& text, int x, int y, int width, int height) {
    auto* label = new QLabel(text, dialog);
    // Markup characters in the text are shown as they stand instead of being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return Place(label, units, 0, x, y, width, height);
}

QGroupBox* AddGroup(QWidget* dialog, const CDialogUnits& units, const QString& text, int x, int y, int width,
                    int height) {
    auto* group = new QGroupBox(text, dialog);
    // Drawn behind the controls placed over it, as a dialog's group box is.
    group->lower();
    return Place(group, units, 0, x, y, width, height);
}

QLineEdit* AddEdit(QWidget* dialog, const CDialogUnits& units, int id, int x, int y, int width, int height,
                   EEditKind kind) {
    auto* edit = new QLineEdit(dialog);
    switch (kind) {
        case EEditKind::Text: break;
        // The edit is the parent of its validator, so both are destroyed together.
        case EEditKind::Number:
            // Typing takes digits only; a text set by the program is shown as it is.
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
            edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            break;
        case EEditKind::Password: edit->setEchoMode(QLineEdit::Password); break;
    }
    return Place(edit, units, id, x, y, width, height);
}

QCheckBox* AddCheck(QWidget* dialog, const CDialogUnits& units, int id, const QString& text, int x, int y, int width,
                    int height) {
    return Place(new QCheckBox(text, dialog), units, id, x, y, width, height);
}

QPushButton* AddButton(QWidget* dialog, const CDialogUnits& units, int id, const QString& text, int x, int y, int width,
                       int height) {
    auto* button = new QPushButton(text, dialog);
    // Otherwise a focused button in a QDialog would take the Enter key from the button that the
    // dialog made its default.
    button->setAutoDefault(false);
    return Place(button, units, id, x, y, width, height);
}
