#include "kvlib/kv_process.h"

#include "kvlib/kv_exception.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <new>
#include <vector>

extern char** environ;

namespace {

// pidfd_open through the system call itself: the C library's wrapper is missing or undeclared for C++
// in some of the versions this builds against. The descriptor is close-on-exec.
int OpenProcessFd(pid_t child) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, child, 0u)); }

// The installed wait hook; null: the plain blocking wait.
std::atomic<kvProcessWaitHook> g_WaitHook{nullptr};

// Children whose kvProcess closed its handles while they still ran. Guarded by g_AbandonedLock, which is
// held only around the list itself (waitid with WNOHANG never blocks).
std::mutex g_AbandonedLock;
std::vector<pid_t> g_Abandoned;

// Reaps the abandoned children that have ended meanwhile.
void ReapAbandoned() noexcept {
    std::lock_guard<std::mutex> lock(g_AbandonedLock);
    for (auto it = g_Abandoned.begin(); it != g_Abandoned.end();) {
        siginfo_t info{};
        const int result = ::waitid(P_PID, static_cast<id_t>(*it), &info, WEXITED | WNOHANG);
        // Ended and reaped now, or no longer a child of ours (reaped elsewhere): forget it.
        if ((result == 0 && info.si_pid != 0) || (result < 0 && errno != EINTR)) {
            it = g_Abandoned.erase(it);
        } else {
            ++it;
        }
    }
}

void Abandon(pid_t child) noexcept {
    std::lock_guard<std::mutex> lock(g_AbandonedLock);
    try {
        g_Abandoned.push_back(child);
    } catch (const std::bad_alloc&) {
        // Without room in the list the ended child stays a zombie until the program ends.
    }
}

// The child's state without reaping it: false when the query failed; ended tells whether it has ended,
// code its exit code then.
bool QueryChild(pid_t child, bool& ended, unsigned& code) {
    ended = false;
    code = 0;
    if (child <= 0) return false;
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return false;
    if (info.si_pid == 0) return true;  // still running
    ended = true;
    if (info.si_code == CLD_EXITED) {
        code = static_cast<unsigned>(info.si_status);
    } else {
        // Ended by a signal: the shell's convention.
        code = 128u + static_cast<unsigned>(info.si_status);
    }
    return true;
}

