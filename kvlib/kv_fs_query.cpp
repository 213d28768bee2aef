/*
 * Answers questions about files, folders and disks by path. The file questions go through
 * kvFsFindFirst, so they follow links, and a path with wildcards is answered by the first match in
 * listing order. Times come from EntryTime as UTC file times, which EntryDate and the DOS
 * functions convert. The disk functions ask the system directly and report failure as 0 or false.
 */
#include "kvlib/kv_exception.h"
#include "kvlib/kv_file_system.h"
#include "kvlib/kv_fs_entry.h"
#include "kvlib/kv_pe_image.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <array>

namespace {

// The file time of an entry that is no folder; 0 for a folder or an unknown kind.
std::uint64_t EntryTime(const kvFsEntry& entry, int kind) {
    if (entry.IsFolder()) return 0;
    // The kinds are 0 for created, 1 for accessed and 2 for modified; the public functions pass
    // their kind through unchanged.
    switch (kind) {
        case 0: return entry.m_Created;
        case 1: return entry.m_Accessed;
        case 2: return entry.m_Modified;
        default: return 0;
    }
}

// The date of a file's time, without local conversion, with millisecond 0.
bool EntryDate(const kvString& path, int kind, kvDate* date) {
    // The caller's date is written only on success; each earlier return leaves it as it was.
    if (date == nullptr || path.empty()) return false;
    kvFsEntry entry;
    if (!kvFsFindFirst(path, entry) || entry.IsFolder()) return false;
    kvFileCalendar calendar;
    if (!kvFileTimeToCalendar(EntryTime(entry, kind), calendar)) return false;
    calendar.m_Millisecond = 0;
    *date = kvCalendarToDate(calendar);
    return true;
}

// A drive letter alone becomes "X:/"; other paths end in '/'.
kvString RootForm(const kvString& path) {
    if (path.size() == 1) return path + kvFsColon + kvFsBackslash;
    if (path.EndsWith(kvFsBackslash)) return path;
    return path + kvFsBackslash;
}

bool DiskFigures(const kvString& path, struct statvfs& figures) {
    if (path.empty()) return false;
    return ::statvfs(RootForm(path).c_str(), &figures) == 0;
}

}  // namespace

std::uint64_t kvFileSystem::GetCurrentFileTime(bool utc) {
    const std::uint64_t now = kvFileTimeNow();
    if (utc) return now;
    std::uint64_t local = 0;
    // When the conversion to local time fails, the UTC time is returned instead.
    return kvFileTimeToLocal(now, local) ? local : now;
}

void kvFileSystem::GetCurrentDosDateTime(std::uint16_t* dosDate, std::uint16_t* dosTime, bool utc) {
    if (dosDate == nullptr || dosTime == nullptr) return;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    // The conversion goes into local variables first, so the caller gets both values or neither.
    if (!kvFileTimeToDos(GetCurrentFileTime(utc), date, time)) return;
    *dosDate = date;
    *dosTime = time;
}

std::uint64_t kvFileSystem::GetFileTime(const kvString& path, int kind) {
    kvFsEntry entry;
    if (path.empty() || !kvFsFindFirst(path, entry)) return 0;
    return EntryTime(entry, kind);
}

bool kvFileSystem::GetFileDosDateTime(const kvString& path, int kind, std::uint16_t* dosDate, std::uint16_t* dosTime) {
    if (path.empty() || dosDate == nullptr || dosTime == nullptr) return false;
    const std::uint64_t fileTime = GetFileTime(path, kind);
    // 0 stands for a missing path, a folder or an unknown kind alike. A time that passes is
    // converted as UTC, without a shift to local time.
    if (fileTime == 0) return false;
    return kvFileTimeToDos(fileTime, *dosDate, *dosTime);
}

bool kvFileSystem::GetModifiedDate(const kvString& path, kvDate* date) { return EntryDate(path, 2, date); }

