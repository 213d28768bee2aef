#include "platform/ui/kvlib_desktop.h"

#include "kvlib/kv_file_system.h"
#include "kvlib/kv_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QString>
#include <QThread>

#include <poll.h>

#include <cerrno>

namespace {

// Waits until the pidfd is readable (its process has ended); timeoutMs -1 waits without limit. False
// when the wait itself fails or the time runs out.
bool PollProcess(int processFd, int timeoutMs) {
    pollfd entry{processFd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool QtProcessWait(int processFd) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        return PollProcess(processFd, -1);
    }
    {
        QEventLoop loop;
        QSocketNotifier ended(processFd, QSocketNotifier::Read);
        QObject::connect(&ended, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        // The process may have ended before the notifier was watching.
        if (!PollProcess(processFd, 0)) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The loop also ends when the application quits: the wait is then finished without the pump.
    return PollProcess(processFd, -1);
}

bool QtTrash(const kvString& path) { return QFile::moveToTrash(QString::fromStdString(path)); }

}  // namespace

namespace platform {

void InstallUtilityLibraryDesktopHooks() {
    kvProcess::SetWaitHook(&QtProcessWait);
    kvFileSystem::SetTrashFunction(&QtTrash);
}

}  // namespace platform
