#pragma once
// kvProcess: starts another program with a command line, optionally waits for it to end, and answers
// whether it has ended and with which exit code. A failure to start throws kvException.
//
// On this platform:
// - The program is started with posix_spawn, never through a shell, with the caller's environment,
//   current folder and every descriptor not marked close-on-exec. An application path holding a '/' is
//   used as it is (relative to the current folder); a bare name is looked up in the folders of PATH
//   (the C library's default path when PATH is unset), the first regular file there that the caller
//   may execute being taken; empty and relative PATH entries are skipped, so a bare name never starts
//   a program of the current folder by accident.
// - The command line is split into arguments as a Windows program splits its own (SplitCommandLine),
//   so that no text of it is ever read by a shell. The started program sees the application path as its
//   first argument and the command line's arguments after it.
// - The process's handle is a pidfd. A wait (WaitWithMessagePump) blocks until the pidfd becomes
//   readable: by default in poll, or in the wait hook that the program installs (SetWaitHook). A program
//   with windows installs one that runs a local event loop excluding user input, woken by a socket
//   notifier on the pidfd, so that its windows are painted while their input is dropped. Nothing polls
//   in a loop.
// - Exit codes: the code the program passed to exit; a program ended by a signal reports 128 + the
//   signal number, as a shell does. The still-active code 259 never occurs here (codes are 0 to 255).
// - The ended child is reaped when the handles are closed; a child still running then is reaped,
//   without waiting for it, by a later Start or CloseHandles of any kvProcess.
//
// A kvProcess is used by one thread at a time. The wait hook is one process-wide setting, read and
// written atomically.

#include "kvlib/kv_string.h"

#include <sys/types.h>

// The started process: its pidfd (-1: none) and its process id (0: none).
struct kvProcessInformation {
    int m_ProcessFd = -1;
    pid_t m_ProcessId = 0;
};

// Waits until processFd (a pidfd) becomes readable, that is until its process has ended; returns false
// when the wait failed. A program with windows installs one that keeps them painted meanwhile.
using kvProcessWaitHook = bool (*)(int processFd);

class kvProcess {
public:
    kvProcess() = default;
    // Closes the handles; a child still running goes on and is reaped later.
    ~kvProcess();
    kvProcess(const kvProcess&) = delete;
    kvProcess& operator=(const kvProcess&) = delete;

    // Closes the handles of a previous process, then starts application with the arguments of
    // commandLine (may be empty) and, with wait, waits for it to end. False only for an empty
    // application path. Throws "Failed to start application (%s) with command line (%s)." when the
    // program cannot be found or started.
    bool Start(const kvString& application, const kvString& commandLine, bool wait);
    // The exit code of the ended process; 0 when there is no process, while it still runs, or when the
    // query fails.
    unsigned GetExitCode() const;
    // True when there is a process and it has ended.
    bool HasExited() const;
    // Closes the pidfd and forgets the process (reaping it once it has ended).
    void CloseHandles();
    // Waits for the process of processFd to end, in the installed wait hook or else in a plain blocking
    // wait. False at once for a handle below 0, false when the wait fails; true once the process ended.
    [[nodiscard]] static bool WaitWithMessagePump(int processFd);

    // Installs the process-wide wait hook; nullptr restores the plain blocking wait.
    static void SetWaitHook(kvProcessWaitHook hook) noexcept;

    // Splits a command line into arguments by the rules a Windows program applies to its own: blanks
    // and tabs separate arguments outside quotes; a double quote toggles quoting and is dropped; 2n
    // backslashes before a quote give n backslashes and the quote toggles, 2n + 1 give n backslashes and
    // a literal quote; backslashes before anything else are literal. "" gives an empty argument.
    static kvStringVector SplitCommandLine(const kvString& commandLine);

    kvProcessInformation m_ProcessInfo;
};
