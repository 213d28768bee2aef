#include "processor/worker_start.h"

#include "platform/message_pump.h"

WorkerStart StartWorkerThread(std::unique_ptr<platform::Thread>& thread, std::function<void()> body,
                              platform::Event& failed, platform::Event& started, platform::Event& stop) {
    thread = std::make_unique<platform::Thread>();
    if (!thread->Create(std::move(body), true)) {
        thread.reset();
        return WorkerStart::CouldNotCreate;
    }
    thread->Resume();
    const int woken = platform::WaitWithMessagePump({&failed, &started, &stop});
    if (woken == 1) return WorkerStart::Started;
    // Whatever ended the wait, the thread may be running: it is told to stop, and waited for.
    stop.Set();
    thread->Join();
    // A wait that failed is not the thread's failure nor a quit: nobody knows whether it started.
    return woken == platform::WAIT_FAILED_RESULT ? WorkerStart::WaitFailed : WorkerStart::Ended;
}
