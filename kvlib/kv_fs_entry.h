#pragma once
// Internal to the file-system module: one entry found the way a find-first call finds it, and the
// search that finds the entries of a search text (a path whose last name may hold wildcards).

#include "kvlib/kv_string.h"

#include <cstdint>
#include <functional>

struct kvFsEntry {
    kvString m_Name;  // the last name, as the folder lists it
    unsigned m_Attributes = 0;
    std::uint64_t m_Created = 0;  // file times, UTC
    std::uint64_t m_Accessed = 0;
    std::uint64_t m_Modified = 0;
    std::uint64_t m_Size = 0;

    bool IsFolder() const;
};

// Calls visit for every entry of the search text, in listing order, until it returns false. A text
// without wildcards in its last name yields that one entry when it exists; a text ending in '/' or
// empty yields nothing. Returns false when nothing was found.
bool kvFsFind(const kvString& searchText, const std::function<bool(const kvFsEntry&)>& visit);
// The first entry of the search text into entry; false when there is none.
bool kvFsFindFirst(const kvString& searchText, kvFsEntry& entry);
// The entry of that very path into entry, '*' and '?' being ordinary characters of its name; false when
// there is none or the path is empty or ends in '/'.
bool kvFsFindExact(const kvString& path, kvFsEntry& entry);
// The entry of the name in the open folder dirFd (AT_FDCWD: the current folder); false when the system
// knows none.
bool kvFsStatEntry(int dirFd, const char* path, const kvString& name, kvFsEntry& entry);
