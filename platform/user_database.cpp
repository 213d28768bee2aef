#include "platform/user_database.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// Looks the entry up with lookUp(buffer, size), a reentrant call of the user or group database; a
// buffer too small (ERANGE: a group with many members, a long entry) is doubled up to 1 MiB.
template <typename LookUp>
bool LookUpEntry(int sizeName, LookUp lookUp) {
    constexpr std::size_t kLargest = 1 << 20;
    const long hint = ::sysconf(sizeName);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    for (;;) {
        const int result = lookUp(buffer.data(), buffer.size());
        if (result != ERANGE || buffer.size() >= kLargest) return result == 0;
        buffer.resize(buffer.size() * 2);
    }
}

// The field of the uid's entry, or empty.
template <typename Field>
std::string UserField(uid_t uid, Field field) {
    std::string value;
    passwd entry {};
    passwd* found = nullptr;
    const bool looked = LookUpEntry(_SC_GETPW_R_SIZE_MAX, [&](char* buffer, std::size_t size) {
        const int result = ::getpwuid_r(uid, &entry, buffer, size, &found);
        if (result == 0 && found && found->*field) value = found->*field;
        return result;
    });
    return looked ? value : std::string();
}

}  // namespace

std::string UserName(uid_t uid) { return UserField(uid, &passwd::pw_name); }

std::string UserHome(uid_t uid) { return UserField(uid, &passwd::pw_dir); }

std::string GroupName(gid_t gid) {
    std::string name;
    group entry {};
    group* found = nullptr;
    const bool looked = LookUpEntry(_SC_GETGR_R_SIZE_MAX, [&](char* buffer, std::size_t size) {
        const int result = ::getgrgid_r(gid, &entry, buffer, size, &found);
        if (result == 0 && found && found->gr_name) name = found->gr_name;
        return result;
    });
    return looked ? name : std::string();
}

}  // namespace platform
