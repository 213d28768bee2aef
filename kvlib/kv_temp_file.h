#pragma once
// kvTempFile: one temporary file at a time, created exclusively (mode 0600) in the temporary folder
// ($TMPDIR, else /tmp) with a unique name "kv" + a hexadecimal part + ".tmp", optionally with a wanted
// extension behind it; its content can be loaded into memory. Failures throw kvException.
//
// The file is removed by Delete, and by Create and Write before they make the next one; the destructor
// frees the loaded content but leaves the file, as its name may have been handed on. When the rename to
// the wanted extension is refused (a file of that name already exists), the object keeps the name of
// the file it created, so it never names a file that someone else put there.
//
// No locks: an object belongs to one thread at a time.

#include "kvlib/kv_string.h"

#include <cstddef>
#include <memory>

class kvTempFile {
public:
    kvTempFile() = default;
    kvTempFile(const kvTempFile&) = delete;
    kvTempFile& operator=(const kvTempFile&) = delete;
    ~kvTempFile() = default;

    // A new empty temporary file; returns its full path.
    kvString Create(const kvString& extension);
    // A new temporary file holding the count bytes; returns its full path.
    kvString Write(const void* buffer, std::size_t count, const kvString& extension);
    // Loads the whole file into the buffer; returns its size.
    std::size_t Read();
    // Frees the buffer and deletes the file (a refusal is ignored); the name becomes empty.
    void Delete();
    // The full path, or only the file name with its extension.
    kvString GetFileName(bool fullPath) const;

    // The content loaded by Read (null before), and its size.
    const unsigned char* GetBuffer() const { return m_Buffer.get(); }
    std::size_t GetSize() const { return m_Size; }

private:
    // Steps shared by Create and Write: adopt the new file's name and give it the wanted extension.
    kvString Adopt(const kvString& created, const kvString& extension);

    kvString m_FileName;
    std::unique_ptr<unsigned char[]> m_Buffer;
    std::size_t m_Size = 0;
};
