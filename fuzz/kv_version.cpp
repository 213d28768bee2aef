// The version-information reader and the image check on any file: they end with a map of the known
// keys or none, never a crash, a hang or a read outside the file.
#include "fuzz/fuzz_support.h"
#include "kvlib/kv_pe_image.h"
#include "kvlib/kv_version_info.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz_support::ScratchFolder folder;
    static const std::string path = folder / "input.exe";
    fuzz_support::WriteFile(path, fuzz_support::Text(data, size));
    const bool image = kvPeImage::IsImage(path.c_str());
    kvVersionMap entries{{kvString("stale"), kvString("entry")}};
    kvVersionInfo::Read(kvString(path), entries);
    // Only images give entries, and only under the twelve keys.
    if (!image && !entries.empty()) std::abort();
    for (const auto& [key, value] : entries) {
        bool known = false;
        for (const char* name : kvVersionInfo::m_Keys) known = known || key == name;
        if (!known) std::abort();
    }
    return 0;
}
