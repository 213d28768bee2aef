#pragma once
// The start of the processor interface's worker threads: the thread is created held at its gate, let
// go, and the caller waits, pumping messages on the user-interface thread, until the thread reports
// that it runs, that it failed, or until a stop is asked for.

#include "platform/event.h"
#include "platform/thread.h"

#include <functional>
#include <memory>

enum class WorkerStart {
    Started,         // the thread set its started event
    CouldNotCreate,  // the system gave no thread; nothing runs
    WaitFailed,      // the wait for the thread's report failed: the thread was told to stop and has ended
    Ended,           // failed, stopped or the application quit: the thread was told to stop and has ended
};

// The thread is kept in thread (reset when none could be created). Every result but Started leaves
// no thread running; the caller reports the two failures, CouldNotCreate and WaitFailed.
[[nodiscard]] WorkerStart StartWorkerThread(std::unique_ptr<platform::Thread>& thread, std::function<void()> body,
                                            platform::Event& failed, platform::Event& started, platform::Event& stop);
