#include "platform/user_database.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

std::vector<char> EntryBuffer(int sizeName) {
    const long size = ::sysconf(sizeName);
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

// The field of the uid's entry, or empty.
template <typename Field>
std::string UserField(uid_t uid, Field field) {
    std::vector<char> buffer = EntryBuffer(_SC_GETPW_R_SIZE_MAX);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    const char* value = found->*field;
    return value ? value : "";
}

}  // namespace

std::string UserName(uid_t uid) { return UserField(uid, &passwd::pw_name); }

std::string UserHome(uid_t uid) { return UserField(uid, &passwd::pw_dir); }

std::string GroupName(gid_t gid) {
    std::vector<char> buffer = EntryBuffer(_SC_GETGR_R_SIZE_MAX);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->gr_name) return {};
    return found->gr_name;
}

}  // namespace platform
