#pragma once
// kvFileSystem: the library's free-standing file-system operations (all static): path texts (kv_fs_path.cpp),
// system locations (kv_fs_locations.cpp), file times, queries and disk figures (kv_fs_query.cpp), copy,
// move, delete and folder creation (kv_fs_change.cpp) and folder listings (kv_fs_list.cpp). Beside them
// the module's path constants and the listing record kvFileInfo.
//
// On this platform:
// - '/' is the path separator: every function that cuts, joins or tests for "the separator" uses '/'.
//   GetFileName and GetFolder cut at the last '/' or backslash (kvFsSeparators), as both count there.
//   Drive rules ("C:") stay text rules; they never match a Linux path.
// - An entry is looked up as a find-first call would: a path that ends in '/' names nothing; a last
//   name with '*' or '?' answers for the first entry of its folder that matches it (in the folder's
//   listing order, case-sensitive, '*' and '?' also matching a leading dot; "*.*" matches every name).
//   A symbolic link answers with what it points to (its own data when it points nowhere) and carries
//   the reparse-point bit. Only the queries and the listings read a pattern: CopyFile, MoveFile,
//   SetAttributes and DeleteFile take '*' and '?' as the ordinary characters of a file name they are
//   here, and act on the file of that very name only.
// - A file's content is opened without waiting and only when it is a regular file: CopyFile refuses a
//   FIFO or a device at either name at once (false).
// - File times come from statx. Where the file system keeps no birth time, the earlier of the last
//   write and the last status change stands in for the creation time.
// - Attribute bits mapped: directory, read-only (the owner has no write permission), hidden (the name
//   begins with '.'), reparse point (a symbolic link), sparse (fewer blocks allocated than the size
//   needs). The others stay zero. A read-only file is never deleted by DeleteFile or DeleteFolderTree.
// - Nothing behind a symbolic link is ever deleted: DeleteFolderTree and DeleteFolder refuse a link
//   given as the folder (with or without trailing separators) and never follow one inside the tree.
// - Special folders (GetSpecialFolder), empty when neither the variable nor HOME gives a path:
//     0 the user's application data        $XDG_CONFIG_HOME, else $HOME/.config
//     1 application data of all users      /var/lib
//     2 documents of all users              $XDG_STATE_HOME, else $HOME/.local/state (the server's own
//                                           user writes its snapshot files there; a launcher of the
//                                           same user reads them; no other user can)
//     3 the user's desktop folder          XDG_DESKTOP_DIR of user-dirs.dirs, else $HOME/Desktop
//     4 the user's local application data $XDG_DATA_HOME, else $HOME/.local/share
//     5 the user's documents               XDG_DOCUMENTS_DIR of user-dirs.dirs, else $HOME
//     6 program files                      /usr
//     7 common program files               /usr/share
//     8 the system folder                  /usr/bin
//     9 the system's own folder            /etc
//   user-dirs.dirs is read from $XDG_CONFIG_HOME, else $HOME/.config. The folder is not created.
// - The temporary folder is $TMPDIR, else /tmp; a temporary file is created exclusively with mode 0600.
// - The module path is /proc/self/exe (or the file of a loaded library's handle); the command shell is
//   the SHELL variable.
// - Disk figures come from statvfs (free bytes: those the calling user may use); a network drive is
//   one whose file system type is a network file system (NFS, SMB/CIFS, AFS, Coda, NCP, Ceph, 9P).
// - DeleteFolder with the shell moves the folder to the desktop's trash through the function that the
//   program installs with SetTrashFunction; without one it reports failure. A move never replaces an
//   existing file.
//
// Nothing here takes a lock except the command-shell cache and the trash function, each guarded as
// stated below. The current folder is the process's: SetCurrentFolder changes it for every thread.

#include "kvlib/kv_file_time.h"
#include "kvlib/kv_string.h"

#include <cstdint>
#include <vector>

