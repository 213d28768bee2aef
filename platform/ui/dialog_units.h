#pragma once
// Dialog units, the measure the dialogs are laid out in: a horizontal unit is a quarter of the
// dialog font's average character width, a vertical unit an eighth of its height, so that a dialog
// keeps its proportions whatever font the desktop gives it. The average width is measured as the
// window system of the dialogs' origin measures it: the width of the 52 letters A-Z and a-z, halved
// per 26 and rounded; the height is the font's line height.

#include <QFont>
#include <QRect>
#include <QSize>

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& dialogFont);

    // Pixels of x horizontal and y vertical dialog units, rounded to the nearest pixel.
    int X(int x) const;
    int Y(int y) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

private:
    int m_nBaseX;
    int m_nBaseY;
};

// An object name for a control id, so that the controls can be found by their ids ("1004").
inline QString ControlName(int id) { return QString::number(id); }
