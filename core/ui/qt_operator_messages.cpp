#include "core/ui/qt_operator_messages.h"

#include "core/ui/wait_dlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>

namespace {

// Marks the message boxes that ShowBox runs, so that EndWaits finds them.
constexpr const char* kOperatorBoxProperty = "quenfoldOperatorBox";

// Widgets exist only in a widget application, and only on its own thread.
bool CanMakeWindows() {
    QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread();
}

int RunBox(const std::string& text, int type, int timeoutMs) {
    if (!CanMakeWindows()) return ANSWER_NONE;
    CWaitDlg box;
    if (!CreateWaitWindow(box)) return ANSWER_NONE;
    box.SetMessage(QString::fromStdString(text));
    const int answer = box.RunTimed(timeoutMs, type, nullptr, nullptr);
    box.DestroyWindow();
    return answer;
}

}  // namespace

int CQtOperatorMessages::ShowMessage(const std::string& text, int timeoutMs) {
    return RunBox(text, ANSWER_OK, timeoutMs);
}

int CQtOperatorMessages::Ask(const std::string& text, int defaultAnswer, int timeoutMs) {
    return RunBox(text, defaultAnswer, timeoutMs);
}

int CQtOperatorMessages::ShowBox(const std::string& text, int type, EBoxIcon icon) {
    if (!CanMakeWindows()) return ANSWER_NONE;
    // The texts break their lines with CR LF (or a CR alone), as the message boxes of their origin
    // draw them; Qt breaks plain text at LF only.
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    shown.replace('\r', '\n');
    QMessageBox box(icon == EBoxIcon::Question ? QMessageBox::Question : QMessageBox::NoIcon,
                    QGuiApplication::applicationDisplayName(), shown, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setProperty(kOperatorBoxProperty, true);
    if (type == ANSWER_OK) {
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return OperatorWaitsEnded() ? ANSWER_NONE : ANSWER_OK;
    }
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(type == ANSWER_NO ? QMessageBox::No : QMessageBox::Yes);
    // Escape and the window's close give No, as a Yes and No box without Cancel answers them.
    box.setEscapeButton(QMessageBox::No);
    const int clicked = box.exec();
    // A box closed by EndWaits was answered by nobody.
    if (OperatorWaitsEnded()) return ANSWER_NONE;
    return clicked == QMessageBox::Yes ? ANSWER_YES : ANSWER_NO;
}

void CQtOperatorMessages::EndWaits() {
    if (!CanMakeWindows()) return;
    CWaitDlg::EndAllWaits();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box != nullptr && box->property(kOperatorBoxProperty).toBool() && box->isVisible()) box->done(0);
    }
}