// Path constants, built after the string constants and before every static object of the program.
extern const kvString kvFsBackslash;          // the path separator: "/" here
extern const kvString kvFsSlash;              // "/"
extern const kvString kvFsSeparators;         // a backslash and a slash
extern const kvString kvFsAsterisk;           // "*"
extern const kvString kvFsQuestionMark;       // "?"
extern const kvString kvFsWildcards;          // "*?"
extern const kvString kvFsDot;                // "."
extern const kvString kvFsDotDot;             // ".."
extern const kvString kvFsParentPrefix;       // "../"
extern const kvString kvFsCurrentPrefix;      // "./"
extern const kvString kvFsColon;              // ":"
extern const kvString kvFsNulText;            // one NUL character
extern const kvString kvFsKeyValueSeparator;  // "="
extern const kvString kvFsSectionOpen;        // "["
extern const kvString kvFsSectionClose;       // "]"

// Bits of kvFileInfo::m_Attributes.
enum eFileAttribute : unsigned {
    eFileAttributeArchive = 1U << 0,
    eFileAttributeCompressed = 1U << 1,
    eFileAttributeDirectory = 1U << 2,
    eFileAttributeEncrypted = 1U << 4,
    eFileAttributeHidden = 1U << 5,
    eFileAttributeNormal = 1U << 6,
    eFileAttributeOffline = 1U << 7,
    eFileAttributeReadOnly = 1U << 8,
    eFileAttributeReparsePoint = 1U << 9,
    eFileAttributeSparse = 1U << 10,
    eFileAttributeSystem = 1U << 11,
    eFileAttributeTemporary = 1U << 12,
};

// One entry of a folder listing. The three times are local, with milliseconds.
struct kvFileInfo {
    kvDate m_Created;
    kvDate m_Accessed;
    kvDate m_Modified;
    kvString m_Name;  // as the folder lists it, without folder part
    unsigned m_Attributes = 0;
};
using kvFileInfoVector = std::vector<kvFileInfo>;

// Moves a file or folder to the desktop's trash; true when it is there.
using kvTrashFunction = bool (*)(const kvString& path);

class kvFileSystem {
public:
    // ---- Path texts (kv_fs_path.cpp) ---------------------------------------------------------------
    // Clears parts and cuts the path at every '/'; with keepSeparator each part keeps its closing '/'.
    // Empty parts between two separators and in front of a leading one count; a trailing one adds none.
    static std::size_t SplitPath(const kvString& path, kvStringVector& parts, bool keepSeparator);
    // The drive letter ("C", or "C:/" with withColon) when the path is longer than two characters and
    // its second one is ':'; else empty.
    static kvString GetDrive(const kvString& path, bool withColon);
    // The text after the last '.' anywhere in the path; empty without a dot.
    static kvString GetExtension(const kvString& path, bool lowerCase);
    // The text after the last '/' or backslash; without withExtension cut before its last '.'.
    static kvString GetFileName(const kvString& path, bool withExtension);
    // The folder part; checkExistence: an existing file gives its folder, an existing folder itself,
    // anything else the empty text; dropDrive removes a leading "X:"; trailing 0 nothing, 1 the
    // separator, any other value "/" (both '/' here), never to an empty result.
    static kvString GetFolder(const kvString& path, bool checkExistence, bool dropDrive, int trailing);
    static bool HasWildcards(const kvString& path);
    static kvString GetEmptyPath(const kvString& path);

    // ---- System locations (kv_fs_locations.cpp) ---------------------------------------------------
    // The variable's value when it is defined and not empty (found = true); else empty (found = false).
    static kvString GetEnvironmentVariable(const kvString& name, bool* found = nullptr);
    // The SHELL variable, read until once found and then cached (guarded by a lock of its own): its
    // full path or its file name. Not found: throws "A command shell environment could not be found."
    // with throwIfMissing, else the empty text.
    static kvString GetCommandShell(bool fullPath, bool throwIfMissing);
    // The program's file (module null) or that of a library handle from dlopen; with folderOnly its
    // existing folder without trailing separator. Empty when the system names none.
    static kvString GetModulePath(void* module, bool folderOnly);
    // The folder of the table in this header's comment; empty for any other index.
    static kvString GetSpecialFolder(unsigned index);
    // $TMPDIR, else /tmp, with or without one trailing '/' (the root "/" keeps it either way); the long
    // form must be an existing folder.
    // Throws "Unable to get \"Windows\" temporary folder." when there is none.
    static kvString GetTempFolder(bool withSeparator, bool shortForm);
    // Creates a new empty file (exclusively, mode 0600) named folder/ + the first three characters of
    // the prefix + a unique hexadecimal part + ".tmp" and returns its name; an empty folder means
    // GetTempFolder(false, false). Throws "Unable to create a temporary file in folder: (%s)." when
    // none could be created; a prefix holding a separator is refused that way.
    static kvString GetTempFileName(kvString prefix, kvString folder);
    // Empty when the folder cannot be read or is 256 characters or longer.
    static kvString GetCurrentFolder();
    [[nodiscard]] static bool SetCurrentFolder(const kvString& path);

