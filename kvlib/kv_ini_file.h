#pragma once
// kvIniFile: reads and writes files of the INI shape (sections in square brackets, key=value lines).
//
// Reading is the library's own, line by line (lines end with CR LF):
// - A content line is one that, trimmed of white space at both ends, is not empty and does not begin
//   with ';' or '#'; every other line is skipped. A section line is a content line beginning with '['.
// - A section starts at the first content line that contains "[" + name + "]" anywhere in it
//   (case-sensitive) and ends at the next section line or the end of the file. A key line is a content
//   line of the section that begins with the key (case-sensitive, a prefix is enough); its value is
//   the text after its first '='.
// - With a delimiter the value is the text between the first two delimiters after the '=', possibly
//   over several lines (each further line taken as read, its line end included), with "/*" ... "*/"
//   comments cut out. A value that is missing or empty, or a delimited one never closed, gives the
//   caller's default.
//
// Writing replaces the file as a whole: the new text goes to a new file in the same folder, which is
// flushed to disk and renamed over the old one, so a crash leaves either the old or the new file and
// no other reader ever sees half a file. A missing file is created (mode 0666 less the umask; an
// existing file keeps its permission bits). The writers keep these rules of the platform profile
// writer they stand in for:
// - A section header is a line whose first non-blank character is '['; its name is the text up to
//   the first ']', trimmed; section and key names are compared case-insensitively (ASCII) and the
//   first match counts. A key line is a line of the section that is neither blank nor a comment (';'
//   or '#'); its key is the text before its first '=' (the whole line without one), trimmed.
// - WriteValue replaces the key's line by "key=value" (the key as the caller spells it, the line's own
//   line end kept); a missing key is added after the last key line of its section (after its header
//   when it has none); a missing section is appended at the end of the file, as "[section]" and the
//   key line. An empty value is written as "key=". There is no deletion form (no null key or value).
// - WriteSection replaces every line from the section's header to its last key line by the new
//   entries (blank and comment lines behind the last key line stay, as they lead into what follows); a
//   missing section is appended at the end; an empty list leaves the header alone.
// - New lines end with CR LF; every other line, and the bytes of the lines kept, stay exactly as they
//   were. A file that does not end with a line end gets one before an appended line.
// - A section, key or value holding a line break (CR or LF) or a zero byte, a section holding ']' and a
//   key holding '=' would change the file's structure, so they are refused as a failed write.
// - The file's path is used as it is: a symbolic link there is replaced by the new file.
//
// No locks: an object belongs to one thread at a time, and two writers of one file must not overlap
// (the later rename wins).

#include "kvlib/kv_string.h"

#include <map>
#include <vector>

class kvFile;

struct kvIniEntry {
    kvString m_Key;
    kvString m_Value;
};
using kvIniEntryVector = std::vector<kvIniEntry>;
using kvIniMap = std::map<kvString, kvString>;

class kvIniFile {
public:
    kvIniFile() = default;
    explicit kvIniFile(const kvString& fileName) : m_FileName(fileName) {}

    // The key's value, or defaultValue when it is not there.
    kvString ReadValue(const kvString& section, const kvString& key, const kvString& defaultValue,
                       const kvString& delimiter = kvString()) const;
    // Every key line of the section with a non-empty value: into map (sorted by key bytes, the first
    // value of a key kept) when one is given, else at the end of list in file order. The output used is
    // emptied first.
    void ReadSection(const kvString& section, kvIniMap* map, kvIniEntryVector* list,
                     const kvString& delimiter = kvString()) const;
    // The names of all sections in file order, duplicates included.
    void GetSectionNames(kvStringVector& names) const;

    // Writes one key; throws "Failed to write: %s, into INI file: %s" (value, path) on failure. Returns
    // non-zero.
    int WriteValue(const kvString& section, const kvString& key, const kvString& value) const;
    // Replaces a whole section by the entries with a non-empty key; throws "Failed to write section: %s,
    // into INI file: %s" (section, path) on failure.
    void WriteSection(const kvString& section, const kvIniEntryVector& entries) const;

    // Throws "Filename cannot be empty.", "Section name cannot be empty.", "Key name cannot be empty."
    // or, with mustExist, "Cannot find INI file: (%s)". A null section or key is not checked.
    void CheckArguments(bool mustExist, const kvString* section, const kvString* key) const;
    // Trims line at both ends and tells whether it is a content line.
    static bool IsContentLine(kvString& line);
    static bool IsSectionLine(const kvString& line);
    // The delimited value that begins in afterEquals and may go on over further lines of file.
    static bool ScanLines(kvFile& file, const kvString& afterEquals, kvString& value, const kvString& delimiter);

    kvString m_FileName;

private:
    // Positions file at the first line after the section's header; false at the end of the file.
    bool FindSection(kvFile& file, const kvString& section) const;
};
