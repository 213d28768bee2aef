#include "supervisor/ui/window_snapshot.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QList>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <cstring>
#include <limits>

namespace {

// The longest text a frozen control keeps.
constexpr qsizetype kMaxFrozenText = 2047;
// The label sits this far inside the frame on every side.
constexpr int kLabelInset = 3;

// At most kMaxFrozenText characters, never cutting a character in two.
QString CutText(const QString& text) {
    if (text.size() <= kMaxFrozenText) return text;
    qsizetype length = kMaxFrozenText;
    if (text.at(length - 1).isHighSurrogate()) --length;
    return text.left(length);
}

// The number of characters (not UTF-16 units) in the first kMaxFrozenText units of the text.
qsizetype CharacterCount(const QString& text) {
    const QString cut = CutText(text);
    qsizetype count = 0;
    for (qsizetype i = 0; i < cut.size(); ++i) {
        if (!cut.at(i).isLowSurrogate()) ++count;
    }
    return count;
}

// The character the edit's style masks a password with.
QChar PasswordCharacter(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    const int character = edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, edit);
    return character > 0 && character <= 0xFFFF ? QChar(static_cast<char16_t>(character)) : QChar(u'*');
}

// What an edit shows: its text, a password as one mask character per character (the clear text is only
// counted, never copied), nothing for an edit that shows nothing.
QString ShownText(const QLineEdit* edit) {
    switch (edit->echoMode()) {
        case QLineEdit::Normal: return CutText(edit->text());
        case QLineEdit::NoEcho: return {};
        case QLineEdit::Password:
        case QLineEdit::PasswordEchoOnEdit: break;
    }
    return QString(CharacterCount(edit->text()), PasswordCharacter(edit));
}

// Puts framed plain text over the control's place and hides the control.
void ReplaceByText(QWidget* control, const QString& text, bool alignRight) {
    QWidget* parent = control->parentWidget();
    const QRect place = control->geometry();

    // A gray frame: one pixel in the palette's dark gray, nothing filled inside.
    auto* frame = new QFrame(parent);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    QPalette framePalette = frame->palette();
    framePalette.setColor(QPalette::WindowText, framePalette.color(QPalette::Dark));
    frame->setPalette(framePalette);
    frame->setGeometry(place);
    frame->show();

    // The text as a static draws it: from the top, wrapped at words, never read as markup.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment((alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    label->setFont(control->font());
    label->setText(text);
    label->setGeometry(place.adjusted(kLabelInset, kLabelInset, -kLabelInset, -kLabelInset));
    label->show();

    control->hide();
}

// A widget that only holds other controls; its children are frozen too.
bool IsContainer(const QWidget* widget) {
    if (qobject_cast<const QGroupBox*>(widget)) return true;
    const QMetaObject* type = widget->metaObject();
    return type == &QWidget::staticMetaObject || type == &QFrame::staticMetaObject;
}

void FreezeChildren(QWidget* parent) {
    // The children as they are now: the frames and labels added on the way are not visited.
    const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // A window owned by the dialog is no control of it.
        if (child->isWindow()) continue;
        if (qobject_cast<QPushButton*>(child) || qobject_cast<QToolButton*>(child)) {
            child->hide();
        } else if (qobject_cast<QAbstractSpinBox*>(child)) {
            child->hide();
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            ReplaceByText(edit, ShownText(edit), (edit->alignment() & Qt::AlignRight) != 0);
        } else if (auto* text = qobject_cast<QTextEdit*>(child)) {
            ReplaceByText(text, CutText(text->toPlainText()), false);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(child)) {
            ReplaceByText(plain, CutText(plain->toPlainText()), false);
        } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
            ReplaceByText(combo, CutText(combo->currentText()), false);
        } else {
            // Check boxes, radio buttons, group boxes, labels and the rest: drawn in normal colours.
            child->setEnabled(true);
            if (IsContainer(child)) FreezeChildren(child);
        }
    }
}

// The rows of a picture, bottom row first, each padded with zeros to the row length.
template <class TFillRow>
std::optional<SBitmap> Rows(const QImage& image, std::uint16_t bitsPerPixel, TFillRow fillRow) {
    if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
    SBitmap bitmap;
    bitmap.width = image.width();
    bitmap.height = image.height();
    bitmap.planes = 1;
    bitmap.bitsPerPixel = bitsPerPixel;
    const std::optional<std::uint32_t> rowBytes =
        BitmapRowBytes(BitmapDepthClass(bitmap.planes, bitsPerPixel), bitmap.width);
    if (!rowBytes) return std::nullopt;
    const std::uint64_t total = std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(bitmap.height);
    if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    bitmap.bits.assign(static_cast<std::size_t>(total), 0);
    for (int row = 0; row < image.height(); ++row) {
        std::uint8_t* out = bitmap.bits.data() + std::size_t{*rowBytes} * static_cast<std::size_t>(row);
        fillRow(image.height() - 1 - row, out);
    }
    return bitmap;
}

std::vector<std::uint32_t> ColourTable(const QImage& image) {
    std::vector<std::uint32_t> table;
    for (QRgb colour : image.colorTable()) table.push_back(colour & 0x00FFFFFFu);
    return table;
}

void Put16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value & 0xFFu);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

bool FreezeForm(QWidget* dialog) {
    if (!dialog) return false;
    FreezeChildren(dialog);
    return true;
}

