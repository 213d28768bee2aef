#include "kvlib/kv_file_system.h"
#include "kvlib/kv_fs_entry.h"

#include <new>

namespace {

// The local date of a UTC file time, with milliseconds; unset when it has none.
kvDate LocalDate(std::uint64_t utc) {
    kvFileCalendar calendar;
    std::uint64_t local = 0;
    if (!kvFileTimeToLocal(utc, local) || !kvFileTimeToCalendar(local, calendar)) return kvDate();
    return kvCalendarToDate(calendar);
}

}  // namespace

std::size_t kvFileSystem::ListDirectory(const kvString& folder, const kvString& pattern, kvFileInfoVector& entries) {
    kvString base = folder;
    if (!base.empty()) {
        // Trailing separators go, but the root stays the root.
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (base != kvFsSlash && !FolderExists(base)) return 0;
    }
    // An empty folder searches the pattern alone, in the current folder.
    kvString search = base;
    if (base.empty()) {
        search = pattern;
    } else if (!pattern.empty()) {
        search += (base == kvFsSlash ? kvString() : kvFsBackslash) + pattern;
    }
    std::size_t appended = 0;
    int dotEntries = 0;
    try {
        (void)kvFsFind(search, [&](const kvFsEntry& entry) {
            if (dotEntries < 2 && entry.IsFolder() && (entry.m_Name == kvFsDot || entry.m_Name == kvFsDotDot)) {
                ++dotEntries;
                return true;
            }
            kvFileInfo info;
            info.m_Created = LocalDate(entry.m_Created);
            info.m_Accessed = LocalDate(entry.m_Accessed);
            info.m_Modified = LocalDate(entry.m_Modified);
            info.m_Name = entry.m_Name;
            info.m_Attributes = entry.m_Attributes;
            entries.push_back(std::move(info));
            ++appended;
            return true;
        });
    } catch (const std::bad_alloc&) {
        // The entries appended so far stay.
    }
    return appended;
}

std::size_t kvFileSystem::ListFiles(const kvString& path, kvFileInfoVector& entries) {
    if (path.empty()) return 0;
    const kvString pattern = GetFileName(path, true);
    kvString folder = GetFolder(path, true, false, 0);
    if (folder.empty()) folder = kvFsDot;
    return ListDirectory(folder, pattern, entries);
}
