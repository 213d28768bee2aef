#pragma once
// The application object: turns a process start into a running server window (command line, one
// server per machine, the settings file, the log folder, the settings store, the crypto service, the
// security provider, the main window) and releases what it started at exit.

#include "platform/named_mutex.h"
#include "platform/settings_file.h"

#include <sys/types.h>

#include <memory>
#include <string>

class CMainFrame;
class CVRMBrackmooreIP_Card50Doc;
class CVRMView;

inline constexpr const char* kDesktopMutexName = "Global\\VrmBrackmooreTCPIP_GIFT";
inline constexpr const char* kServiceMutexName = "Global\\VrmBrackmooreTCPIP_GIFT_SERVICE";

// What the start-up's single-instance check found.
enum class EInstanceCheck {
    Acquired,            // this start holds its mode's lock; no server of either mode runs
    Refused,             // a server runs (in this mode, or a desktop server seen by a service start)
    RefusedServiceRuns,  // a desktop start found the service's lock held
    LockUnusable,        // a lock file cannot be opened or is no regular file: nothing says a server runs
};
// Takes the own mode's instance lock (in the lock folder) into `own`, then probes the other mode's
// lock the same way and lets the probe go again at once, so that no lock of the other mode is left
// behind. On a refusal `own` holds nothing and `problem` names the lock file and who holds it (when
// the system can tell), or what stands at its path and who owns that.
[[nodiscard]] EInstanceCheck TakeInstanceLock(bool runningAsService, const std::string& lockFolder,
                                              platform::NamedMutex& own, std::string& problem);
// The message of a refused start; empty when the check found nothing to refuse. A held lock gives the
// one-instance message, followed by the problem; a lock that cannot be used gives the problem alone.
std::string InstanceRefusalText(EInstanceCheck check, const std::string& problem = {});

// Closes the data folder, its settings store and its key container to other users before the server
// uses them (folder 0700, files 0600), logging each change; false with the text of the failed start
// when one of them belongs to a user other than `owner`, or cannot be checked or changed.
[[nodiscard]] bool SecureDataFolder(const std::string& dataFolder, uid_t owner, std::string& problem);

class CVRMBrackmooreIP_Card50App {
public:
    CVRMBrackmooreIP_Card50App();
    // The instance locks are taken in the folder given; by default the machine's lock folder.
    explicit CVRMBrackmooreIP_Card50App(std::string lockFolder);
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
    CVRMBrackmooreIP_Card50Doc* Document() const { return m_pDocument.get(); }
    CVRMView* View() const { return m_pView; }

private:
    // Shows a start-up message; in service mode, where nothing is shown, every one of them is logged
    // so that the operator can read why the start ended. The daily log belongs to the server that
    // holds the instance lock: a start that has not taken it yet (or was refused it) writes nothing
    // there, so a refused second instance leaves the running server's log alone; in service mode its
    // texts go to the standard error instead.
    void StartupMessage(const std::string& text, bool log);
    // Writes a line to the daily log once this start has held the instance lock; before that, to the
    // standard error.
    void LogOrReport(const std::string& text);
    bool TakeInstanceMutex();

    std::string m_strLockFolder;  // empty: the machine's lock folder
    platform::NamedMutex m_InstanceMutex;
    bool m_bHeldInstanceLock = false;  // set once the instance lock was taken; never cleared
    // The window is made as a document with its frame and its view; the frame owns the view.
    std::unique_ptr<CVRMBrackmooreIP_Card50Doc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    CVRMView* m_pView = nullptr;
};

extern CVRMBrackmooreIP_Card50App theApp;