QImage RenderClientArea(QWidget* window) {
    if (!window) return {};
    // A window that was never shown has been neither polished nor laid out yet.
    window->ensurePolished();
    if (QLayout* layout = window->layout()) layout->activate();
    const QSize size = window->size();
    if (size.isEmpty()) return {};
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return {};
    image.fill(window->palette().color(window->backgroundRole()));
    window->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

bool SaveWindowAsBitmap(QWidget* window, const std::string& fileName) {
    if (!window || fileName.empty()) return false;
    const QImage image = RenderClientArea(window);
    if (image.isNull()) return false;
    const std::optional<SBitmap> bitmap = BitmapFromImage(image, 32);
    return bitmap && WriteBitmapFile(fileName, *bitmap);
}

std::optional<SBitmap> BitmapFromImage(const QImage& image, std::uint16_t bitsPerPixel) {
    if (image.isNull()) return std::nullopt;
    const QImage::Format format = image.format();
    switch (bitsPerPixel) {
        case 1: {
            if (format != QImage::Format_Mono && format != QImage::Format_MonoLSB) return std::nullopt;
            const QImage mono = image.convertToFormat(QImage::Format_Mono);
            if (mono.isNull() || mono.colorCount() > 2) return std::nullopt;
            // Mono rows are most significant bit first, as the file keeps them.
            const auto rowBytes = static_cast<std::size_t>((mono.width() + 7) / 8);
            // The bits after the last pixel of a row are cleared, whatever the picture holds there.
            const int spareBits = static_cast<int>(rowBytes * 8) - mono.width();
            const auto lastMask = static_cast<std::uint8_t>(0xFFu << spareBits);
            auto bitmap = Rows(mono, 1, [&](int y, std::uint8_t* out) {
                std::memcpy(out, mono.constScanLine(y), rowBytes);
                out[rowBytes - 1] &= lastMask;
            });
            if (!bitmap) return std::nullopt;
            bitmap->colourTable = mono.colorCount() == 0 ? std::vector<std::uint32_t>{0x000000u, 0xFFFFFFu} : ColourTable(mono);
            return bitmap;
        }
        case 4:
        case 8: {
            if (format != QImage::Format_Indexed8) return std::nullopt;
            if (image.colorCount() > (1 << bitsPerPixel)) return std::nullopt;
            if (bitsPerPixel == 8) {
                const auto rowBytes = static_cast<std::size_t>(image.width());
                auto bitmap = Rows(image, 8, [&](int y, std::uint8_t* out) { std::memcpy(out, image.constScanLine(y), rowBytes); });
                if (bitmap) bitmap->colourTable = ColourTable(image);
                return bitmap;
            }
            // Two pixels a byte, the left one in the high half; an index beyond 15 does not fit.
            for (int y = 0; y < image.height(); ++y) {
                const uchar* in = image.constScanLine(y);
                for (int x = 0; x < image.width(); ++x) {
                    if (in[x] > 15) return std::nullopt;
                }
            }
            auto bitmap = Rows(image, 4, [&](int y, std::uint8_t* out) {
                const uchar* in = image.constScanLine(y);
                for (int x = 0; x < image.width(); ++x) {
                    const int shift = (x % 2 == 0) ? 4 : 0;
                    out[x / 2] = static_cast<std::uint8_t>(out[x / 2] | (in[x] << shift));
                }
            });
            if (bitmap) bitmap->colourTable = ColourTable(image);
            return bitmap;
        }
        case 16: {
            if (format != QImage::Format_RGB555 && format != QImage::Format_RGB16) return std::nullopt;
            const QImage rgb = image.convertToFormat(QImage::Format_RGB555);
            if (rgb.isNull()) return std::nullopt;
            return Rows(rgb, 16, [&](int y, std::uint8_t* out) {
                const auto* in = reinterpret_cast<const quint16*>(rgb.constScanLine(y));
                for (int x = 0; x < rgb.width(); ++x) Put16(out + 2 * x, static_cast<std::uint16_t>(in[x] & 0x7FFFu));
            });
        }
        case 24: {
            if (format != QImage::Format_RGB888 && format != QImage::Format_BGR888) return std::nullopt;
            // BGR888 holds blue, green, red in that byte order, as the file does.
            const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
            if (bgr.isNull()) return std::nullopt;
            const auto rowBytes = static_cast<std::size_t>(bgr.width()) * 3;
            return Rows(bgr, 24, [&](int y, std::uint8_t* out) { std::memcpy(out, bgr.constScanLine(y), rowBytes); });
        }
        case 32: {
            if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
                format != QImage::Format_ARGB32_Premultiplied) {
                return std::nullopt;
            }
            const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
            if (rgb.isNull()) return std::nullopt;
            // Blue, green, red and the reserved byte, which uncompressed 32-bit rows keep at 0.
            return Rows(rgb, 32, [&](int y, std::uint8_t* out) {
                const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
                for (int x = 0; x < rgb.width(); ++x) {
                    out[4 * x] = static_cast<std::uint8_t>(qBlue(in[x]));
                    out[4 * x + 1] = static_cast<std::uint8_t>(qGreen(in[x]));
                    out[4 * x + 2] = static_cast<std::uint8_t>(qRed(in[x]));
                    out[4 * x + 3] = 0;
                }
            });
        }
        default: return std::nullopt;
    }
}
