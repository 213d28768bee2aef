// The path-text functions on any text: splits, drive, extension, file name, folder by text alone and
// wildcards. None of them touches the file system; each result is checked against a plain rule.
#include "fuzz/fuzz_support.h"
#include "kvlib/kv_file_system.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const kvString path(fuzz_support::Text(data, size));
    for (const bool keep : {false, true}) {
        kvStringVector parts;
        const std::size_t count = kvFileSystem::SplitPath(path, parts, keep);
        if (count != parts.size()) std::abort();
        // With the separators kept, the parts put together are the path again.
        if (keep) {
            std::string joined;
            for (const kvString& part : parts) joined += part;
            if (joined != path) std::abort();
        }
    }
    for (const bool flag : {false, true}) {
        const kvString drive = kvFileSystem::GetDrive(path, flag);
        if (!drive.empty() && (path.size() <= 2 || path[1] != ':' || drive[0] != path[0])) std::abort();
        const kvString extension = kvFileSystem::GetExtension(path, flag);
        if (extension.size() >= path.size() && !path.empty()) std::abort();
        const kvString name = kvFileSystem::GetFileName(path, flag);
        if (name.size() > path.size() ||
            path.compare(path.size() - (flag ? name.size() : 0), kvString::npos, flag ? name : kvString()) != 0) {
            std::abort();
        }
        for (const int trailing : {0, 1, 2}) {
            const kvString folder = kvFileSystem::GetFolder(path, false, flag, trailing);
            if (folder.size() > path.size() + 1) std::abort();
            if (!folder.empty() && trailing != 0 && folder.back() != '/') std::abort();
        }
    }
    if (kvFileSystem::HasWildcards(path) != (path.find_first_of("*?") != std::string::npos)) std::abort();
    if (!kvFileSystem::GetEmptyPath(path).empty()) std::abort();
    return 0;
}
