#include "platform/ui/qt_message_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <memory>

namespace platform {

namespace {
// The value with which a signalled event ends the inner loop; the application's exit ends every
// running loop of the thread with another value (and a loop started after it returns -1 at once).
constexpr int kEventSignalled = 1;
}  // namespace

QtMessagePump::QtMessagePump() { InstallMessagePump(this); }

QtMessagePump::~QtMessagePump() { InstallMessagePump(nullptr); }

int QtMessagePump::WaitForAny(const std::vector<Event*>& events) {
    // An event without its descriptor can never end the loop.
    for (const Event* event : events) {
        if (!event->IsValid()) return WAIT_FAILED_RESULT;
    }
    QEventLoop loop;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (Event* event : events) {
        auto notifier = std::make_unique<QSocketNotifier>(event->Descriptor(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [&loop] { loop.exit(kEventSignalled); });
        notifiers.push_back(std::move(notifier));
    }
    // What is already waiting in the queue is handled before an event that is already signalled ends
    // the wait.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (;;) {
        const int index = WaitAny(events, 0);
        if (index >= 0) return index;
        // A failed look at the events would fail again: the loop could only run until the quit.
        if (index == WAIT_FAILED_RESULT) return WAIT_FAILED_RESULT;
        // Another waiter may have taken an auto-reset signal first: then the loop simply runs again.
        if (loop.exec() != kEventSignalled) return PUMP_QUIT_RESULT;
    }
}

}  // namespace platform
