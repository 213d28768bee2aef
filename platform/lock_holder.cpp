#include "platform/lock_holder.h"

#include "platform/files.h"
#include "platform/user_database.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace platform {

std::optional<pid_t> FlockHolderPid(const std::string& procLocks, dev_t device, ino_t inode) {
    // Lines read "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952895 0 EOF"; a process waiting for the
    // lock has "->" after the number and holds nothing. The device is written as hexadecimal major
    // and minor numbers, the inode in decimal.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%" PRIuMAX, major(device), minor(device),
                  static_cast<std::uintmax_t>(inode));
    std::istringstream lines(procLocks);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, place;
        long long pid = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK") continue;
        if (!(fields >> mode >> access >> pid >> place)) continue;
        if (place == wanted && pid > 0) return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

std::optional<SLockHolder> FindFlockHolder(int fd) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return std::nullopt;
    std::string locks;
    int error = 0;
    if (!ReadWholeFile("/proc/locks", locks, error)) return std::nullopt;
    const std::optional<pid_t> pid = FlockHolderPid(locks, file.st_dev, file.st_ino);
    if (!pid) return std::nullopt;

    SLockHolder holder;
    holder.pid = *pid;
    const std::string process = "/proc/" + std::to_string(*pid);
    if (ReadWholeFile(process + "/comm", holder.command, error)) {
        if (!holder.command.empty() && holder.command.back() == '\n') holder.command.pop_back();
        // Any process may name itself: what is not printable is shown as '?'.
        for (char& c : holder.command) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
        }
    } else {
        holder.command.clear();
    }
    // The owner of a process's /proc folder is the process's effective user.
    struct stat owner {};
    if (::stat(process.c_str(), &owner) == 0) holder.uid = owner.st_uid;
    return holder;
}

std::string DescribeUser(uid_t uid) {
    const std::string number = "uid " + std::to_string(uid);
    const std::string name = UserName(uid);
    return name.empty() ? number : name + " (" + number + ")";
}

std::string DescribeGroup(gid_t gid) {
    const std::string number = "gid " + std::to_string(gid);
    const std::string name = GroupName(gid);
    return name.empty() ? number : name + " (" + number + ")";
}

std::string DescribeHolder(const SLockHolder& holder) {
    std::string text = "process " + std::to_string(holder.pid);
    if (!holder.command.empty()) text += " (" + holder.command + ")";
    if (holder.uid) text += " of user " + DescribeUser(*holder.uid);
    return text;
}

}  // namespace platform
