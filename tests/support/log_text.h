#pragma once
// Everything the log writer has written so far into the daily log files below the current folder.

#include "core/log_writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

inline std::string DailyLogText() {
    (void)GetLog().Flush(5000);
    std::string all;
    if (!std::filesystem::exists("KORVANE_LOGS")) return all;
    for (const auto& entry : std::filesystem::directory_iterator("KORVANE_LOGS")) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

}  // namespace test_support
