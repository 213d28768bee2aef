#pragma once
// Where the setup dialog's snapshot files go and how many of them stay. A launcher of the same user
// reads each file after the answer names it, so the folder must be the user's own and closed to
// everyone else's writes (no other user can swap the file before it is read), and a launcher that asks
// without end must not fill the disk: only the newest kSnapshotFilesKept files that this process
// wrote are kept. Files of earlier runs and any other file in the folder are never touched.

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

inline constexpr std::size_t kSnapshotFilesKept = 16;

// Makes the folder when it is missing (each missing folder with mode 0700), then checks it as the
// session's runtime folder is checked: a folder (links followed) that belongs to `uid` and that
// neither the group nor others may write to. False with a text naming the path and why.
[[nodiscard]] bool PrepareSnapshotFolder(const std::string& folder, uid_t uid, std::string& error);

class CSnapshotFiles {
public:
    // Remembers the file that this process has just written at path, then removes the oldest of those
    // it remembers beyond the newest kSnapshotFilesKept. A file is removed only while the path still
    // names the very file that was written (a regular file of the same device and inode); one that is
    // gone or was replaced is only forgotten.
    void Written(const std::string& path);

private:
    struct SFile {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::mutex m_Lock;          // guards m_Files: the process's one set may be reached from any thread
    std::deque<SFile> m_Files;  // oldest first
};

// The snapshot files of this process.
CSnapshotFiles& ProcessSnapshotFiles();
