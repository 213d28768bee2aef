#pragma once
// The application object: turns a process start into a running server window (command line, one
// server per machine, the settings file, the log folder, the settings store, the crypto service, the
// security provider, the main window) and releases what it started at exit.

#include "platform/named_mutex.h"
#include "platform/settings_file.h"

#include <memory>
#include <string>

class CMainFrame;
class CVRMView;

inline constexpr const char* kDesktopMutexName = "Global\\VrmBrackmooreTCPIP_GIFT";
inline constexpr const char* kServiceMutexName = "Global\\VrmBrackmooreTCPIP_GIFT_SERVICE";

class CVRMBrackmooreIP_Card50App {
public:
    CVRMBrackmooreIP_Card50App();
    ~CVRMBrackmooreIP_Card50App();

    // True when the main window is up; false ends the process (ExitInstance runs either way).
    bool InitInstance(const std::string& commandLine);
    int ExitInstance();
    void OnAppAbout();

    bool m_bRunningAsService = false;
    bool m_bStartedByVelmar = false;
    std::string m_strDeviceId;
    platform::Settings m_Settings;
    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    CVRMView* View() const { return m_pView; }

private:
    // Shows a start-up message; in service mode, where nothing is shown, every one of them is logged
    // so that the operator can read why the start ended.
    void StartupMessage(const std::string& text, bool log);
    bool TakeInstanceMutex();

    platform::NamedMutex m_InstanceMutex;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    CVRMView* m_pView = nullptr;
};

extern CVRMBrackmooreIP_Card50App theApp;

// True when the current merchant parameter set may be used.
bool CheckConfiguration();
