#include "shell/command_line.h"

#include <gtest/gtest.h>

TEST(CommandLine, ServiceModeAndDeviceId) {
    struct Case {
        const char* line;
        bool service, marker;
        std::string id;
    };
    const Case cases[] = {
        {"quenfold", false, false, ""},
        {"quenfold /started_as_service", true, false, ""},
        {"quenfold x/started_as_servicey", true, false, ""},  // anywhere, also inside another argument
        {"quenfold /device_id=[AB]", false, true, "AB"},
        {"quenfold /device_id=[A]", false, true, ""},    // one character counts as missing
        {"quenfold /device_id=", false, true, ""},       // no brackets
        {"quenfold /device_id=]AB[", false, true, ""},   // closing bracket first
        {"quenfold [XY] /device_id=", false, true, ""},  // a bracket before the marker is not used
        {"quenfold /device_id=[DEV-42] /started_as_service", true, true, "DEV-42"},
    };
    for (const auto& c : cases) {
        const SCommandLine parsed = ParseCommandLine(c.line);
        EXPECT_EQ(parsed.m_bRunningAsService, c.service) << c.line;
        EXPECT_EQ(parsed.m_bDeviceIdMarker, c.marker) << c.line;
        EXPECT_EQ(parsed.m_strDeviceId, c.id) << c.line;
    }
}
