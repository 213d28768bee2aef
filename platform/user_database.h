#pragma once
// Names and homes from the system's user and group databases (getpwuid_r, getgrgid_r).

#include <sys/types.h>

#include <string>

namespace platform {

// The user's login name; empty when the database has no entry for the uid.
[[nodiscard]] std::string UserName(uid_t uid);
// The user's home folder; empty when the database has no entry for the uid.
[[nodiscard]] std::string UserHome(uid_t uid);
// The group's name; empty when the database has no entry for the gid.
[[nodiscard]] std::string GroupName(gid_t gid);

}  // namespace platform
