#pragma once
// A settings file for a whole start of the server in a test: the sample file with a data folder of the
// test's own and the processor's and the deployment service's hosts on a port of loopback.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

inline void WriteLoopbackSettings(const std::string& path, const std::string& dataFolder, int port) {
    std::ifstream sample(std::string(QUENFOLD_SOURCE_DIR) + "/config/quenfold.ini");
    ASSERT_TRUE(sample.good());
    std::stringstream settings;
    for (std::string line; std::getline(sample, line);) {
        for (const char* host : {"primary_host", "backup_host", "first_host", "second_host"}) {
            if (line.rfind(host, 0) == 0) line = std::string(host) + " = 127.0.0.1";
        }
        settings << line << "\n";
        if (line == "[storage]") settings << "data_dir = " << dataFolder << "\n";
        if (line == "[processor]" || line == "[deployment]") settings << "port = " << port << "\n";
    }
    std::ofstream(path) << settings.str();
}
