#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

// A folder that any user may make files in, where only a file's owner may remove or rename it, and
// that belongs to root (so no user can change those rules).
bool IsSharedStickyFolder(const char* folder) {
    struct stat st {};
    if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
    constexpr mode_t kShared = S_ISVTX | S_IWOTH | S_IXOTH;
    return (st.st_mode & kShared) == kShared;
}

// Opens the lock file for reading without following a symbolic link; makes it (0644) when it does
// not exist. An existing file is opened without O_CREAT: with fs.protected_regular the kernel refuses
// O_CREAT on another user's file in a sticky folder even when its mode would let us read it.
UniqueFd OpenLockFile(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // Two rounds cover a file that another process makes between our open and our creation.
    for (int round = 0; round < 2; ++round) {
        UniqueFd fd(::open(path.c_str(), kFlags));
        if (fd || errno != ENOENT) return fd;
        UniqueFd created(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
        if (created) {
            // The umask may have taken the others' read bit: set the mode that lets every user lock.
            // Should that fail, the lock still works for this user; the file keeps what open gave it.
            [[maybe_unused]] const int modeSet = ::fchmod(created.get(), 0644);
            return created;
        }
        if (errno != EEXIST) return UniqueFd();
    }
    return UniqueFd();
}

}  // namespace

NamedMutex::~NamedMutex() { Release(); }

std::string NamedMutex::MachineLockFolder() {
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
        if (IsSharedStickyFolder(folder)) return folder;
    }
    return "/tmp";
}

std::string NamedMutex::LockPath(const std::string& folder, const std::string& name) {
    const std::size_t slash = name.find_last_of("\\/");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return folder + "/" + base + ".lock";
}

NamedMutex::Result NamedMutex::Create(const std::string& name, const std::string& folder) {
    Release();
    UniqueFd fd = OpenLockFile(LockPath(folder, name));
    if (!fd) return Result::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Result::Failed;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Result::AlreadyHeld : Result::Failed;
    }
    m_fd = std::move(fd);
    return Result::Acquired;
}

void NamedMutex::Release() {
    if (!m_fd) return;
    // Closing the descriptor drops the lock too; the explicit unlock only makes the order plain, so
    // its result adds nothing.
    [[maybe_unused]] const int unlocked = ::flock(m_fd.get(), LOCK_UN);
    m_fd.reset();
}

}  // namespace platform
