#include "kvlib/kv_file.h"
#include "kvlib/kv_file_system.h"
#include "kvlib/kv_fs_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Owns a file descriptor.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : m_Fd(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (m_Fd >= 0) (void)::close(m_Fd);
    }
    int Get() const { return m_Fd; }
    // Closes now; false when the close reported a failure (a write that did not land).
    [[nodiscard]] bool Close() {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_Fd;
};

// The default trash function: no trash is reachable without the program's desktop side.
bool NoTrash(const kvString& /*path*/) { return false; }

// Read and written atomically; the program installs its function once, before threads delete.
std::atomic<kvTrashFunction> g_TrashFunction{&NoTrash};

// Every byte of one open file into another.
bool CopyContent(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

// An existing file of that very name: the changing functions read no pattern.
bool IsFileNamed(const kvString& path) {
    kvFsEntry entry;
    return kvFsFindExact(path, entry) && !entry.IsFolder();
}

// Both ends are opened without waiting and must be regular files: a FIFO or a device at either name
// refuses the copy at once.
bool CopyRegularFile(const kvString& source, const kvString& target, bool overwrite) {
    FileHandle from(kvOpenRegularFile(source.c_str(), O_RDONLY));
    struct stat sourceData {};
    if (from.Get() < 0 || ::fstat(from.Get(), &sourceData) != 0 || !S_ISREG(sourceData.st_mode)) return false;
    if (overwrite) {
        // Opening the source itself for truncation would destroy it before it is read.
        struct stat targetData {};
        if (::stat(target.c_str(), &targetData) == 0 && targetData.st_dev == sourceData.st_dev &&
            targetData.st_ino == sourceData.st_ino) {
            return false;
        }
    }
    const int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
    FileHandle to(kvOpenRegularFile(target.c_str(), flags, sourceData.st_mode & 07777));
    if (to.Get() < 0) return false;
    if (!CopyContent(from.Get(), to.Get()) || !to.Close()) {
        // A new target that did not receive everything is no copy.
        if (!overwrite) (void)::unlink(target.c_str());
        return false;
    }
    return true;
}

// A read-only file (no write permission for its owner) is never deleted.
bool MayDelete(const struct stat& data) {
    return S_ISDIR(data.st_mode) || S_ISLNK(data.st_mode) || (data.st_mode & S_IWUSR) != 0;
}

// Empties the open folder dirFd, depth first, without following any link inside it.
bool DeleteContent(int dirFd) {
    std::vector<std::string> names;
    {
        const int listFd = ::dup(dirFd);
        if (listFd < 0) return false;
        DIR* dir = ::fdopendir(listFd);
        if (dir == nullptr) {
            (void)::close(listFd);
            return false;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, &::closedir);
        ::rewinddir(dir);
        try {
            while (const dirent* item = ::readdir(dir)) {
                const std::string name(item->d_name);
                if (name != "." && name != "..") names.push_back(name);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    for (const std::string& name : names) {
        struct stat data {};
        if (::fstatat(dirFd, name.c_str(), &data, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(data.st_mode)) {
            const FileHandle child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.Get() < 0 || !DeleteContent(child.Get())) return false;
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) return false;
        } else {
            if (!MayDelete(data) || ::unlinkat(dirFd, name.c_str(), 0) != 0) return false;
        }
    }
    return true;
}

}  // namespace

bool kvFileSystem::CopyFile(const kvString& source, const kvString& target, bool overwrite) {
    if (!IsFileNamed(source) || target.empty()) return false;
    return CopyRegularFile(source, target, overwrite);
}

bool kvFileSystem::MoveFile(const kvString& source, const kvString& target) {
    if (!IsFileNamed(source) || target.empty()) return false;
    // A relative target lies in the source's folder; an absolute one is taken as it is. The source
    // exists, so its folder does: the folder is cut from the name without a look-up that would read
    // '*' or '?' in it as a pattern.
    const kvString folder = GetFolder(source, false, false, 0);
    const kvString destination =
        target[0] == '/' || folder.empty() ? target : kvString(folder + kvFsBackslash + target);
    if (IsFileNamed(destination)) return false;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL) {
        // A file system without the no-replace rename: a new link fails on an existing name just the same.
        if (::link(source.c_str(), destination.c_str()) != 0) return false;
        if (::unlink(source.c_str()) == 0) return true;
        (void)::unlink(destination.c_str());
        return false;
    }
    if (errno != EXDEV) return false;
    // Another file system: an exclusive copy, then the source goes.
    if (!CopyRegularFile(source, destination, false)) return false;
    if (::unlink(source.c_str()) == 0) return true;
    (void)::unlink(destination.c_str());
    return false;
}

bool kvFileSystem::SetAttributes(const kvString& path, bool readOnly) {
    if (!IsFileNamed(path)) return false;
    struct stat data {};
    if (::stat(path.c_str(), &data) != 0) return false;
    const mode_t mode =
        readOnly ? data.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : data.st_mode | S_IWUSR;
    return ::chmod(path.c_str(), mode & 07777) == 0;
}

bool kvFileSystem::DeleteFile(const kvString& path) {
    if (!IsFileNamed(path)) return false;
    struct stat data {};
    if (::lstat(path.c_str(), &data) != 0 || !MayDelete(data)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool kvFileSystem::DeleteFolder(const kvString& path, bool useShell) {
    if (path.empty()) return false;
    if (useShell) {
        const kvTrashFunction trash = g_TrashFunction.load();
        try {
            return trash(path);
        } catch (...) {
            return false;
        }
    }
    if (!DeleteFolderTree(path)) return false;
    return ::rmdir(path.c_str()) == 0;
}

bool kvFileSystem::DeleteFolderTree(const kvString& folder) {
    if (folder.empty()) return false;
    // A link given as the folder is refused, never entered: without its trailing separators and "."
    // names the name is opened without following a link ("link/" and "link/." would resolve to what it
    // points to).
    kvString own = folder;
    for (;;) {
        if (own.size() > 1 && own.back() == '/') {
            own.pop_back();
        } else if (own.size() > 2 && own.back() == '.' && own[own.size() - 2] == '/') {
            own.resize(own.size() - 2);
        } else {
            break;
        }
    }
    const FileHandle dir(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) return false;
    return DeleteContent(dir.Get());
}

bool kvFileSystem::CreateFolderPath(const kvString& path) {
    if (path.empty()) return false;
    kvStringVector parts;
    if (SplitPath(path, parts, false) == 1) {
        if (FolderExists(parts[0])) return false;
        return ::mkdir(parts[0].c_str(), 0777) == 0;
    }
    bool created = false;
    kvString sofar;
    bool started = false;
    for (const kvString& part : parts) {
        if (!started) {
            started = true;
            sofar = part;
            // A drive, or the root in front of a leading '/', is where the path starts.
            if (part.empty() || part.EndsWith(kvFsColon)) continue;
        } else {
            sofar += kvFsBackslash + part;
        }
        if (FolderExists(sofar)) continue;
        if (::mkdir(sofar.c_str(), 0777) != 0) return false;
        created = true;
    }
    return created;
}

void kvFileSystem::SetTrashFunction(kvTrashFunction function) noexcept {
    g_TrashFunction.store(function != nullptr ? function : &NoTrash);
}