bool kvFileSystem::GetCreatedDate(const kvString& path, kvDate* date) { return EntryDate(path, 0, date); }

// A link whose target is missing counts as an existing file, because kvFsStatEntry then describes
// the link itself.
bool kvFileSystem::FileExists(const kvString& path) {
    kvFsEntry entry;
    return kvFsFindFirst(path, entry) && !entry.IsFolder();
}

// A path ending in '/' is never found, so callers take the separator off first.
bool kvFileSystem::FolderExists(const kvString& path) {
    kvFsEntry entry;
    return kvFsFindFirst(path, entry) && entry.IsFolder();
}

bool kvFileSystem::IsReadOnly(const kvString& path) {
    kvFsEntry entry;
    // Read-only means that the owner's write bit is off; whether the current user may write is not
    // tested.
    return kvFsFindFirst(path, entry) && !entry.IsFolder() && (entry.m_Attributes & eFileAttributeReadOnly) != 0;
}

std::uint32_t kvFileSystem::GetFileSize(const kvString& path) {
    kvFsEntry entry;
    if (!kvFsFindFirst(path, entry) || entry.IsFolder()) return 0;
    // Only the low 32 bits are returned: a file of 4294967301 bytes gives 5.
    return static_cast<std::uint32_t>(entry.m_Size);
}

// Never returns false: an empty name, a missing file or a failed image check throws. Only the
// extensions exe and dll, in either case, have their content checked; other files pass once they
// exist.
bool kvFileSystem::IsExecutableImage(const kvString& path) {
    if (path.empty()) throw kvException("Filename cannot be empty.");
    if (!FileExists(path)) throw kvException("Cannot find file (%s).", path.c_str());
    const kvString extension = GetExtension(path, true);
    if (extension.empty()) return true;
    if (extension != "exe" && extension != "dll") return true;
    if (!kvPeImage::IsLoadableImage(path.c_str())) {
        throw kvException(
            "%s is not a valid Win32 application file format (not in correct \"Portable Executable\" format).",
            path.c_str());
    }
    return true;
}

std::uint64_t kvFileSystem::GetDiskTotalBytes(const kvString& path) {
    struct statvfs figures {};
    if (!DiskFigures(path, figures)) return 0;
    // f_blocks counts in units of f_frsize, so 1000 blocks of 4096 bytes make 4096000. The cast
    // comes first so that the product is formed in 64 bits.
    return static_cast<std::uint64_t>(figures.f_blocks) * figures.f_frsize;
}

std::uint64_t kvFileSystem::GetDiskFreeBytes(const kvString& path) {
    struct statvfs figures {};
    if (!DiskFigures(path, figures)) return 0;
    // f_bavail leaves out the blocks reserved for privileged users, so this can be less than all
    // the free space.
    return static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
}

bool kvFileSystem::IsNetworkDrive(const kvString& path) {
    if (path.empty()) return false;
    // A single character is taken as a drive letter, "C" becoming "C:/"; longer paths are asked as
    // given.
    const kvString asked = path.size() == 1 ? kvString(path + kvFsColon + kvFsBackslash) : path;
    struct statfs data {};
    if (::statfs(asked.c_str(), &data) != 0) return false;
    // NFS, SMB, CIFS, SMB2, AFS, kAFS, Coda, NCP, Ceph, 9P.
    static constexpr std::array<unsigned long, 10> kNetworkTypes = {
        0x6969UL,     0x517BUL,     0xFF534D42UL, 0xFE534D42UL, 0x5346414FUL,
        0x6B414653UL, 0x73757245UL, 0x564CUL,     0x00C36400UL, 0x01021997UL};
    // f_type may be a signed type, and a value such as 0xFF534D42 could then arrive with its upper
    // bits set. The mask removes them so that the comparison with the table holds.
    const auto type = static_cast<unsigned long>(data.f_type) & 0xFFFFFFFFUL;
    for (const unsigned long network : kNetworkTypes) {
        if (type == network) return true;
    }
    return false;
}
