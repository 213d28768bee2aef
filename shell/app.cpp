#include "shell/app.h"

#include "channel/sspi_provider.h"
#include "core/app_mode.h"
#include "core/crypto_service.h"
#include "core/log_writer.h"
#include "core/settings_store.h"
#include "core/timed_message.h"
#include "core/ui/qt_operator_messages.h"
#include "core/ui/wait_dlg.h"
#include "deployment/krds_client.h"
#include "platform/file_store.h"
#include "platform/files.h"
#include "platform/ui/kvlib_desktop.h"
#include "processor/host_http.h"
#include "resources/resources.h"
#include "shell/about_dlg.h"
#include "shell/command_line.h"
#include "shell/document.h"
#include "shell/main_frame.h"
#include "shell/view.h"

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

CVRMBrackmooreIP_Card50App theApp;

namespace {

constexpr const char* kLogFolder = "KORVANE_LOGS";

SCryptoSettings CryptoSettingsOf(const platform::Settings& settings) {
    SCryptoSettings crypto;
    crypto.m_strDataFolder = settings.dataDir;
    crypto.m_nExchangeKeyBits = settings.crypto.exchangeKeyBits;
    for (std::size_t i = 0; i < 3; ++i) {
        crypto.m_strKeyMaterial[i] = settings.crypto.keyMaterial[i];
        crypto.m_strKeyMask[i] = settings.crypto.keyMask[i];
    }
    crypto.m_nEvenAddend = settings.crypto.evenAddend;
    crypto.m_nOddAddend = settings.crypto.oddAddend;
    crypto.m_strProductText = settings.crypto.productText;
    return crypto;
}

}  // namespace

CVRMBrackmooreIP_Card50App::CVRMBrackmooreIP_Card50App() = default;

CVRMBrackmooreIP_Card50App::CVRMBrackmooreIP_Card50App(std::string lockFolder)
    : m_strLockFolder(std::move(lockFolder)) {}

CVRMBrackmooreIP_Card50App::~CVRMBrackmooreIP_Card50App() = default;

EInstanceCheck TakeInstanceLock(bool runningAsService, const std::string& lockFolder, platform::NamedMutex& own,
                                std::string& problem) {
    problem.clear();
    const char* ownName = runningAsService ? kServiceMutexName : kDesktopMutexName;
    const char* otherName = runningAsService ? kDesktopMutexName : kServiceMutexName;
    const platform::NamedMutex::Result taken = own.Create(ownName, lockFolder);
    if (taken != platform::NamedMutex::Result::Acquired) {
        problem = own.Problem();
        own.Release();
        return taken == platform::NamedMutex::Result::AlreadyHeld ? EInstanceCheck::Refused
                                                                   : EInstanceCheck::LockUnusable;
    }
    platform::NamedMutex probe;
    const platform::NamedMutex::Result probed = probe.Create(otherName, lockFolder);
    // The probe's lock goes with the probe: no lock of the other mode is left behind.
    probe.Release();
    if (probed == platform::NamedMutex::Result::Acquired) return EInstanceCheck::Acquired;
    own.Release();
    problem = probe.Problem();
    if (probed == platform::NamedMutex::Result::Failed) return EInstanceCheck::LockUnusable;
    return runningAsService ? EInstanceCheck::Refused : EInstanceCheck::RefusedServiceRuns;
}

std::string InstanceRefusalText(EInstanceCheck check, const std::string& problem) {
    if (check == EInstanceCheck::Acquired) return {};
    if (check == EInstanceCheck::LockUnusable) return "The server cannot take its one-instance lock. " + problem;
    std::string text = "Only one instance of VRM Brackmoore (Gift) TCPIP may be run at a time!";
    if (check == EInstanceCheck::RefusedServiceRuns) text += " The other instance is running as a Service.";
    if (!problem.empty()) text += " " + problem;
    return text;
}

bool SecureDataFolder(const std::string& dataFolder, uid_t owner, std::string& problem) {
    std::vector<platform::SPrivacyFix> fixes;
    const bool secured = platform::SecurePrivateFolder(
        dataFolder, {platform::FILE_STORE_FILE_NAME, CCryptoService::KeyContainerFileName()}, owner, fixes, problem);
    // The changes are logged before the result is returned, so those made ahead of a failure are
    // on record too.
    for (const platform::SPrivacyFix& fix : fixes) {
        GetLog().Log("Closed the %s %s to other users: mode %04o is now %04o", fix.folder ? "folder" : "file",
                     fix.path.c_str(), fix.oldMode, fix.newMode);
    }
    return secured;
}

// Before the lock is held the text is never sent to the log, whatever the caller asks, because
// another running instance may be writing there. Once it is held, a service logs every message and
// a desktop start only those passed with log set.
void CVRMBrackmooreIP_Card50App::StartupMessage(const std::string& text, bool log) {
    if (!m_bHeldInstanceLock) {
        if (m_bRunningAsService) std::fprintf(stderr, "quenfold: %s\n", text.c_str());
        ShowTimedMessage(text, false, m_bRunningAsService, 0);
        return;
    }
    ShowTimedMessage(text, log || m_bRunningAsService, m_bRunningAsService, 0);
}

// ExitInstance releases the lock but leaves the flag set, so its shutdown line still goes to the
// log; a start that was refused writes it to the standard error.
void CVRMBrackmooreIP_Card50App::LogOrReport(const std::string& text) {
    if (m_bHeldInstanceLock) {
        GetLog().Log("%s", text.c_str());
    } else {
        std::fprintf(stderr, "quenfold: %s\n", text.c_str());
    }
}

