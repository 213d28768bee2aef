#pragma once
// File helpers for the files that hold secrets: private folders and whole-file atomic replacement.

#include "platform/unique_fd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Joins a folder and a name with '/', the separator of every path the system builds.
std::string JoinPath(const std::string& folder, const std::string& name);
// Makes the folder and any missing parents with mode 0700; true when it exists afterwards.
[[nodiscard]] bool MakePrivateFolder(const std::string& folder, std::string& error);
// Opens a file for its content with flags (O_RDONLY, O_WRONLY, O_CREAT, O_APPEND, ...; a file made is
// 0666 less the umask). The open never waits: O_NONBLOCK keeps a FIFO or a device in the file's place
// from holding the caller up (a FIFO without a reader refuses a writer with ENXIO), and what is not a
// regular file is not kept: no descriptor, with errno in error - EISDIR for a folder, EINVAL for
// anything else. On a regular file O_NONBLOCK changes nothing.
// The file's status as the check found it goes to *status when asked for.
[[nodiscard]] UniqueFd OpenRegularFile(const std::string& path, int flags, int& error, struct stat* status = nullptr);
// Writes all of the bytes, going on after short writes and interruptions; the count written, below size
// when the file takes no more (a full disk, a size limit) or a write fails (errno tells).
[[nodiscard]] std::size_t WriteAll(int fd, const void* data, std::size_t size);
// Reads the whole of a regular file, without a bound, as ReadRegularFile reads it: the open never
// waits, and a FIFO, a device or a folder in the file's place is not read.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& content, int& error);
// Reads the whole of a regular file of at most maxBytes. The open never waits (a FIFO or a device in
// the file's place does not hold the caller up), and what is not a regular file is not read: false
// with errno in error - ENOENT when it does not exist, EISDIR for a folder, EINVAL for anything else
// that is no regular file, EFBIG when the file holds more than maxBytes.
[[nodiscard]] bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& content, int& error);
// Replaces the file by the content: a temporary file (0600) beside it is written, synced and renamed
// over the old one, then the folder is synced. A crash leaves the old or the new file, never a mix.
// Only a file that the caller could have written in place is replaced: when an existing file cannot
// be opened for writing (no write permission, a FIFO without a reader, a folder), nothing is written
// and error holds the errno of that open.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const std::string& content, int& error);

// A change that SecurePrivateFolder made: the path and its permission bits before and after.
struct SPrivacyFix {
    std::string path;
    bool folder = false;
    unsigned oldMode = 0;
    unsigned newMode = 0;
};

// Makes sure that an existing private folder and those of the named files in it that exist belong to
// `owner` and are closed to the group and to others. A folder or file that the group or others may use
// in any way loses those bits (0755 becomes 0700, 0644 becomes 0600); each change is added to fixes.
// Every check and change is made on a descriptor of what was opened: the folder first, then each file
// opened in it without following a symbolic link (no other user can swap a file in a folder that is
// the owner's own and closed to others). A folder that does not exist is no failure: it is made private
// when first used. False, with a text that names the path, when the folder or a file belongs to another
// user, when the folder is no folder or a file is no regular file (a symbolic link is refused), or when
// one cannot be opened or changed; nothing after it is checked then.
[[nodiscard]] bool SecurePrivateFolder(const std::string& folder, const std::vector<std::string>& fileNames,
                                       uid_t owner, std::vector<SPrivacyFix>& fixes, std::string& error);

}  // namespace platform
