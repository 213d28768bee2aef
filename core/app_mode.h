#pragma once
// The application's mode flags, the launcher's device id and the installation's own device identity,
// set once by the start-up and read by the parts that behave differently in service mode or under the
// launcher.

#include <string>

struct SAppMode {
    // Started with "/started_as_service": nothing is shown, every question takes its default answer.
    bool m_bRunningAsService = false;
    // Started by the launcher with "/device_id=[...]".
    bool m_bStartedByVelmar = false;
    std::string m_strDeviceId;
    // The device identity of the settings file ([deployment] device_id), used outside supervised mode.
    std::string m_strConfiguredDeviceId{};
};

void SetAppMode(const SAppMode& mode);
SAppMode GetAppMode();
bool IsRunningAsService();
bool IsStartedByVelmar();
// The identity the deployment service knows this installation by: the launcher's device id in
// supervised mode, else the configured device identity.
std::string GetDeviceId();
