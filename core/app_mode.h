#pragma once
// The application's mode flags and launcher device id, set once by the start-up and read by the
// parts that behave differently in service mode or under the launcher.

#include <string>

struct SAppMode {
    // Started with "/started_as_service": nothing is shown, every question takes its default answer.
    bool m_bRunningAsService = false;
    // Started by the launcher with "/device_id=[...]".
    bool m_bStartedByVelmar = false;
    std::string m_strDeviceId;
};

void SetAppMode(const SAppMode& mode);
SAppMode GetAppMode();
bool IsRunningAsService();
