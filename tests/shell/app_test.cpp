#include "shell/app.h"

#include "core/app_mode.h"
#include "core/log_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Sets an environment variable for the scope and puts the old value back.
class CScopedEnv {
public:
    CScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~CScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

std::string ReadLogs() {
    GetLog().Flush(5000);
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator("KORVANE_LOGS")) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

}  // namespace

TEST(Application, AStartThatFailsStillLogsTheShutdown) {
    struct {
        const char* m_szName;
        const char* m_szCommandLine;
        // Logged by the failed start (in service mode every start-up message is logged).
        const char* m_szReason;
    } const cases[] = {
        {"device id missing, before the single-instance lock", "/started_as_service /device_id=",
         "]Velmar Device Id is missing from command line!"},
        {"settings file missing, after the lock and the log folder", "/started_as_service", "missing.ini"},
    };
    const std::filesystem::path previous = std::filesystem::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_szName);
        const TempFolder folder;
        std::filesystem::current_path(folder.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        // The lock files and the settings file of this start only.
        const CScopedEnv runtime("XDG_RUNTIME_DIR", folder.Path());
        const CScopedEnv config("QUENFOLD_CONFIG", folder / "missing.ini");
        {
            CVRMBrackmooreIP_Card50App app;
            EXPECT_FALSE(app.InitInstance(c.m_szCommandLine));
            EXPECT_EQ(app.MainFrame(), nullptr);
            EXPECT_EQ(app.ExitInstance(), 0);
        }
        const std::string log = ReadLogs();
        const auto reason = log.find(c.m_szReason);
        const auto shutdown = log.find("]Server Shutdown . . .");
        EXPECT_NE(reason, std::string::npos) << log;
        ASSERT_NE(shutdown, std::string::npos) << log;
        EXPECT_LT(reason, shutdown) << log;
        EXPECT_EQ(log.find("Server Startup"), std::string::npos) << log;
        std::filesystem::current_path(previous);
    }
    SetAppMode(SAppMode{});
}
