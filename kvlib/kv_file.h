#pragma once
// kvFile: a named file that is written whole (truncating or appending), read whole, or read line by
// line through its own 4096-byte block buffer. Failures throw kvException with the file's path in the
// message.
//
// On this platform the handle is a file descriptor owned by the object (closed by Close and by the
// destructor). Files are opened without locks, so other openers may read and write them meanwhile (as
// shared access allows elsewhere); new files get mode 0666 less the process's umask. A failed open
// leaves a failed handle in the object: every later call through it fails as well until Close. Only a
// regular file is opened: a FIFO, a device or a folder at the name fails as a file that cannot be
// opened, at once.
// The line reader counts bytes: a line is the bytes up to and including the first complete occurrence
// of the end-of-line text; a zero byte ends the file's data.
//
// No locks: an object belongs to one thread at a time.

#include "kvlib/kv_string.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// An owned file descriptor: none, an open descriptor, or the failed value of an open that did not succeed.
class kvFileHandle {
public:
    static constexpr int kNone = -1;
    static constexpr int kFailed = -2;

    kvFileHandle() = default;
    explicit kvFileHandle(int fd) noexcept : m_Fd(fd < 0 ? kFailed : fd) {}
    kvFileHandle(const kvFileHandle&) = delete;
    kvFileHandle& operator=(const kvFileHandle&) = delete;
    kvFileHandle(kvFileHandle&& other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = kNone; }
    kvFileHandle& operator=(kvFileHandle&& other) noexcept;
    ~kvFileHandle() { Reset(); }

    // True for an open descriptor and for the failed value alike: both count as "a handle is held".
    bool IsSet() const noexcept { return m_Fd != kNone; }
    int Get() const noexcept { return m_Fd; }
    // Closes an open descriptor and holds none.
    void Reset() noexcept;
    // Gives up the descriptor without closing it (the caller closes it) and holds none.
    [[nodiscard]] int Release() noexcept {
        const int fd = m_Fd;
        m_Fd = kNone;
        return fd;
    }

private:
    int m_Fd = kNone;
};

// Opens a named file for its content without waiting: O_NONBLOCK keeps a FIFO or a device from
// blocking the open itself, and anything that is no regular file is closed again and refused. The
// descriptor it gives (close-on-exec, blocking again) belongs to the caller; -1 on a failure.
[[nodiscard]] int kvOpenRegularFile(const char* path, int flags, unsigned mode = 0) noexcept;

class kvFile {
public:
    static constexpr std::size_t kBlockSize = 4096;
    static constexpr std::uint16_t kMarkerStart = 0xFFFF;  // nothing read yet
    static constexpr std::uint16_t kMarkerEnd = 0xFFFE;    // the end of the file was reached

    kvFile() = default;
    explicit kvFile(const kvString& fileName) : m_FileName(fileName) {}
    kvFile(const kvFile&) = delete;
    kvFile& operator=(const kvFile&) = delete;
    // Close, which deletes the file when m_DeleteOnClose is set.
    ~kvFile();

    // Writes count bytes. With closeAfter a descriptor of its own is opened and closed again; else
    // m_Handle is used (opened read-write, or created, when none is held) and stays open. A freshly
    // opened non-empty file is emptied first (m_Truncate) or appended to; an open handle writes at its
    // position. Returns the number of bytes written.
    std::size_t Write(const void* buffer, std::size_t count, bool closeAfter);
    // Reads up to maximum bytes (npos: all) from the current position of an open handle, or from the
    // start of a freshly opened one; text receives exactly the bytes read. Returns their number.
    std::size_t Read(kvString& text, std::size_t maximum, bool closeAfter);
    // One line per call, the end-of-line text included; at most maximum bytes. An empty result (0)
    // announces the end of the file, and the next call starts again at its beginning.
    std::size_t ReadLine(kvString& text, const kvString& endOfLine, std::size_t maximum);
    void OpenAtBeginning();
    void OpenAtEnd();
    bool IsAtBeginning() const;
    bool IsAtEnd() const;
    void Truncate();
    // Closes the handle, deletes the file when m_DeleteOnClose is set and the name is an existing file,
    // frees the block buffer and returns the object to its new state (flags false, empty name).
    void Close();

    bool m_Truncate = false;
    bool m_DeleteOnClose = false;
    kvString m_FileName;

private:
    // Opens m_Handle for reading; throws "Failed to open file: (%s)." (the failed handle stays).
    void OpenForReading(kvFileHandle& handle) const;
    // Zeroes the block and reads the next one; false when nothing arrived.
    bool ReadBlock();

    kvFileHandle m_Handle;
    std::unique_ptr<char[]> m_Buffer;  // kBlockSize bytes once allocated
    std::uint16_t m_Marker = kMarkerStart;
};
