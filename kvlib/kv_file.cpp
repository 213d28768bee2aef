#include "kvlib/kv_file.h"

#include "kvlib/kv_exception.h"
#include "kvlib/kv_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

// The old descriptor is closed first, and the source gives up its own so that two handles never
// close the same one. Without the self check, Reset would close the descriptor about to be kept.
kvFileHandle& kvFileHandle::operator=(kvFileHandle&& other) noexcept {
    if (this != &other) {
        Reset();
        m_Fd = other.m_Fd;
        other.m_Fd = kNone;
    }
    return *this;
}

void kvFileHandle::Reset() noexcept {
    if (m_Fd >= 0) (void)::close(m_Fd);
    m_Fd = kNone;
}

namespace {

// The file's size, or -1 (fstat fails on the failed handle too).
off_t SizeOf(int fd) {
    struct stat data {};
    if (::fstat(fd, &data) != 0) return -1;
    return data.st_size;
}

// Writes all bytes, resuming after interruptions and partial writes; false on a failure.
bool WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        // A return of 0 counts as a failure, since retrying it could loop forever.
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads up to count bytes, stopping only at the end of the file; -1 on a failure.
ssize_t ReadUpTo(int fd, char* bytes, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(fd, bytes + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        // A short read alone does not mean the end of the file; a read of 0 bytes does.
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

int OpenReadOnly(const kvString& path) { return kvOpenRegularFile(path.c_str(), O_RDONLY); }

}  // namespace

int kvOpenRegularFile(const char* path, int flags, unsigned mode) noexcept {
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat data {};
    const int status = ::fstat(fd, &data) == 0 && S_ISREG(data.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        (void)::close(fd);
        return -1;
    }
    return fd;
}

kvFile::~kvFile() { Close(); }

void kvFile::OpenForReading(kvFileHandle& handle) const {
    handle = kvFileHandle(OpenReadOnly(m_FileName));
    if (handle.Get() < 0) throw kvException("Failed to open file: (%s).", m_FileName.c_str());
}

std::size_t kvFile::Write(const void* buffer, std::size_t count, bool closeAfter) {
    kvFileHandle local;
    kvFileHandle& handle = closeAfter ? local : m_Handle;
    if (!handle.IsSet()) {
        handle = kvFileHandle(kvOpenRegularFile(m_FileName.c_str(), O_RDWR | O_CREAT, 0666));
        if (handle.Get() < 0) throw kvException("Failed to create/open file: (%s).", m_FileName.c_str());
        const off_t size = SizeOf(handle.Get());
        if (size < 0) throw kvException("Failed to get file size: (%s).", m_FileName.c_str());
        if (size > 0) {
            if (::lseek(handle.Get(), 0, SEEK_SET) != 0) {
                throw kvException("Failed to move position in file: (%s).", m_FileName.c_str());
            }
            if (m_Truncate) {
                if (::ftruncate(handle.Get(), 0) != 0) {
                    throw kvException("Failed to truncate file: (%s).", m_FileName.c_str());
                }
            } else if (::lseek(handle.Get(), 0, SEEK_END) < 0) {
                throw kvException("Failed to move position in file: (%s).", m_FileName.c_str());
            }
        }
    }
    if (!WriteAll(handle.Get(), static_cast<const char*>(buffer), count)) {
        throw kvException("Failed to write to file: (%s).", m_FileName.c_str());
    }
    return count;
}

std::size_t kvFile::Read(kvString& text, std::size_t maximum, bool closeAfter) {
    kvFileHandle local;
    kvFileHandle& handle = closeAfter ? local : m_Handle;
    text.clear();
    off_t size = 0;
    if (handle.IsSet()) {
        size = SizeOf(handle.Get());
        if (size < 0) throw kvException("Failed to get file size: (%s).", m_FileName.c_str());
    } else {
        OpenForReading(handle);
        size = SizeOf(handle.Get());
        if (size < 0) throw kvException("Failed to get file size: (%s).", m_FileName.c_str());
        if (size > 0 && ::lseek(handle.Get(), 0, SEEK_SET) != 0) {
            throw kvException("Failed to move position in file: (%s).", m_FileName.c_str());
        }
    }
    // The limit comes from the size of the whole file, not from what is left after the current
    // position. With 100 bytes, a kept handle at 60 and a maximum of 80, count is 80 but 40 bytes
    // arrive, so text is cut to 40 below.
    const std::size_t count = static_cast<std::uint64_t>(size) < maximum ? static_cast<std::size_t>(size) : maximum;
    try {
        text.resize(count);
    } catch (const std::bad_alloc&) {
        throw kvException("Failed to copy byte stream: (Out of memory).");
    } catch (const std::length_error&) {
        throw kvException("Failed to copy byte stream: (Out of memory).");
    }
    const ssize_t got = ReadUpTo(handle.Get(), text.data(), count);
    if (got < 0) {
        text.clear();
        throw kvException("Failed to read from file: (%s).", m_FileName.c_str());
    }
    text.resize(static_cast<std::size_t>(got));
    return text.size();
}

// Because the block is zeroed first, a short last block ends in a zero byte, where ReadLine stops:
// 10 bytes read leave one at index 10. The text itself must therefore hold no zero bytes. At the
// end of the file m_Marker is left for the caller to set.
bool kvFile::ReadBlock() {
    std::memset(m_Buffer.get(), 0, kBlockSize);
    const ssize_t got = ReadUpTo(m_Handle.Get(), m_Buffer.get(), kBlockSize);
    if (got < 0) throw kvException("Failed to read from file: (%s).", m_FileName.c_str());
    if (got == 0) return false;
    m_Marker = 0;
    return true;
}

// The returned text includes its end-of-line characters. With "\n" as the end of line, a file
// holding "a\nb" gives "a\n", then "b", then 0; that last call also resets the marker, so a
// further call starts again at "a\n".
std::size_t kvFile::ReadLine(kvString& text, const kvString& endOfLine, std::size_t maximum) {
    text.clear();
    if (m_Marker == kMarkerEnd) {
        m_Marker = kMarkerStart;
        return 0;
    }
    if (endOfLine.empty()) throw kvException("The end of line (EOL) parameter cannot be empty.");
    if (!m_Handle.IsSet()) OpenForReading(m_Handle);
    if (m_Marker == kMarkerStart) {
        const off_t size = SizeOf(m_Handle.Get());
        if (size < 0) throw kvException("Failed to get file size: (%s).", m_FileName.c_str());
        if (size > 0) {
            if (::lseek(m_Handle.Get(), 0, SEEK_SET) != 0) {
                throw kvException("Failed to move position in file: (%s).", m_FileName.c_str());
            }
            if (!m_Buffer) {
                m_Buffer.reset(new (std::nothrow) char[kBlockSize]);
                if (!m_Buffer) throw kvException("Failed to copy byte stream: (Out of memory).");
            }
        }
    }
    // No buffer at this point means the file was empty when reading began.
    if (!m_Buffer) return 0;
    // A line that ended on the last byte of a block left the marker at kBlockSize, so the next
    // block is due.
    if (m_Marker == kMarkerStart || m_Marker >= kBlockSize) {
        if (!ReadBlock()) {
            m_Marker = kMarkerStart;
            return 0;
        }
    }
    if (maximum == 0) return 0;

    std::size_t taken = 0;
    std::size_t from = m_Marker;  // start of the bytes of this block not yet added to text
    std::size_t at = m_Marker;
    for (;;) {
        if (at == kBlockSize) {
            // The end of a block: keep what was gathered and go on in the next one.
            text.append(m_Buffer.get() + from, at - from);
            // ReadBlock overwrites the buffer, so the append above has to come first.
            if (!ReadBlock()) {
                m_Marker = kMarkerEnd;
                return text.size();
            }
            from = at = 0;
        }
        if (m_Buffer[at] == '\0') {
            // The end of the data: the rest is the last line.
            text.append(m_Buffer.get() + from, at - from);
            m_Marker = kMarkerEnd;
            return text.size();
        }
        ++at;
        ++taken;
        // Whether the line now ends with the end-of-line text, which may have begun in an earlier block.
        const std::size_t pending = at - from;
        const std::size_t length = text.size() + pending;
        bool ended = false;
        if (length >= endOfLine.size()) {
            ended = true;
            for (std::size_t i = 0; i < endOfLine.size() && ended; ++i) {
                // With "\r\n" as the end of line, "ab\r" already in text and "\n" as the one
                // pending byte, back 2 exceeds pending 1 and reads text[2], the "\r"; back 1 then
                // reads the "\n" from the buffer.
                const std::size_t back = endOfLine.size() - i;  // position counted from the end
                const char c = back <= pending ? m_Buffer[at - back] : text[text.size() - (back - pending)];
                ended = c == endOfLine[endOfLine.size() - back];
            }
        }
        // A maximum can split the end-of-line text: with 3, "ab\r\n" gives "ab\r", and the "\n"
        // begins the next result.
        if (ended || taken == maximum) {
            text.append(m_Buffer.get() + from, at - from);
            m_Marker = static_cast<std::uint16_t>(at);
            return text.size();
        }
    }
}

void kvFile::OpenAtBeginning() {
    if (m_Handle.IsSet()) {
        if (::lseek(m_Handle.Get(), 0, SEEK_SET) != 0) {
            throw kvException("Failed to move to the beginning in file: (%s).", m_FileName.c_str());
        }
        // This makes the next ReadLine load the first block again instead of going on in the old
        // one.
        m_Marker = kMarkerStart;
        return;
    }
    OpenForReading(m_Handle);
}

void kvFile::OpenAtEnd() {
    if (m_Handle.IsSet()) {
        if (::lseek(m_Handle.Get(), 0, SEEK_END) < 0) {
            throw kvException("Failed to move to the end in file: (%s).", m_FileName.c_str());
        }
        m_Marker = kMarkerEnd;
        return;
    }
    OpenForReading(m_Handle);
}

// An unopened file counts as at the beginning and not at the end. Both queries look at the
// descriptor's position, which ReadLine moves by blocks rather than by lines.
bool kvFile::IsAtBeginning() const { return !m_Handle.IsSet() || ::lseek(m_Handle.Get(), 0, SEEK_CUR) == 0; }

bool kvFile::IsAtEnd() const {
    if (!m_Handle.IsSet()) return false;
    const off_t position = ::lseek(m_Handle.Get(), 0, SEEK_CUR);
    const off_t size = SizeOf(m_Handle.Get());
    return position >= 0 && size >= 0 && position >= size;
}

void kvFile::Truncate() {
    if (!m_Handle.IsSet()) return;
    const off_t size = SizeOf(m_Handle.Get());
    if (size < 0) throw kvException("Failed to get file size: (%s).", m_FileName.c_str());
    if (size == 0) return;
    // ftruncate does not move the position. Left at 100, the next write would start there and put
    // 100 zero bytes in front of its data.
    if (::lseek(m_Handle.Get(), 0, SEEK_SET) != 0) {
        throw kvException("Failed to move position in file: (%s).", m_FileName.c_str());
    }
    if (::ftruncate(m_Handle.Get(), 0) != 0) throw kvException("Failed to truncate file: (%s).", m_FileName.c_str());
}

void kvFile::Close() {
    m_Handle.Reset();
    // DeleteFile deletes the file of this very name when it exists; the name is no pattern.
    if (m_DeleteOnClose && !m_FileName.empty()) (void)kvFileSystem::DeleteFile(m_FileName);
    m_Buffer.reset();
    m_Truncate = false;
    m_DeleteOnClose = false;
    m_Marker = kMarkerStart;
    m_FileName.clear();
}
