/*
 * Turns a search text into file entries by cutting it at the last '/'. A last name without
 * wildcards is looked up directly with kvFsFindExact; otherwise the folder in front of it is read
 * and each name tested by MatchesWildcards. Both ways fill the entry through kvFsStatEntry, so
 * attributes and times mean the same in either case. kvFsFindFirst is the same search with a
 * visitor that stops at once.
 */
#include "kvlib/kv_fs_entry.h"

#include "kvlib/kv_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

std::uint64_t FromStatx(const statx_timestamp& stamp) { return kvFileTimeFromUnix(stamp.tv_sec, stamp.tv_nsec); }

// Owns a DIR stream.
struct DirCloser {
    void operator()(DIR* dir) const { (void)::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// '*' any run of characters, '?' any one character, every other character itself; one pass with
// backtracking to the last '*' only, so the time stays proportional to name times pattern.
bool MatchesWildcards(const char* name, const char* pattern) {
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        // Tested before the literal comparison, so that a '*' in the name itself cannot use up the
        // pattern's '*' as an ordinary character.
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            // The last '*' takes one more character and the rest is tried again. With "*ab" on
            // "abab" the first "ab" uses up the pattern too early; retries start at offset 1, then
            // 2, where name and pattern end together.
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // With the name used up only '*' may remain: "a*" matches "a", "a?" does not.
    return *pattern == '\0';
}

}  // namespace

bool kvFsEntry::IsFolder() const { return (m_Attributes & eFileAttributeDirectory) != 0; }

bool kvFsStatEntry(int dirFd, const char* path, const kvString& name, kvFsEntry& entry) {
    constexpr unsigned kMask =
        STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BLOCKS | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
    struct statx own {};
    // Asks about the name itself first, so a link that points nowhere still counts as found.
    if (::statx(dirFd, path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMask, &own) != 0) return false;
    struct statx data = own;
    const bool link = S_ISLNK(own.stx_mode);
    // A link answers with what it points to; one that points nowhere with its own data.
    if (link && ::statx(dirFd, path, AT_NO_AUTOMOUNT, kMask, &data) != 0) data = own;
    // Reset only after statx succeeded; a failed call leaves the caller's entry as it was.
    entry = kvFsEntry{};
    entry.m_Name = name;
    if (S_ISDIR(data.stx_mode)) entry.m_Attributes |= eFileAttributeDirectory;
    if ((data.stx_mode & S_IWUSR) == 0) entry.m_Attributes |= eFileAttributeReadOnly;
    if (!name.empty() && name[0] == '.' && name != kvFsDot && name != kvFsDotDot) {
        entry.m_Attributes |= eFileAttributeHidden;
    }
    if (link) entry.m_Attributes |= eFileAttributeReparsePoint;
    // stx_blocks counts units of 512 bytes: a file of 1048576 bytes with 8 blocks occupies 4096
    // and is marked sparse.
    if (S_ISREG(data.stx_mode) && (data.stx_mask & STATX_BLOCKS) != 0 && data.stx_blocks * 512 < data.stx_size) {
        entry.m_Attributes |= eFileAttributeSparse;
    }
    entry.m_Size = data.stx_size;
    entry.m_Accessed = FromStatx(data.stx_atime);
    entry.m_Modified = FromStatx(data.stx_mtime);
    if ((data.stx_mask & STATX_BTIME) != 0) {
        entry.m_Created = FromStatx(data.stx_btime);
    } else {
        // No birth time kept: the earlier of the last write and the last status change stands in.
        const std::uint64_t changed = FromStatx(data.stx_ctime);
        entry.m_Created = changed < entry.m_Modified ? changed : entry.m_Modified;
    }
    return true;
}

bool kvFsFind(const kvString& searchText, const std::function<bool(const kvFsEntry&)>& visit) {
    if (searchText.empty() || searchText.back() == '/') return false;
    const std::size_t separator = searchText.rfind('/');
    const kvString name = separator == kvString::npos ? searchText : searchText.Mid(separator + 1);
    if (!kvFileSystem::HasWildcards(name)) {
        kvFsEntry entry;
        if (!kvFsFindExact(searchText, entry)) return false;
        (void)visit(entry);
        return true;
    }
    // "a*" searches ".", "/a*" the root, since the text left of its separator is empty, and
    // "/tmp/a*" searches "/tmp".
    const kvString folder = separator == kvString::npos ? kvFsDot
                            : separator == 0            ? kvFsSlash
                                                        : searchText.Left(separator);
    // "*.*" has always meant every name, with or without a dot.
    const kvString pattern = name == "*.*" ? kvFsAsterisk : name;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    DirPtr dir(::fdopendir(dirFd));
    // On success the stream owns dirFd and closes it; only after a failure must it be closed here.
    if (!dir) {
        (void)::close(dirFd);
        return false;
    }
    bool found = false;
    while (const dirent* item = ::readdir(dir.get())) {
        if (!MatchesWildcards(item->d_name, pattern.c_str())) continue;
        kvFsEntry entry;
        // A name removed since it was listed fails here and is skipped without ending the search.
        if (!kvFsStatEntry(::dirfd(dir.get()), item->d_name, kvString(item->d_name), entry)) continue;
        // Set before the visit, so a visitor that stops at the first entry still gets true.
        found = true;
        if (!visit(entry)) break;
    }
    return found;
}

bool kvFsFindExact(const kvString& path, kvFsEntry& entry) {
    if (path.empty() || path.back() == '/') return false;
    const std::size_t separator = path.rfind('/');
    return kvFsStatEntry(AT_FDCWD, path.c_str(), separator == kvString::npos ? path : path.Mid(separator + 1), entry);
}

bool kvFsFindFirst(const kvString& searchText, kvFsEntry& entry) {
    return kvFsFind(searchText, [&entry](const kvFsEntry& found) {
        entry = found;
        return false;
    });
}
