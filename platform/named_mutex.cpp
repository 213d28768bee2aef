#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

const char* KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISREG(mode)) return "a regular file";
    return "of an unknown kind";
}

std::string OwnerAndMode(const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "belongs to " + DescribeUser(st.st_uid) + " and group " + DescribeGroup(st.st_gid) + ", mode " + mode;
}

// Why the lock file at path could not be used; `openError` is the open's errno (0 when it opened).
std::string UnusableLockFile(const std::string& path, int openError) {
    const std::string named = "The lock file \"" + path + "\" ";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int missing = errno;
        // Nothing at the path: the file could not be made in the folder.
        std::string text = named + "cannot be made (" + std::strerror(openError ? openError : missing) + ")";
        const std::size_t slash = path.find_last_of('/');
        struct stat folder {};
        const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
        if (slash != std::string::npos && ::stat(folderPath.c_str(), &folder) == 0) {
            text += "; its folder " + OwnerAndMode(folder);
        }
        return text + ".";
    }
    if (!S_ISREG(st.st_mode)) {
        return named + "is " + KindOf(st.st_mode) + ", not a regular file; it " + OwnerAndMode(st) + ".";
    }
    return named + "cannot be opened (" + std::strerror(openError) + "); it " + OwnerAndMode(st) + ".";
}

}  // namespace

NamedMutex::~NamedMutex() { Release(); }

std::string NamedMutex::MachineLockFolder() { return ChooseLockFolder(kInstalledLockFolder, 0); }

std::string NamedMutex::ChooseLockFolder(const std::string& installed, uid_t owner) {
    struct stat st {};
    if (::lstat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner &&
        (st.st_mode & S_IWOTH) == 0) {
        return installed;
    }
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
    m_strProblem.clear();
    m_Holder.reset();
    const std::string path = LockPath(folder, name);
    UniqueFd fd = OpenLockFile(path);
    if (!fd) {
        m_strProblem = UnusableLockFile(path, errno);
        return Result::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_strProblem = UnusableLockFile(path, 0);
        return Result::Failed;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            m_strProblem = "The lock file \"" + path + "\" cannot be locked (" + std::strerror(error) + ").";
            return Result::Failed;
        }
        m_Holder = FindFlockHolder(fd.get());
        m_strProblem = "The lock file \"" + path + "\" is held by " +
                       (m_Holder ? DescribeHolder(*m_Holder) : std::string("another process")) + ".";
        return Result::AlreadyHeld;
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
