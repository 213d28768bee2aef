#include "resources/resources.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace resources {

namespace {

QPixmap Card(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The margins are equal on opposite sides (0.06 + 0.88 + 0.06 and 0.2 + 0.6 + 0.2), so the
    // card stays centred at every size.
    const QRectF card(size * 0.06, size * 0.2, size * 0.88, size * 0.6);
    QLinearGradient fill(card.topLeft(), card.bottomRight());
    fill.setColorAt(0, QColor(30, 90, 170));
    fill.setColorAt(1, QColor(10, 40, 100));
    p.setPen(QPen(QColor(5, 20, 60), size / 32.0 + 0.5));
    p.setBrush(fill);
    p.drawRoundedRect(card, size * 0.08, size * 0.08);
    p.setPen(QColor(250, 210, 60));
    QFont font("Sans");
    font.setBold(true);
    // The floor of 6 pixels takes effect only below size 14: size 16 gives 7, size 96 gives 43.
    font.setPixelSize(qMax(6, static_cast<int>(size * 0.45)));
    p.setFont(font);
    p.drawText(card, Qt::AlignCenter, "$");
    return pixmap;
}

}  // namespace

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) icon.addPixmap(Card(size));
    return icon;
}

QPixmap AboutPicture(int id) {
    if (id == IDB_ABOUT_PRODUCT) return Card(96);
    QPixmap pixmap(240, 40);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0, 0, 255));
    QFont font("Sans");
    font.setBold(true);
    font.setPixelSize(24);
    p.setFont(font);
    p.drawText(pixmap.rect(), Qt::AlignCenter, "Quenfold");
    return pixmap;
}

QIcon ToolbarIcon(const QString& command) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font("Sans");
    font.setBold(true);
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(230, 230, 240));
    p.drawRoundedRect(QRectF(2, 2, 20, 20), 4, 4);
    // An unknown command gets the same X as exit, never an empty button.
    const QString letter = command == "setup" ? "S" : command == "about" ? "?" : "X";
    p.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter, letter);
    return QIcon(pixmap);
}

QString DocString(EDocString field) {
    const QStringList fields = QString::fromLatin1(kDocumentStrings).split(QLatin1Char('\n'));
    const auto index = static_cast<qsizetype>(field);
    return index < fields.size() ? fields[index] : QString();
}

}  // namespace resources
