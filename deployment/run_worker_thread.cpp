#include "deployment/run_worker_thread.h"

#include "core/timed_message.h"
#include "platform/message_pump.h"
#include "platform/thread.h"

#include <utility>

bool RunOnWorkerThreadAndWait(std::function<void()> body) {
    platform::Thread worker;
    if (!worker.Create(std::move(body), true)) return false;
    worker.Resume();
    // Whatever ends this wait (the work, a quit, a failed wait), the join waits for the work to end
    // before anything it uses goes; the pump only keeps the windows alive meanwhile.
    (void)platform::WaitWithMessagePump({&worker.Finished()});
    worker.Join();
    return true;
}

bool RunWorkerThread(std::function<void()> body) {
    if (RunOnWorkerThreadAndWait(std::move(body))) return true;
    ShowMessageBox("The Thread could NOT be started.\r\nThis error is FATAL!", ANSWER_OK, EBoxIcon::None, ANSWER_OK);
    return false;
}