bool CVRMBrackmooreIP_Card50App::TakeInstanceMutex() {
    const std::string folder = m_strLockFolder.empty() ? platform::NamedMutex::MachineLockFolder() : m_strLockFolder;
    std::string problem;
    const EInstanceCheck check = TakeInstanceLock(m_bRunningAsService, folder, m_InstanceMutex, problem);
    if (check == EInstanceCheck::Acquired) {
        m_bHeldInstanceLock = true;
        return true;
    }
    // A service start ends silently; its reason goes to the standard error only.
    StartupMessage(InstanceRefusalText(check, problem), false);
    return false;
}

bool CVRMBrackmooreIP_Card50App::InitInstance(const std::string& commandLine) {
    // The application's title names it from the first box on (a box before the main window has it as
    // its caption).
    QCoreApplication::setApplicationName(resources::kApplicationTitle);
    const SCommandLine parsed = ParseCommandLine(commandLine);
    m_bRunningAsService = parsed.m_bRunningAsService;
    if (parsed.m_bDeviceIdMarker) {
        m_strDeviceId = parsed.m_strDeviceId;
        if (m_strDeviceId.empty()) {
            StartupMessage("Velmar Device Id is missing from command line!", false);
            return false;
        }
        m_bStartedByVelmar = true;
    }
    SetAppMode(SAppMode{m_bRunningAsService, m_bStartedByVelmar, m_strDeviceId, {}});
    // The utility library's process waits keep the windows painted; its trash is the desktop's.
    platform::InstallUtilityLibraryDesktopHooks();
    if (!m_bRunningAsService) {
        SetOperatorMessages(std::make_shared<CQtOperatorMessages>());
        SetMainWindowHook([this]() -> QWidget* { return m_pMainFrame.get(); });
    }

    if (!TakeInstanceMutex()) return false;

    // The application's settings belong below the maker's key. The system keeps nothing there: it
    // opens no documents, so there is no recent-file list to keep either.
    QCoreApplication::setOrganizationName(resources::kOrganizationName);

    // The log folder below the current directory.
    if (::mkdir(kLogFolder, 0750) != 0 && errno != EEXIST) {
        ShowTimedMessage("Unable to create Log Directory - logging disabled!", false, m_bRunningAsService, 0);
    }

    // The installation's own settings: folders, hosts, key material.
    std::string error;
    if (!platform::LoadSettingsFile(platform::SettingsFilePath(), m_Settings, error)) {
        StartupMessage(error, true);
        return false;
    }
    ApplyProcessorSettings(m_Settings.processor);
    SetAppMode(SAppMode{m_bRunningAsService, m_bStartedByVelmar, m_strDeviceId, m_Settings.deployment.deviceId});

    // The data folder and the secrets in it are this user's alone before anything reads them.
    if (std::string problem; !SecureDataFolder(m_Settings.dataDir, ::geteuid(), problem)) {
        StartupMessage("Failed ->" + problem, true);
        return false;
    }

    g_SettingsStore.AttachPersistentStore(std::make_unique<platform::FileStore>(m_Settings.dataDir));
    if (g_SettingsStore.Open() == SETTINGS_OPEN_FAILED || !g_SettingsStore.InitInstallationNumber()) {
        StartupMessage("Failed ->" + g_SettingsStore.GetLastError().GetText(), true);
        return false;
    }

    g_CryptoService.Configure(CryptoSettingsOf(m_Settings));
    if (!g_CryptoService.Init()) {
        g_CryptoService.Release();
        StartupMessage("Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!",
                       true);
        return false;
    }
    if (!g_SspiProvider.Init()) {
        g_SspiProvider.Release();
        StartupMessage("Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!", true);
        return false;
    }

    // The document with its frame and view, then the new, empty document that the start opens.
    m_pDocument = CVRMBrackmooreIP_Card50Doc::CreateObject();
    m_pMainFrame = std::make_unique<CMainFrame>();
    // The interfaces reach the processor and the deployment service as the settings file says.
    auto pieces =
        std::make_unique<CInterfacePieces>(ProcessorLinkOf(m_Settings.processor), ServiceLinkOf(m_Settings.deployment));
    m_pView = new CVRMView(m_pMainFrame.get(), std::move(pieces));
    m_pMainFrame->setCentralWidget(m_pView);
    m_pMainFrame->SetAboutHandler([this] { OnAppAbout(); });
    if (!m_pDocument->OnNewDocument()) {
        m_pView = nullptr;
        m_pMainFrame.reset();
        return false;
    }
    m_pMainFrame->resize(640, 400);
    m_pMainFrame->show();
    m_pView->OnInitialUpdate();
    GetLog().Log("Server Startup: %s %s - %s", "Brackmoore", "Quenfold", "BK 5.05");
    return true;
}

int CVRMBrackmooreIP_Card50App::ExitInstance() {
    // The window goes first: its view stops every interface it still runs.
    if (m_pMainFrame) {
        m_pView = nullptr;
        m_pMainFrame.reset();
    }
    m_pDocument.reset();
    SetMainWindowHook(nullptr);
    SetOperatorMessages(nullptr);
    g_SspiProvider.Release();
    g_CryptoService.Release();
    m_InstanceMutex.Release();
    LogOrReport("Server Shutdown . . .");
    return 0;
}

void CVRMBrackmooreIP_Card50App::OnAppAbout() {
    // exec runs its own event loop and returns when the box is closed, so the dialog can live on
    // the stack.
    CAboutDlg about(m_pMainFrame.get());
    about.exec();
}
