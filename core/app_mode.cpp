/*
 * Holds one process-wide SAppMode behind a mutex, copied whole in and out, so readers never see a
 * mix of old and new fields.
 */
#include "core/app_mode.h"

#include <mutex>

namespace {
std::mutex g_modeLock;
SAppMode g_mode;
}  // namespace

void SetAppMode(const SAppMode& mode) {
    std::lock_guard lock(g_modeLock);
    g_mode = mode;
}

SAppMode GetAppMode() {
    std::lock_guard lock(g_modeLock);
    return g_mode;
}

bool IsRunningAsService() { return GetAppMode().m_bRunningAsService; }

bool IsStartedByVelmar() { return GetAppMode().m_bStartedByVelmar; }

std::string GetDeviceId() {
    // One copy supplies the flag and both ids, so they match.
    const SAppMode mode = GetAppMode();
    return mode.m_bStartedByVelmar ? mode.m_strDeviceId : mode.m_strConfiguredDeviceId;
}
