#include "shell/app.h"

#include "core/app_mode.h"
#include "core/log_writer.h"
#include "tests/support/log_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

std::string ReadLogs() { return test_support::DailyLogText(); }

}  // namespace

TEST(Application, AStartThatFailsStillLogsTheShutdown) {
    struct {
        const char* m_szName;
        const char* m_szCommandLine;
        // Logged by the failed start (in service mode every start-up message is logged).
        const char* m_szReason;
        // A start that fails before it holds the single-instance lock may share its log folder with a
        // running server: it writes to the standard error instead of the daily log.
        bool m_bBeforeTheLock;
    } const cases[] = {
        {"device id missing, before the single-instance lock",
         "/started_as_service /device_id=", "Velmar Device Id is missing from command line!", true},
        {"settings file missing, after the lock and the log folder", "/started_as_service", "missing.ini", false},
    };
    const std::filesystem::path previous = std::filesystem::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_szName);
        const TempFolder folder;
        std::filesystem::current_path(folder.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        const CScopedEnv config("QUENFOLD_CONFIG", folder / "missing.ini");
        testing::internal::CaptureStderr();
        {
            // The lock files of this start only.
            CVRMBrackmooreIP_Card50App app(folder.Path());
            EXPECT_FALSE(app.InitInstance(c.m_szCommandLine));
            EXPECT_EQ(app.MainFrame(), nullptr);
            EXPECT_EQ(app.ExitInstance(), 0);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string log = ReadLogs();
        const std::string& written = c.m_bBeforeTheLock ? errors : log;
        const auto reason = written.find(c.m_szReason);
        const auto shutdown = written.find("Server Shutdown . . .");
        EXPECT_NE(reason, std::string::npos) << written;
        ASSERT_NE(shutdown, std::string::npos) << written;
        EXPECT_LT(reason, shutdown) << written;
        EXPECT_EQ(log.find("Server Startup"), std::string::npos) << log;
        if (c.m_bBeforeTheLock) {
            EXPECT_EQ(log, "") << "nothing reaches the daily log";
        }
        std::filesystem::current_path(previous);
    }
    SetAppMode(SAppMode{});
}
