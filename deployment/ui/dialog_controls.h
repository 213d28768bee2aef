#pragma once
// Making the controls of a dialog at their places in dialog units, named by their ids.

#include "platform/ui/dialog_units.h"

#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The ids of the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

enum class EEditKind {
    Text,
    Number,    // digits only, right-aligned
    Password,  // one mask character per character
};

QLabel* AddLabel(QWidget* dialog, const CDialogUnits& units, const QString& text, int x, int y, int width, int height);
QGroupBox* AddGroup(QWidget* dialog, const CDialogUnits& units, const QString& text, int x, int y, int width,
                    int height);
QLineEdit* AddEdit(QWidget* dialog, const CDialogUnits& units, int id, int x, int y, int width, int height,
                   EEditKind kind);
QCheckBox* AddCheck(QWidget* dialog, const CDialogUnits& units, int id, const QString& text, int x, int y, int width,
                    int height);
QPushButton* AddButton(QWidget* dialog, const CDialogUnits& units, int id, const QString& text, int x, int y, int width,
                       int height);
