#pragma once
// Running one piece of work on a worker thread while the calling thread (the user-interface thread)
// keeps its windows alive: the call returns when the work is over.

#include <functional>

// Runs the body on a new worker thread and waits for it with the message pump; false, and the body
// has not run, when no thread can be made.
[[nodiscard]] bool RunOnWorkerThreadAndWait(std::function<void()> body);

// The same, and a thread that cannot be started is reported to the operator as fatal ("The Thread
// could NOT be started.").
bool RunWorkerThread(std::function<void()> body);

// The procedure with its argument, as a worker thread's procedure takes one.
template <class TArgument>
bool RunWorkerThread(int (*procedure)(TArgument*), TArgument* argument) {
    return RunWorkerThread([procedure, argument] { procedure(argument); });
}
