#pragma once
// Who holds a lock file and who owns one: the words a refused lock is reported with. The kernel lists
// every flock lock in /proc/locks with the process that took it and the file's device and inode; a
// process whose entry cannot be read (another pid namespace, a hidden /proc) is simply not found.

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// The process that holds a lock, as far as the system shows it.
struct SLockHolder {
    pid_t pid = 0;
    std::string command;       // the process's name (/proc/<pid>/comm); empty when unreadable
    std::optional<uid_t> uid;  // the process's user; none when unreadable
};

// The pid of the process whose flock lock (shared or exclusive, not a waiter) is on the file of that
// device and inode, read from a /proc/locks text; none when no such entry names a pid.
[[nodiscard]] std::optional<pid_t> FlockHolderPid(const std::string& procLocks, dev_t device, ino_t inode);

// The holder of the flock lock on the open file `fd`, from /proc/locks and /proc/<pid>.
[[nodiscard]] std::optional<SLockHolder> FindFlockHolder(int fd);

// "name (uid N)" when the user database knows the uid, else "uid N".
[[nodiscard]] std::string DescribeUser(uid_t uid);

// "name (gid N)" when the group database knows the gid, else "gid N".
[[nodiscard]] std::string DescribeGroup(gid_t gid);

// "process N (command) of user U", leaving out what is unknown.
[[nodiscard]] std::string DescribeHolder(const SLockHolder& holder);

}  // namespace platform
