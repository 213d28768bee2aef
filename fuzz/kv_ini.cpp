// The INI file's readers on any file content: values, sections and section names, with and without a
// delimiter, end with a result and never crash, hang or overrun.
#include "fuzz/fuzz_support.h"
#include "kvlib/kv_exception.h"
#include "kvlib/kv_ini_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every reader passes over the whole file; longer inputs and more names only slow the search.
    if (size > 4096) return 0;
    static fuzz_support::ScratchFolder folder;
    const std::string path = folder / "fuzz.ini";
    fuzz_support::WriteFile(path, fuzz_support::Text(data, size));
    const kvIniFile ini(path);
    try {
        kvStringVector names;
        ini.GetSectionNames(names);
        if (names.size() > 8) names.resize(8);
        names.push_back("S");
        for (const kvString& delimiter : {kvString(), kvString("'"), kvString("\"\"")}) {
            for (const kvString& section : names) {
                if (section.empty()) std::abort();  // names are never empty
                kvIniMap map;
                kvIniEntryVector list;
                ini.ReadSection(section, &map, nullptr, delimiter);
                ini.ReadSection(section, nullptr, &list, delimiter);
                if (map.size() > list.size()) std::abort();  // the map holds each key of the list once
                (void)ini.ReadValue(section, "k", "default", delimiter);
                if (list.size() > 8) list.resize(8);
                for (const auto& entry : list) {
                    // Lines with nothing after the '=' are left out (a delimited value may still be empty).
                    if (delimiter.empty() && entry.m_Value.empty()) std::abort();
                    if (!entry.m_Key.empty()) (void)ini.ReadValue(section, entry.m_Key, "default", delimiter);
                }
            }
        }
    } catch (const kvException&) {
        std::abort();  // the file exists and every argument is given: nothing may be thrown
    }
    return 0;
}
