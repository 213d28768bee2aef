#pragma once
// A machine-wide named lock standing in for a named kernel mutex: an exclusive flock on one lock
// file per name. The lock dies with the process, so a crashed server never blocks the next start.
//
// The lock files live in one folder that every user of the machine shares (MachineLockFolder), so a
// server started from a desktop session and one started as a service see each other's locks. That
// folder is world-writable and sticky: a lock file is never followed through a symbolic link, never
// unlinked (another process may hold a lock on it), and made with mode 0644, since flock needs only
// a descriptor open for reading, so every other user can open it read-only and take the lock too.

#include "platform/unique_fd.h"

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
    // a regular file (a symbolic link, a pipe, a folder).
    [[nodiscard]] Result Create(const std::string& name, const std::string& folder = MachineLockFolder());
    // Releases the lock; the file stays (removing it would let two processes lock two files).
    void Release();
    bool IsHeld() const { return m_fd.valid(); }

    // The folder of the machine's lock files, the same for every user and every session:
    // /run/lock, else /var/lock, else /tmp, whichever first is a folder of root's that every user may
    // write to and that is sticky (mode 1777); /tmp when none is.
    static std::string MachineLockFolder();
    static std::string LockPath(const std::string& folder, const std::string& name);

private:
    UniqueFd m_fd;  // the locked file; none while no lock is held
};

}  // namespace platform
