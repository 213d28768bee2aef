#include "kvlib/kv_temp_file.h"

#include "kvlib/kv_exception.h"
#include "kvlib/kv_file.h"
#include "kvlib/kv_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

const char* const kTempPrefix = "kv";

}  // namespace

kvString kvTempFile::Adopt(const kvString& created, const kvString& extension) {
    m_FileName = created;
    if (!extension.empty() && kvFileSystem::GetExtension(m_FileName, false).Compare(extension, false) != 0) {
        kvString renamed = m_FileName;
        if (extension[0] != '.') renamed += '.';
        renamed += extension;
        // MoveFile takes a relative target in the source's folder, so a relative name is given by its
        // file name alone. A refused move (the name is taken) leaves the file, and the object, with the
        // name it has.
        const kvString target = renamed[0] == '/' ? renamed : kvFileSystem::GetFileName(renamed, true);
        if (kvFileSystem::MoveFile(m_FileName, target)) m_FileName = renamed;
    }
    return m_FileName;
}

kvString kvTempFile::Create(const kvString& extension) {
    Delete();
    return Adopt(kvFileSystem::GetTempFileName(kTempPrefix, kvString()), extension);
}

kvString kvTempFile::Write(const void* buffer, std::size_t count, const kvString& extension) {
    Delete();
    const kvString name = kvFileSystem::GetTempFileName(kTempPrefix, kvString());
    if (name.empty()) throw kvException("Could not create temporary file \"strTempFileName\".");
    {
        // The file was just created exclusively; it is opened again without following a link that
        // might have replaced it, and emptied.
        kvFileHandle handle(kvOpenRegularFile(name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW));
        if (handle.Get() < 0) throw kvException("Failed to open temporary file: (%s).", name.c_str());
        const char* bytes = static_cast<const char*>(buffer);
        std::size_t left = count;
        while (left > 0) {
            const ssize_t written = ::write(handle.Get(), bytes, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) throw kvException("Failed to write to the temporary file: (%s).", name.c_str());
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    return Adopt(name, extension);
}

std::size_t kvTempFile::Read() {
    m_Buffer.reset();
    m_Size = 0;
    if (m_FileName.empty()) throw kvException("Filename variable \"m_FileName\" is empty.");
    if (!kvFileSystem::FileExists(m_FileName)) throw kvException("Cannot find file: (%s)", m_FileName.c_str());
    kvFileHandle handle(kvOpenRegularFile(m_FileName.c_str(), O_RDONLY));
    if (handle.Get() < 0) throw kvException("Failed to open temporary file: (%s).", m_FileName.c_str());
    struct stat data {};
    if (::fstat(handle.Get(), &data) != 0) {
        throw kvException("Failed to get temporary file size: (%s).", m_FileName.c_str());
    }
    const auto size = static_cast<std::size_t>(data.st_size);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
    if (!bytes) throw kvException("Failed to copy byte stream: (Out of memory)");
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = ::read(handle.Get(), bytes.get() + total, size - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw kvException("Failed to read from the temporary file: (%s). ", m_FileName.c_str());
        total += static_cast<std::size_t>(got);
    }
    m_Buffer = std::move(bytes);
    m_Size = size;
    return m_Size;
}

void kvTempFile::Delete() {
    m_Buffer.reset();
    m_Size = 0;
    if (!m_FileName.empty()) {
        (void)kvFileSystem::DeleteFile(m_FileName);
        m_FileName.clear();
    }
}

kvString kvTempFile::GetFileName(bool fullPath) const {
    return fullPath ? m_FileName : kvFileSystem::GetFileName(m_FileName, true);
}
