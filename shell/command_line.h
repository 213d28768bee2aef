#pragma once
// The server's command line: "/started_as_service" selects service mode; "/device_id=" followed by
// the launcher's device id between '[' and ']' selects supervised mode.

#include <string>

struct SCommandLine {
    bool m_bRunningAsService = false;
    // "/device_id=" was given.
    bool m_bDeviceIdMarker = false;
    // The id between the brackets, when it has at least two characters; else empty.
    std::string m_strDeviceId;
};

SCommandLine ParseCommandLine(const std::string& commandLine);
// The command line of this process as one text (arguments joined by blanks).
std::string JoinArguments(int argc, char** argv);
