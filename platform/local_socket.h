#pragma once
// Local message sockets standing in for a message-mode named pipe: AF_UNIX SOCK_SEQPACKET sockets in
// the user's private runtime folder. Each send is one message and each receive takes one message, so
// message boundaries are kept as a message-mode pipe keeps them. Only the same user may use them: the
// folder is closed to everyone else, the socket file has mode 0600, and every accepted peer's user id
// is read from the kernel (SO_PEERCRED) and compared.

#include "platform/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// The longest socket path that fits sockaddr_un's sun_path with its terminating zero (107 bytes).
std::size_t LocalSocketPathMax();

// The longest socket name that the runtime folder must leave room for in a socket path.
inline constexpr std::size_t kRuntimeSocketNameMax = 32;

// The rules of the runtime folder that holds the user's local sockets:
// - $XDG_RUNTIME_DIR when it is set to an absolute path of a folder that belongs to the user and that
//   neither the group nor others may write to;
// - otherwise "<home>/.quenfold-run", below the user's home (which must belong to the user and be
//   closed to the group's and others' writes, so no one else can make or replace the name): made with
//   mode 0700 when missing, and refused when it is a symbolic link, no folder, another user's, or has
//   any group or other permission bit, or when a socket name of kRuntimeSocketNameMax bytes in it
//   would not fit a socket address.
// `xdgRuntimeDir` is the variable's value (null when unset); `home` the user's home folder; `create`
// makes the fallback folder when it is missing (a client that only connects passes false). True with
// the folder; false with a text that names the path and the reason.
[[nodiscard]] bool ResolveRuntimeFolder(const char* xdgRuntimeDir, const std::string& home, uid_t uid, bool create,
                                        std::string& folder, std::string& error);
// The same for the calling process: its $XDG_RUNTIME_DIR, its home ($HOME when it is an absolute path,
// else the user database's entry) and geteuid().
[[nodiscard]] bool UserRuntimeFolder(bool create, std::string& folder, std::string& error);
// True when the folder (reached through symbolic links, as a session's runtime folder may be) is a
// folder that belongs to `uid` and that neither the group nor others may write to: the rule of the
// session's runtime folder, of the home below which the fallback folder lies, and of other folders of
// the user's that a process of the same user reads from. False with a text naming the path and why.
[[nodiscard]] bool IsUsersOwnFolder(const std::string& folder, uid_t uid, std::string& error);
// True when the folder exists, is no symbolic link, is a folder, belongs to `uid` and has no group or
// other permission bits (the rule of a folder the caller names instead of the runtime folder).
[[nodiscard]] bool IsPrivateFolder(const std::string& folder, uid_t uid, std::string& error);

// A listening SOCK_SEQPACKET socket (close-on-exec, non-blocking) bound to a path. The socket file is
// unlinked when the listener closes.
class LocalListener {
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Binds and listens at the path: a path that does not fit sun_path is refused; a stale socket file
    // of an earlier run at the path is unlinked first (anything else there is left alone and the bind
    // fails); the file gets mode 0600 before the socket listens. The folder must be private (the
    // caller checks it), so no one else can reach the file between bind and chmod. False with a text
    // naming the path and the system's reason; nothing is left open or bound then.
    [[nodiscard]] bool Open(const std::string& path, int backlog, std::string& error);
    // Closes the socket and unlinks its file; nothing when not open.
    void Close();

    [[nodiscard]] bool IsOpen() const { return fd_.valid(); }
    int Descriptor() const { return fd_.get(); }
    const std::string& Path() const { return path_; }

private:
    UniqueFd fd_;
    std::string path_;
};

enum class LocalAcceptResult {
    Accepted,     // client holds the connection of a peer of the expected user
    Refused,      // a peer of another user connected; it was closed without a word (peerUid says who)
    NoneWaiting,  // no connection is waiting (the listener is non-blocking)
    Shortage,     // no descriptor or memory for now; try again after a pause
    Failed,       // the listener itself failed; error holds errno
};

// Accepts one waiting connection (close-on-exec, non-blocking) and reads its peer's credentials. A
// peer whose user id differs from expectedUid, or whose credentials cannot be read, is closed at once.
// Connections that went away before they were accepted are skipped.
[[nodiscard]] LocalAcceptResult AcceptLocalPeer(int listenFd, uid_t expectedUid, UniqueFd& client,
                                                uid_t& peerUid, int& error);

// Connects a blocking SOCK_SEQPACKET socket (close-on-exec) to the path; not valid when it cannot
// connect (errno says why; ENAMETOOLONG for a path that does not fit).
[[nodiscard]] UniqueFd ConnectLocal(const std::string& path);

}  // namespace platform