    // ---- Times (kv_fs_query.cpp) -------------------------------------------------------------------
    static std::uint64_t GetCurrentFileTime(bool utc);
    static void GetCurrentDosDateTime(std::uint16_t* dosDate, std::uint16_t* dosTime, bool utc);
    // kind 0 created, 1 last accessed, 2 last written; 0 for a folder, a missing entry, another kind.
    static std::uint64_t GetFileTime(const kvString& path, int kind);
    [[nodiscard]] static bool GetFileDosDateTime(const kvString& path, int kind, std::uint16_t* dosDate,
                                                 std::uint16_t* dosTime);
    // The last write (creation) time in UTC, millisecond 0; false for a null pointer, an empty path, a
    // missing entry or a folder.
    [[nodiscard]] static bool GetModifiedDate(const kvString& path, kvDate* date);
    [[nodiscard]] static bool GetCreatedDate(const kvString& path, kvDate* date);

    // ---- Queries (kv_fs_query.cpp) -----------------------------------------------------------------
    static bool FileExists(const kvString& path);
    static bool FolderExists(const kvString& path);
    static bool IsReadOnly(const kvString& path);
    static std::uint32_t GetFileSize(const kvString& path);
    // True for a file without extension or with one other than "exe" and "dll"; such a file must be a
    // Portable Executable image. Throws "Filename cannot be empty.", "Cannot find file (%s)." or
    // "%s is not a valid Win32 application file format (not in correct \"Portable Executable\"
    // format).".
    static bool IsExecutableImage(const kvString& path);
    static std::uint64_t GetDiskTotalBytes(const kvString& path);
    static std::uint64_t GetDiskFreeBytes(const kvString& path);
    static bool IsNetworkDrive(const kvString& path);

    // ---- Changes (kv_fs_change.cpp) ----------------------------------------------------------------
    [[nodiscard]] static bool CopyFile(const kvString& source, const kvString& target, bool overwrite);
    // A relative target is taken in the source's folder; an existing target is never replaced.
    [[nodiscard]] static bool MoveFile(const kvString& source, const kvString& target);
    [[nodiscard]] static bool SetAttributes(const kvString& path, bool readOnly);
    [[nodiscard]] static bool DeleteFile(const kvString& path);
    [[nodiscard]] static bool DeleteFolder(const kvString& path, bool useShell);
    // Deletes everything inside the folder, depth first, never following a symbolic link inside it;
    // stops with false at the first entry it may not delete, keeping what it deleted before. A link
    // given as the folder is refused (false) and left as it is.
    [[nodiscard]] static bool DeleteFolderTree(const kvString& folder);
    // Creates every missing folder along the path; true when at least one was created and none failed.
    // A leading '/' (the root) is taken as the start, as a drive is.
    [[nodiscard]] static bool CreateFolderPath(const kvString& path);
    // The trash function of DeleteFolder's shell form (null: the default, which reports failure). The
    // program installs it before it starts threads that delete; it is read and written atomically.
    static void SetTrashFunction(kvTrashFunction function) noexcept;

    // ---- Listing (kv_fs_list.cpp) ------------------------------------------------------------------
    // Appends the entries of folder/pattern (the folder's entry itself with an empty pattern), "." and
    // ".." left out; returns the number appended.
    static std::size_t ListDirectory(const kvString& folder, const kvString& pattern, kvFileInfoVector& entries);
    static std::size_t ListFiles(const kvString& path, kvFileInfoVector& entries);
};
