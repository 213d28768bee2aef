/*
 * Finds both switches by plain substring search in the joined command line, so neither their order
 * nor the program path in front matters.
 */
#include "shell/command_line.h"

SCommandLine ParseCommandLine(const std::string& commandLine) {
    SCommandLine parsed;
    parsed.m_bRunningAsService = commandLine.find("/started_as_service") != std::string::npos;
    const std::size_t marker = commandLine.find("/device_id=");
    if (marker == std::string::npos) return parsed;
    parsed.m_bDeviceIdMarker = true;
    const std::size_t open = commandLine.find('[', marker);
    const std::size_t close = commandLine.find(']', marker);
    // At least two characters between the brackets.
    if (open != std::string::npos && close != std::string::npos && open + 3 <= close) {
        // For "/device_id=[AB]" the brackets sit at 11 and 14, so 11 + 3 <= 14 accepts "AB"; "[A]"
        // closes at 13 and is refused.
        parsed.m_strDeviceId = commandLine.substr(open + 1, close - open - 1);
    }
    return parsed;
}

std::string JoinArguments(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (i) text += ' ';
        text += argv[i];
    }
    return text;
}
