#include "deployment/lanes_file.h"

#include "core/log_writer.h"
#include "platform/files.h"

#include <cerrno>
#include <string_view>

void ParseLanesText(const std::string& text, CLaneDescriptions& lanes) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // The file is text with CR LF line ends; a line is what stands before them.
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
        if (line.empty()) break;
        const std::size_t separator = line.find(LANES_FILE_SEPARATOR);
        if (separator != std::string_view::npos) {
            lanes[std::string(line.substr(0, separator))] = std::string(line.substr(separator + 1));
        }
        start = end + 1;
    }
}

CLaneDescriptions ParseLanesText(const std::string& text) {
    CLaneDescriptions lanes;
    ParseLanesText(text, lanes);
    return lanes;
}

std::string LanesText(const CLaneDescriptions& lanes) {
    std::string text;
    for (const auto& [id, description] : lanes) {
        text += id;
        text += LANES_FILE_SEPARATOR;
        text += description;
        text += "\r\n";
    }
    return text;
}

bool LoadLanesFile(CLaneDescriptions& lanes, const std::string& path) {
    lanes.clear();
    try {
        std::string content;
        int error = 0;
        if (!platform::ReadRegularFile(path, LANES_FILE_MAX_BYTES, content, error)) {
            if (error == ENOENT) return true;
            GetLog().Log("Exception Reading Lanes File %d", error);
            return false;
        }
        ParseLanesText(content, lanes);
        return true;
    } catch (...) {
        GetLog().Log("Exception Reading Lanes File - Unknown");
        return false;
    }
}

bool SaveLanesFile(const CLaneDescriptions& lanes, const std::string& path) {
    try {
        int error = 0;
        if (!platform::WriteFileAtomically(path, LanesText(lanes), error)) {
            GetLog().Log("Exception Writing Lanes File %d", error);
            return false;
        }
        return true;
    } catch (...) {
        GetLog().Log("Exception Writing Lanes File - Unknown");
        return false;
    }
}

bool ClearLanesFile(const std::string& path) { return SaveLanesFile({}, path); }
