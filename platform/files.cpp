#include "platform/files.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool MakePrivateFolder(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no folder named";
        return false;
    }
    std::size_t pos = 0;
    for (;;) {
        // Searching from pos + 1 skips a leading slash: "/a/b" yields "/a", then "/a/b" when find
        // returns npos and substr takes the whole string. Parents come first because mkdir makes
        // one level only.
        pos = folder.find('/', pos + 1);
        std::string part = folder.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return false;
        }
        if (pos == std::string::npos) break;
    }
    // EEXIST above also covers a plain file of that name, so only this check proves that the last
    // part is a folder. stat follows links, so a link to a folder passes.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "it is not a folder";
        return false;
    }
    return true;
}

namespace {

// Reads what is left of the descriptor into content; more than maxBytes is EFBIG.
bool ReadDescriptor(int fd, std::size_t maxBytes, std::string& content, int& error) {
    content.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > maxBytes - content.size()) {
            error = EFBIG;
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content, int& error) {
    return ReadRegularFile(path, content.max_size(), content, error);
}

UniqueFd OpenRegularFile(const std::string& path, int flags, int& error, struct stat* status) {
    // Without O_NONBLOCK the open of a FIFO waits for the other end, for ever if none comes.
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (!fd) {
        error = errno;
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    if (status != nullptr) *status = st;
    return fd;
}

std::size_t WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& content, int& error) {
    struct stat st {};
    const UniqueFd fd = OpenRegularFile(path, O_RDONLY, error, &st);
    if (!fd) return false;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        error = EFBIG;
        return false;
    }
    // The size may still change while the file is read; the bound holds all the same.
    return ReadDescriptor(fd.get(), maxBytes, content, error);
}

namespace {

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // Without this case "/name" would give an empty folder, as substr(0, 0) does.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, int& error) {
    // The replacement stands in for a write in place: a file that the caller could not open for
    // writing is refused, not silently swapped for one of the caller's own. The probe neither waits
    // (a FIFO without a reader fails with ENXIO) nor changes the file.
    {
        const UniqueFd existing(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!existing && errno != ENOENT) {
            error = errno;
            return false;
        }
    }
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        error = errno;
        return false;
    }
    // A write that takes no byte sets no errno: a stale one of the calls before must not stand for it.
    errno = 0;
    if (::fchmod(fd.get(), 0600) != 0 || WriteAll(fd.get(), content.data(), content.size()) != content.size() ||
        ::fsync(fd.get()) != 0) {
        error = errno ? errno : EIO;
        fd.reset();
        ::unlink(temp.c_str());
        return false;
    }
    // fsync has reported every write error of the file, so its close has nothing left to report.
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return false;
    }
    // The new file is complete under its name; a failed sync of the folder only leaves the rename's
    // durability to the file system's own schedule, so it is no failure of the replacement.
    const UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) {
        [[maybe_unused]] const int synced = ::fsync(folder.get());
    }
    return true;
}

namespace {

// Checks the owner of what fd refers to and takes the group's and others' bits away.
bool SecureDescriptor(int fd, const struct stat& st, const std::string& path, bool folder, uid_t owner,
                      std::vector<SPrivacyFix>& fixes, std::string& error) {
    const char* what = folder ? "The folder " : "The file ";
    if (st.st_uid != owner) {
        error = what + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                "), not to the user that runs the server (uid " + std::to_string(owner) +
                "); the server does not use it";
        return false;
    }
    const unsigned mode = st.st_mode & 07777;
    // Modes without group or other bits stay untouched, special bits included. Otherwise only the
    // owner's bits survive: 02750 has 050 set and becomes 0700, losing set-group-ID too.
    if ((mode & 077) == 0) return true;
    const unsigned tightened = mode & 0700;
    if (::fchmod(fd, tightened) != 0) {
        error = std::string("Cannot close ") + (folder ? "the folder " : "the file ") + path +
                " to other users: " + std::strerror(errno);
        return false;
    }
    fixes.push_back(SPrivacyFix{path, folder, mode, tightened});
    return true;
}

}  // namespace

bool SecurePrivateFolder(const std::string& folder, const std::vector<std::string>& fileNames, uid_t owner,
                         std::vector<SPrivacyFix>& fixes, std::string& error) {
    // The folder itself is the installation's own setting and may be reached through a link.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        if (errno == ENOENT) return true;
        error = "Cannot open the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) {
        error = "Cannot check the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!SecureDescriptor(dir.get(), st, folder, true, owner, fixes, error)) return false;

    for (const std::string& name : fileNames) {
        const std::string path = JoinPath(folder, name);
        // Opening relative to dir keeps the lookup in the folder just checked, even if its path is
        // renamed meanwhile. O_NONBLOCK keeps a FIFO without a writer from blocking the open; the
        // S_ISREG test then refuses it.
        const UniqueFd file(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (file.get() < 0) {
            if (errno == ENOENT) continue;
            error = errno == ELOOP ? "The file " + path + " is a symbolic link; the server does not use it"
                                   : "Cannot open the file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (::fstat(file.get(), &st) != 0) {
            error = "Cannot check the file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "The file " + path + " is not a regular file; the server does not use it";
            return false;
        }
        if (!SecureDescriptor(file.get(), st, path, false, owner, fixes, error)) return false;
    }
    return true;
}

}  // namespace platform
