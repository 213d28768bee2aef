#pragma once
// kvCurrentDirectory: remembers the process's current folder when it is made and changes it on request.
// Nothing changes back by itself: the caller calls Restore. The current folder belongs to the process,
// so a change here applies to every thread.

#include "kvlib/kv_string.h"

class kvCurrentDirectory {
public:
    // Remembers the current folder.
    kvCurrentDirectory();
    // Remembers the current folder, then changes to folder when it is not empty.
    explicit kvCurrentDirectory(const kvString& folder);

    // An empty folder changes nothing and answers true; otherwise the outcome of the change, also kept
    // in m_Changed.
    [[nodiscard]] bool Change(const kvString& folder);
    // True when nothing was remembered; otherwise the outcome of changing back.
    [[nodiscard]] bool Restore();

    kvString m_SavedFolder;
    bool m_Changed = false;
};
