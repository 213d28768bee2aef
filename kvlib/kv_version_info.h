#pragma once
// kvVersionInfo: the standard text entries of a file's version resource.
//
// On this platform the files that carry version resources are Windows executable images (".exe",
// ".dll"), which the reader parses itself (kvlib/kv_pe_image.h): the image's version resource
// (VS_VERSIONINFO, with its fixed file information skipped over), the first language and code page of
// its "VarFileInfo\Translation" entry, and from the StringFileInfo table named after them ("%04x%04x",
// matched without regard to case, as every key is) each of the twelve standard keys below. Texts are
// UTF-16LE in the file and UTF-8 in the map; a text ends at its first zero character or at the end of
// the length its entry gives (the terminating zero is never kept); a lone surrogate becomes U+FFFD.
// Every offset and length is checked against the block that holds it, so a truncated or damaged file
// gives fewer entries or none, never a read outside the file.
// Nothing takes a lock; the map is the caller's.

#include "kvlib/kv_string.h"

#include <map>

using kvVersionMap = std::map<kvString, kvString>;

class kvVersionInfo {
public:
    // The twelve keys, in the order in which they are read.
    static constexpr const char* m_Keys[12] = {
        "Comments",         "CompanyName",  "FileDescription", "InternalName",
        "LegalCopyright",   "LegalTrademarks", "OriginalFilename", "PrivateBuild",
        "ProductName",      "ProductVersion",  "FileVersion",      "SpecialBuild"};

    // Empties entries, then inserts each key that the file's first translation holds with its text
    // (a key already present keeps its first value). A missing file, a file that is no image, an image
    // without a version resource or translation, or no memory leaves the map empty. Throws nothing.
    static void Read(const kvString& path, kvVersionMap& entries) noexcept;
};
