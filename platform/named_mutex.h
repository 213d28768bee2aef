#pragma once
// A machine-wide named lock standing in for a named kernel mutex: an exclusive flock on one lock
// file per name. The lock dies with the process, so a crashed server never blocks the next start.
//
// The lock files live in one folder of the machine (MachineLockFolder), so a server started from a
// desktop session and one started as a service see each other's locks. An installed system has a
// folder of its own for them that only root and the service's group may write; elsewhere it is the
// machine's shared sticky lock folder. A lock file is never followed through a symbolic link, never
// unlinked (another process may hold a lock on it), and made with mode 0644, since flock needs only
// a descriptor open for reading, so every other user of the folder can open it and take the lock too.

#include "platform/lock_holder.h"
#include "platform/unique_fd.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    enum class Result { Acquired, AlreadyHeld, Failed };
    // Takes the lock named `name` in the folder ("Global\Name" style names are accepted; the part
    // after the last backslash names the file). AlreadyHeld when another process (or object) holds it;
    // Failed when the lock file cannot be opened or made, or the name is taken by something that is not
    // a regular file (a symbolic link, a pipe, a folder). Problem() then says why.
    [[nodiscard]] Result Create(const std::string& name, const std::string& folder = MachineLockFolder());
    // Releases the lock; the file stays (removing it would let two processes lock two files).
    void Release();
    bool IsHeld() const { return m_fd.valid(); }

    // Why the last Create did not take the lock, as a sentence that names the lock file: who holds it
    // (when the system can tell), or what the path is and who owns it. Empty after a lock was taken.
    const std::string& Problem() const { return m_strProblem; }
    // The process that held the lock at the last AlreadyHeld, when the system could tell.
    const std::optional<SLockHolder>& Holder() const { return m_Holder; }

    // The folder that the installed package makes for the server's locks.
    static constexpr const char* kInstalledLockFolder = "/run/lock/quenfold";
    // The folder of the machine's lock files, the same for every user and every session:
    // ChooseLockFolder(kInstalledLockFolder, 0).
    static std::string MachineLockFolder();
    // `installed` when it is a folder (not a symbolic link) that belongs to `owner` and that others
    // may not write to; otherwise /run/lock, else /var/lock, else /tmp, whichever first is a folder of
    // root's that every user may write to and that is sticky (mode 1777); /tmp when none is.
    static std::string ChooseLockFolder(const std::string& installed, uid_t owner);
    static std::string LockPath(const std::string& folder, const std::string& name);

private:
    UniqueFd m_fd;  // the locked file; none while no lock is held
    std::string m_strProblem;
    std::optional<SLockHolder> m_Holder;
};

}  // namespace platform
