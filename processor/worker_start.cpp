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
    if (platform::WaitWithMessagePump({&failed, &started, &stop}) == 1) return WorkerStart::Started;
    stop.Set();
    thread->Join();
    return WorkerStart::Ended;
}
