#pragma once
// A machine-wide named lock standing in for a named kernel mutex: an exclusive flock on one lock
// file per name. The lock dies with the process, so a crashed server never blocks the next start.

#include <string>

namespace platform {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    enum class Result { Acquired, AlreadyHeld, Failed };
    // Takes the lock named `name` ("Global\Name" style names are accepted; the part after the last
    // backslash names the file). AlreadyHeld when another process (or object) holds it.
    Result Create(const std::string& name);
    // Releases the lock; the file stays (removing it would let two processes lock two files).
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

    // The folder of the lock files: $XDG_RUNTIME_DIR, else /run/lock, else the temporary folder.
    static std::string LockFolder();
    static std::string LockPath(const std::string& name);

private:
    int m_fd = -1;
};

}  // namespace platform
