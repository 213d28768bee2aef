#include "core/ui/qt_operator_messages.h"

#include "core/ui/wait_dlg.h"

#include <QApplication>
#include <QString>
#include <QThread>

namespace {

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
