/*
 * Runs CheckConfiguration with the default and a configured parameter set, each on the desktop and
 * in service mode. The function takes no arguments, so each round first prepares what it reads:
 * the global parameter store and the application mode. The refusal must reach the log in both
 * modes, but the operator only on the desktop.
 */
#include "core/check_configuration.h"

#include "core/app_mode.h"
#include "core/log_writer.h"
#include "tests/support/log_text.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/scripted_messages.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kNotSet = "Configuration not Set! - Use Setup | Merchant Parameters";

std::string ReadLogs() { return test_support::DailyLogText(); }

}  // namespace

TEST(CheckConfiguration, RefusesTheDefaultsWithALoggedMessageAndTakesAConfiguredSet) {
    struct {
        const char* m_szName;
        bool m_bConfigured;
        bool m_bService;
    } const cases[] = {
        {"defaults on the desktop", false, false},
        {"defaults in service mode", false, true},
        {"configured on the desktop", true, false},
        {"configured in service mode", true, true},
    };
    const std::filesystem::path previous = std::filesystem::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_szName);
        // A new folder for each case starts with an empty log, so an entry from an earlier case
        // cannot satisfy the search below.
        const TempFolder folder;
        std::filesystem::current_path(folder.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        CMerchantParams params = DefaultParams();
        if (c.m_bConfigured) {
            ASSERT_TRUE(params.Entries().Find(7)->SetValue("Y"));
        }
        ASSERT_TRUE(UseParamsInGlobalStore(params));
        SetAppMode(SAppMode{c.m_bService, false, {}, {}});
        CScriptedOperator operatorAtDesk;

        EXPECT_EQ(CheckConfiguration(), c.m_bConfigured);

        const bool shown = !c.m_bConfigured && !c.m_bService;
        EXPECT_EQ(operatorAtDesk->m_messages, shown ? std::vector<std::string>{kNotSet} : std::vector<std::string>{});
        EXPECT_TRUE(operatorAtDesk->m_questions.empty());
        const std::string log = ReadLogs();
        // The ']' in front demands that the text follows a closing bracket directly, as it does
        // after an entry's time stamp.
        EXPECT_EQ(log.find(std::string("]") + kNotSet) != std::string::npos, !c.m_bConfigured) << log;
        // Leaves the folder before its TempFolder object goes out of scope.
        std::filesystem::current_path(previous);
    }
    SetAppMode(SAppMode{});
}
