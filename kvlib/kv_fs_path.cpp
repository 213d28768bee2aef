/*
 * Defines the path constants shared by the module and takes paths apart by their text. GetFileName
 * and CutFilePart cut at the last '\' or '/', while SplitPath knows only '/'. GetFolder is the one
 * function that may ask the file system, through FileExists and FolderExists, and only when told
 * to check existence.
 */
#include "kvlib/kv_file_system.h"

// After the string constants (101, 102), before every static object of the program.
#define KV_FS_CONSTANT(name, ...) __attribute__((init_priority(103))) const kvString name(__VA_ARGS__)

// Holds '/' in spite of its name, so code that appends it builds paths with forward slashes.
KV_FS_CONSTANT(kvFsBackslash, "/");
KV_FS_CONSTANT(kvFsSlash, "/");
KV_FS_CONSTANT(kvFsSeparators, "\\/");
KV_FS_CONSTANT(kvFsAsterisk, "*");
KV_FS_CONSTANT(kvFsQuestionMark, "?");
KV_FS_CONSTANT(kvFsWildcards, "*?");
KV_FS_CONSTANT(kvFsDot, ".");
KV_FS_CONSTANT(kvFsDotDot, "..");
KV_FS_CONSTANT(kvFsParentPrefix, "../");
KV_FS_CONSTANT(kvFsCurrentPrefix, "./");
KV_FS_CONSTANT(kvFsColon, ":");
KV_FS_CONSTANT(kvFsNulText, "", 1);
KV_FS_CONSTANT(kvFsKeyValueSeparator, "=");
KV_FS_CONSTANT(kvFsSectionOpen, "[");
KV_FS_CONSTANT(kvFsSectionClose, "]");

// Empty parts are kept, but a final '/' adds none: "/a//b/" gives "", "a", "", "b", or with
// separators "/", "a/", "/", "b/".
std::size_t kvFileSystem::SplitPath(const kvString& path, kvStringVector& parts, bool keepSeparator) {
    parts.clear();
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t end = path.find('/', start);
        if (end == kvString::npos) {
            parts.push_back(path.Mid(start));
            break;
        }
        parts.push_back(path.Mid(start, end - start + (keepSeparator ? 1 : 0)));
        start = end + 1;
    }
    return parts.size();
}

kvString kvFileSystem::GetDrive(const kvString& path, bool withColon) {
    // A drive needs something behind its colon: "C:" gives nothing, "C:/" gives "C", or "C:/" with
    // the colon asked for.
    if (path.size() <= 2 || path[1] != ':') return kvString();
    kvString drive(path[0]);
    if (withColon) drive += kvFsColon + kvFsBackslash;
    return drive;
}

kvString kvFileSystem::GetExtension(const kvString& path, bool lowerCase) {
    const std::size_t dot = path.rfind('.');
    if (dot == kvString::npos) return kvString();
    kvString extension = path.Mid(dot + 1);
    if (lowerCase) extension.MakeLower();
    return extension;
}

kvString kvFileSystem::GetFileName(const kvString& path, bool withExtension) {
    const std::size_t separator = path.find_last_of(kvFsSeparators);
    kvString name = separator == kvString::npos ? path : path.Mid(separator + 1);
    if (!withExtension) {
        // Only the last extension goes: "a.tar.gz" becomes "a.tar", and ".profile" becomes empty.
        const std::size_t dot = name.rfind('.');
        if (dot != kvString::npos) name.resize(dot);
    }
    return name;
}

namespace {

// The folder part of a path by text alone (the cut without existence check).
kvString CutFilePart(const kvString& path) {
    const std::size_t separator = path.find_last_of(kvFsSeparators);
    if (separator == kvString::npos) return kvString();
    // A name directly below a drive root with no dot anywhere counts as a folder.
    if (separator > 0 && path[separator - 1] == ':' && path.find('.') == kvString::npos) return path;
    // The separator itself is dropped, so "a/b.txt" gives "a" and "/b.txt" gives an empty string.
    return path.Left(separator);
}

}  // namespace

kvString kvFileSystem::GetFolder(const kvString& path, bool checkExistence, bool dropDrive, int trailing) {
    kvString folder;
    if (!checkExistence) {
        folder = CutFilePart(path);
    } else {
        // An existing file yields the folder part of its path; anything else is taken as a folder
        // already and has to exist, or the result is empty.
        folder = FileExists(path) ? CutFilePart(path) : path;
        if (!folder.empty() && !FolderExists(folder)) folder.clear();
    }
    if (dropDrive && folder.size() > 2 && folder[1] == ':') folder.erase(0, 2);
    if (!folder.empty() && trailing != 0) {
        // Both constants hold '/', so every value of trailing other than 0 has the same effect.
        const kvString& mark = trailing == 1 ? kvFsBackslash : kvFsSlash;
        if (!folder.EndsWith(mark)) folder += mark;
    }
    return folder;
}

bool kvFileSystem::HasWildcards(const kvString& path) { return path.find_first_of(kvFsWildcards) != kvString::npos; }

kvString kvFileSystem::GetEmptyPath(const kvString& /*path*/) { return kvString(); }
