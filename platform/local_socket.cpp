#include "platform/local_socket.h"

#include "platform/user_database.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

namespace {

std::string Reason(const std::string& path, const char* what) { return "\"" + path + "\" " + what; }

std::string SystemReason(const std::string& path, const char* what, int error) {
    return Reason(path, what) + ": " + std::strerror(error);
}

// Fills the address; false when the path does not fit sun_path with its terminating zero.
bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() > LocalSocketPathMax()) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The folder's status without following a symbolic link; false with the reason when it cannot be read.
bool FolderStatus(const std::string& folder, struct stat& st, std::string& error) {
    if (::lstat(folder.c_str(), &st) == 0) return true;
    error = SystemReason(folder, "cannot be read", errno);
    return false;
}

bool CheckPrivate(const std::string& folder, const struct stat& st, uid_t uid, std::string& error) {
    if (S_ISLNK(st.st_mode)) {
        error = Reason(folder, "is a symbolic link");
    } else if (!S_ISDIR(st.st_mode)) {
        error = Reason(folder, "is not a folder");
    } else if (st.st_uid != uid) {
        error = Reason(folder, "belongs to another user");
    } else if ((st.st_mode & 077) != 0) {
        error = Reason(folder, "is open to the group or to others");
    } else {
        return true;
    }
    return false;
}

}  // namespace

std::size_t LocalSocketPathMax() { return sizeof(sockaddr_un{}.sun_path) - 1; }

bool IsPrivateFolder(const std::string& folder, uid_t uid, std::string& error) {
    struct stat st {};
    return FolderStatus(folder, st, error) && CheckPrivate(folder, st, uid, error);
}

bool IsUsersOwnFolder(const std::string& folder, uid_t uid, std::string& error) {
    struct stat st {};
    if (folder.empty() || folder[0] != '/') {
        error = Reason(folder, "is no absolute path");
    } else if (::stat(folder.c_str(), &st) != 0) {
        error = SystemReason(folder, "cannot be read", errno);
    } else if (!S_ISDIR(st.st_mode)) {
        error = Reason(folder, "is not a folder");
    } else if (st.st_uid != uid) {
        error = Reason(folder, "belongs to another user");
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = Reason(folder, "may be written by the group or by others");
    } else {
        return true;
    }
    return false;
}

bool ResolveRuntimeFolder(const char* xdgRuntimeDir, const std::string& home, uid_t uid, bool create,
                          std::string& folder, std::string& error) {
    // The session's runtime folder is made by the login manager; it may be reached through a link.
    if (std::string ignored; xdgRuntimeDir && IsUsersOwnFolder(xdgRuntimeDir, uid, ignored)) {
        folder = xdgRuntimeDir;
        return true;
    }
    // Only the user may make or replace a name in the home.
    if (!IsUsersOwnFolder(home, uid, error)) return false;
    const std::string own = (home.back() == '/' ? home : home + "/") + ".quenfold-run";
    if (own.size() + 1 + kRuntimeSocketNameMax > LocalSocketPathMax()) {
        error = Reason(own, "leaves no room for a socket name in a local socket address (at most ") +
                std::to_string(LocalSocketPathMax()) + " bytes)";
        return false;
    }
    struct stat st {};
    if (::lstat(own.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            error = SystemReason(own, "cannot be used", errno);
            return false;
        }
        if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
            error = SystemReason(own, "cannot be made", errno);
            return false;
        }
        if (!FolderStatus(own, st, error)) return false;
    }
    if (!CheckPrivate(own, st, uid, error)) return false;
    folder = own;
    return true;
}

namespace {

// $HOME when it is an absolute path, else the home of the user database's entry; empty when neither.
std::string HomeFolder(uid_t uid) {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) : UserHome(uid);
}

}  // namespace

bool UserRuntimeFolder(bool create, std::string& folder, std::string& error) {
    const uid_t uid = ::geteuid();
    return ResolveRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), HomeFolder(uid), uid, create, folder, error);
}

LocalListener::~LocalListener() { Close(); }

bool LocalListener::Open(const std::string& path, int backlog, std::string& error) {
    Close();
    sockaddr_un address {};
    if (!MakeAddress(path, address)) {
        error = Reason(path, "does not fit a local socket address (at most ") +
                std::to_string(LocalSocketPathMax()) + " bytes)";
        return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        error = SystemReason(path, "has no socket", errno);
        return false;
    }
    // A socket file left by an earlier run of the same name; anything else is left to make bind fail.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && ::unlink(path.c_str()) != 0) {
        error = SystemReason(path, "is an old socket that cannot be removed", errno);
        return false;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = SystemReason(path, "cannot be bound", errno);
        return false;
    }
    // bind made the file under the process umask; the folder is private, so nobody else can connect
    // before the mode is narrowed.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), backlog) != 0) {
        error = SystemReason(path, "cannot be made private and listening", errno);
        ::unlink(path.c_str());
        return false;
    }
    fd_ = std::move(fd);
    path_ = path;
    return true;
}

void LocalListener::Close() {
    if (!fd_) return;
    // Unlinked first, so that no client can find the name of a socket that is about to close.
    ::unlink(path_.c_str());
    fd_.reset();
    path_.clear();
}

LocalAcceptResult AcceptLocalPeer(int listenFd, uid_t expectedUid, UniqueFd& client, uid_t& peerUid, int& error) {
    for (;;) {
        UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            const int e = errno;
            if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
            if (e == EAGAIN || e == EWOULDBLOCK) return LocalAcceptResult::NoneWaiting;
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) return LocalAcceptResult::Shortage;
            error = e;
            return LocalAcceptResult::Failed;
        }
        ucred credentials {};
        socklen_t size = sizeof(credentials);
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            size != sizeof(credentials)) {
            peerUid = static_cast<uid_t>(-1);
            return LocalAcceptResult::Refused;
        }
        peerUid = credentials.uid;
        if (credentials.uid != expectedUid) return LocalAcceptResult::Refused;
        client = std::move(fd);
        return LocalAcceptResult::Accepted;
    }
}

UniqueFd ConnectLocal(const std::string& path) {
    sockaddr_un address {};
    if (!MakeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return UniqueFd();
    return fd;
}

}  // namespace platform
