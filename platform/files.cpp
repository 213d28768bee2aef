#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
        pos = folder.find('/', pos + 1);
        std::string part = folder.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return false;
        }
        if (pos == std::string::npos) break;
    }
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

bool ReadWholeFile(const std::string& path, std::string& content, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    content.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

namespace {

bool WriteAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, int& error) {
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, content) || ::fsync(fd) != 0) {
        error = errno ? errno : EIO;
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return false;
    }
    int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

namespace {

// A descriptor closed at the end of its scope.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Checks the owner of what fd refers to and takes the group's and others' bits away.
bool SecureDescriptor(int fd, const struct stat& st, const std::string& path, bool folder, uid_t owner,
                      std::vector<SPrivacyFix>& fixes, std::string& error) {
    const char* what = folder ? "The folder " : "The file ";
    if (st.st_uid != owner) {
        error = what + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                "), not to the user that runs the server (uid " + std::to_string(owner) + "); the server does not use it";
        return false;
    }
    const unsigned mode = st.st_mode & 07777;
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
    FdCloser dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        if (errno == ENOENT) return true;
        error = "Cannot open the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0) {
        error = "Cannot check the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!SecureDescriptor(dir.Get(), st, folder, true, owner, fixes, error)) return false;

    for (const std::string& name : fileNames) {
        const std::string path = JoinPath(folder, name);
        FdCloser file(::openat(dir.Get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (file.Get() < 0) {
            if (errno == ENOENT) continue;
            error = errno == ELOOP ? "The file " + path + " is a symbolic link; the server does not use it"
                                   : "Cannot open the file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (::fstat(file.Get(), &st) != 0) {
            error = "Cannot check the file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "The file " + path + " is not a regular file; the server does not use it";
            return false;
        }
        if (!SecureDescriptor(file.Get(), st, path, false, owner, fixes, error)) return false;
    }
    return true;
}

}  // namespace platform