bool IsExecutableFile(const kvString& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to start for the application path: a path with a '/' as it is; a bare name from the absolute
// folders of PATH. Empty when none is found.
kvString ResolveProgram(const kvString& application) {
    if (application.find('/') != kvString::npos) return application;
    kvString searchPath;
    if (const char* path = ::getenv("PATH"); path != nullptr) {
        searchPath = path;
    } else {
        const size_t length = ::confstr(_CS_PATH, nullptr, 0);
        if (length > 0) {
            std::vector<char> buffer(length);
            if (::confstr(_CS_PATH, buffer.data(), length) == length) searchPath = buffer.data();
        }
    }
    kvString::size_type start = 0;
    while (start <= searchPath.size()) {
        kvString::size_type end = searchPath.find(':', start);
        if (end == kvString::npos) end = searchPath.size();
        const kvString folder(searchPath.substr(start, end - start));
        if (!folder.empty() && folder[0] == '/') {
            kvString candidate(folder);
            if (candidate.back() != '/') candidate += '/';
            candidate += application;
            if (IsExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return kvString();
}

// posix_spawnattr_t with its destruction.
class SpawnAttributes {
public:
    SpawnAttributes() : m_Ready(::posix_spawnattr_init(&m_Attributes) == 0) {}
    ~SpawnAttributes() {
        if (m_Ready) (void)::posix_spawnattr_destroy(&m_Attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // The child starts with no signal blocked and every signal at its default action, whatever this
    // thread blocks or this program ignores.
    [[nodiscard]] bool SetCleanSignals() {
        if (!m_Ready) return false;
        sigset_t none, all;
        if (::sigemptyset(&none) != 0 || ::sigfillset(&all) != 0) return false;
        return ::posix_spawnattr_setsigmask(&m_Attributes, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&m_Attributes, &all) == 0 &&
               ::posix_spawnattr_setflags(&m_Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    const posix_spawnattr_t* Get() const { return &m_Attributes; }

private:
    posix_spawnattr_t m_Attributes{};
    bool m_Ready;
};

}  // namespace

kvProcess::~kvProcess() { CloseHandles(); }

bool kvProcess::Start(const kvString& application, const kvString& commandLine, bool wait) {
    CloseHandles();
    ReapAbandoned();
    if (application.empty()) return false;

    const kvString program = ResolveProgram(application);
    const kvStringVector arguments = SplitCommandLine(commandLine);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(application.c_str()));
    for (const kvString& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    pid_t child = 0;
    if (program.empty() || !attributes.SetCleanSignals() ||
        ::posix_spawn(&child, program.c_str(), nullptr, attributes.Get(), argv.data(), environ) != 0) {
        throw kvException("Failed to start application (%s) with command line (%s).", application.c_str(),
                          commandLine.c_str());
    }
    m_ProcessInfo.m_ProcessId = child;
    // Our child stays waitable until we reap it, so its pid still names it here. Without a pidfd (the
    // descriptors are used up) the queries still work and a wait blocks in waitid.
    m_ProcessInfo.m_ProcessFd = OpenProcessFd(child);

    if (wait) {
        if (m_ProcessInfo.m_ProcessFd >= 0) {
            (void)WaitWithMessagePump(m_ProcessInfo.m_ProcessFd);
        } else {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
        }
    }
    return true;
}

unsigned kvProcess::GetExitCode() const {
    bool ended = false;
    unsigned code = 0;
    if (!QueryChild(m_ProcessInfo.m_ProcessId, ended, code) || !ended) return 0;
    return code;
}

bool kvProcess::HasExited() const {
    bool ended = false;
    unsigned code = 0;
    return QueryChild(m_ProcessInfo.m_ProcessId, ended, code) && ended;
}

void kvProcess::CloseHandles() {
    if (m_ProcessInfo.m_ProcessFd >= 0) (void)::close(m_ProcessInfo.m_ProcessFd);
    m_ProcessInfo.m_ProcessFd = -1;
    const pid_t child = m_ProcessInfo.m_ProcessId;
    m_ProcessInfo.m_ProcessId = 0;
    if (child > 0) {
        siginfo_t info{};
        int result;
        do {
            result = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0 && info.si_pid == 0) Abandon(child);  // still running
    }
    ReapAbandoned();
}

bool kvProcess::WaitWithMessagePump(int processFd) {
    if (processFd < 0) return false;
    if (const kvProcessWaitHook hook = g_WaitHook.load(); hook != nullptr) return hook(processFd);
    pollfd wanted{processFd, POLLIN, 0};
    int result;
    do {
        result = ::poll(&wanted, 1, -1);
    } while (result < 0 && errno == EINTR);
    return result == 1 && (wanted.revents & POLLIN) != 0;
}

void kvProcess::SetWaitHook(kvProcessWaitHook hook) noexcept { g_WaitHook.store(hook); }

kvStringVector kvProcess::SplitCommandLine(const kvString& commandLine) {
    kvStringVector arguments;
    kvString current;
    bool inArgument = false;  // something, if only a pair of quotes, belongs to the current argument
    bool quoted = false;
    const kvString::size_type length = commandLine.size();
    for (kvString::size_type i = 0; i < length; ++i) {
        const char character = commandLine[i];
        if ((character == ' ' || character == '\t') && !quoted) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (character == '\\') {
            kvString::size_type count = 0;
            while (i + count < length && commandLine[i + count] == '\\') ++count;
            if (i + count < length && commandLine[i + count] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                } else {
                    quoted = !quoted;
                }
                i += count;  // the quote too
            } else {
                current.append(count, '\\');
                i += count - 1;
            }
        } else if (character == '"') {
            quoted = !quoted;
        } else {
            current += character;
        }
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}
