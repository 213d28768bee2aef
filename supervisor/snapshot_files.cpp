#include "supervisor/snapshot_files.h"

#include "platform/files.h"
#include "platform/local_socket.h"

#include <sys/stat.h>
#include <unistd.h>

bool PrepareSnapshotFolder(const std::string& folder, uid_t uid, std::string& error) {
    std::string made;
    // A fresh account may not have its state folder yet; what is made is closed to others.
    if (!platform::MakePrivateFolder(folder, made)) {
        error = "\"" + folder + "\" cannot be made: " + made;
        return false;
    }
    return platform::IsUsersOwnFolder(folder, uid, error);
}

void CSnapshotFiles::Written(const std::string& path) {
    struct stat st {};
    const std::lock_guard<std::mutex> guard(m_Lock);
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) m_Files.push_back({path, st.st_dev, st.st_ino});
    while (m_Files.size() > kSnapshotFilesKept) {
        const SFile& oldest = m_Files.front();
        struct stat now {};
        if (::lstat(oldest.path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == oldest.device &&
            now.st_ino == oldest.inode) {
            // A failed removal leaves a file that the launcher may still remove; it is not retried.
            [[maybe_unused]] const int removed = ::unlink(oldest.path.c_str());
        }
        m_Files.pop_front();
    }
}

CSnapshotFiles& ProcessSnapshotFiles() {
    static CSnapshotFiles files;
    return files;
}
