#pragma once
// Runs a test in a fresh folder of its own as the current folder, with the log folder in it; the old
// current folder is put back at the end.

#include "tests/support/temp_folder.h"

#include <filesystem>
#include <string>

class InTempCurrentFolder {
public:
    InTempCurrentFolder() : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(m_tmp.Path());
        std::filesystem::create_directory(m_tmp / "KORVANE_LOGS");
    }
    ~InTempCurrentFolder() {
        std::error_code ignored;
        std::filesystem::current_path(m_old, ignored);
    }
    InTempCurrentFolder(const InTempCurrentFolder&) = delete;
    InTempCurrentFolder& operator=(const InTempCurrentFolder&) = delete;
    const TempFolder& Folder() const { return m_tmp; }
    std::string LogFolder() const { return m_tmp / "KORVANE_LOGS"; }

private:
    TempFolder m_tmp;
    std::filesystem::path m_old;
};
