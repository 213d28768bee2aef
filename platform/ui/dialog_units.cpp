#include "platform/ui/dialog_units.h"

#include <QFontMetrics>

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

CDialogUnits::CDialogUnits(const QFont& dialogFont) {
    const QFontMetrics metrics(dialogFont);
    const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_nBaseX = (letters / 26 + 1) / 2;
    m_nBaseY = metrics.height();
    if (m_nBaseX < 1) m_nBaseX = 1;
    if (m_nBaseY < 1) m_nBaseY = 1;
}

int CDialogUnits::X(int x) const { return MulDiv(x, m_nBaseX, 4); }
int CDialogUnits::Y(int y) const { return MulDiv(y, m_nBaseY, 8); }

QRect CDialogUnits::Rect(int x, int y, int width, int height) const {
    // Each edge is mapped on its own, as a dialog's rectangle is, so neighbouring controls meet.
    return QRect(QPoint(X(x), Y(y)), QPoint(X(x + width) - 1, Y(y + height) - 1));
}

QSize CDialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }
