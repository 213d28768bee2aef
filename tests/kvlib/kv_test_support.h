#pragma once
// What the utility library's tests share: whole files written and read back as they are, and the
// message of the library exception an action throws.

#include "kvlib/kv_exception.h"

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace kv_test {

inline void PutFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The message of the kvException that action throws; nothing when it throws none.
inline std::optional<std::string> Thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const kvException& failure) {
        return std::string(failure.m_Message);
    }
    return std::nullopt;
}

}  // namespace kv_test
