// The [deployment] section of the settings file.

#include "platform/settings_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// A [crypto] section with good values (every key there is required).
std::string CryptoSection() {
    // Each mask is as long as its key material: 60, 60 and 70 characters. The text ends with a
    // line break, so a section header can be appended directly.
    return "[crypto]\n"
           "key_material_1 = " +
           std::string(60, 'a') +
           "\n"
           "key_material_2 = " +
           std::string(60, 'b') +
           "\n"
           "key_material_3 = " +
           std::string(70, 'c') +
           "\n"
           "key_mask_1 = " +
           std::string(60, '0') +
           "\n"
           "key_mask_2 = " +
           std::string(60, '0') +
           "\n"
           "key_mask_3 = " +
           std::string(70, '0') +
           "\n"
           "even_addend = 1\nodd_addend = 2\nproduct_text = T\n";
}

// Writes a complete settings file around the given [deployment] lines and loads it. The crypto
// section is valid, so a failure comes from the lines under test. The result and the error text go
// to the caller's variables.
bool Load(const std::string& deployment, platform::Settings& settings, std::string& error) {
    TempFolder tmp;
    // The stream is a temporary that closes at the end of this statement. The file is therefore
    // fully written before LoadSettingsFile opens it.
    std::ofstream(tmp / "q.ini") << CryptoSection() << "[deployment]\n" << deployment;
    return platform::LoadSettingsFile(tmp / "q.ini", settings, error);
}

}  // namespace

TEST(DeploymentSettings, EveryKeyIsRead) {
    platform::Settings s;
    std::string error;
    ASSERT_TRUE(
        Load("first_host = krds-a.example.net\nsecond_host = 10.1.2.3\nport = 8443\n"
             "ca_file = /etc/quenfold/deploy-ca.pem\npart_number = PN-77\nmachine_id = MACHINE 1\n"
             "device_id = DEV-0042\n",
             s, error))
        << error;
    EXPECT_EQ(s.deployment.firstHost, "krds-a.example.net");
    EXPECT_EQ(s.deployment.secondHost, "10.1.2.3");
    EXPECT_EQ(s.deployment.port, 8443);
    EXPECT_EQ(s.deployment.caFile, "/etc/quenfold/deploy-ca.pem");
    EXPECT_EQ(s.deployment.partNumber, "PN-77");
    // The blank inside the value is kept, so a value runs to the end of its line and not just to
    // the first space.
    EXPECT_EQ(s.deployment.machineId, "MACHINE 1");
    EXPECT_EQ(s.deployment.deviceId, "DEV-0042");
}

TEST(DeploymentSettings, DefaultsWithoutTheSection) {
    TempFolder tmp;
    // Load would always write the [deployment] header, so the file is written here by hand to
    // leave the section out altogether.
    std::ofstream(tmp / "q.ini") << CryptoSection();
    platform::Settings s;
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile(tmp / "q.ini", s, error)) << error;
    EXPECT_EQ(s.deployment.firstHost, platform::DEPLOYMENT_DEFAULT_HOST);
    EXPECT_EQ(s.deployment.secondHost, platform::DEPLOYMENT_DEFAULT_HOST);
    EXPECT_EQ(s.deployment.port, 443);
    EXPECT_EQ(s.deployment.caFile, "");
    EXPECT_EQ(s.deployment.partNumber, "");
    EXPECT_EQ(s.deployment.machineId, "");
    EXPECT_EQ(s.deployment.deviceId, "");

    // s still holds the defaults of the first load. The second host must therefore follow the
    // first host given in the file and not stay at the default.
    ASSERT_TRUE(Load("first_host = only.example\n", s, error)) << error;
    EXPECT_EQ(s.deployment.secondHost, "only.example") << "without a second host the first is tried twice";
}

TEST(DeploymentSettings, BadValuesAreNamed) {
    struct Case {
        std::string line;
        std::string expected;
    };
    // Several values sit right at a limit: ports 0 and 65536 lie one outside the allowed range,
    // and 65 characters are one more than the 64 permitted. The device id holds a two-byte UTF-8
    // letter, which isn't ASCII. "device" shows that a shortened key name is refused and not
    // matched to device_id.
    const Case cases[] = {
        {"first_host = bad host", "key [deployment] first_host: bad value \"bad host\": must be a host name"},
        {"second_host = -x", "key [deployment] second_host: bad value \"-x\": must be a host name"},
        {"port = 0", "key [deployment] port: bad value \"0\": must be a port number from 1 to 65535"},
        {"port = 65536", "key [deployment] port: bad value \"65536\": must be a port number"},
        {"ca_file = ca.pem", "key [deployment] ca_file: bad value \"ca.pem\": must be an absolute path"},
        {"part_number = ", "key [deployment] part_number: bad value \"\": must be 1 to 64 printable ASCII characters"},
        {"machine_id = " + std::string(65, 'm'), "key [deployment] machine_id: bad value"},
        {"device_id = d\xC3\xA9v", "key [deployment] device_id: bad value"},
        {"device = x", "unknown key [deployment] device"},
        {"port = 1\nport = 2", "key [deployment] port is given twice"},
    };
    for (const Case& c : cases) {
        // New settings and a new error text for each case, so a message left by an earlier line
        // can't satisfy the search below.
        platform::Settings s;
        std::string error;
        EXPECT_FALSE(Load(c.line + "\n", s, error)) << c.line;
        // The expected text is searched for inside the error, because some entries give only its
        // beginning, such as those for port 65536 and machine_id.
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(DeploymentSettings, TheSampleFileNamesTheService) {
    platform::Settings s;
    std::string error;
    // QUENFOLD_SOURCE_DIR must be a string literal, since it is joined to the path at compile
    // time.
    ASSERT_TRUE(platform::LoadSettingsFile(QUENFOLD_SOURCE_DIR "/config/quenfold.ini", s, error)) << error;
    // Only presence is checked here, so the sample's values can change freely as long as none of
    // these four is left empty.
    EXPECT_FALSE(s.deployment.firstHost.empty());
    EXPECT_FALSE(s.deployment.partNumber.empty());
    EXPECT_FALSE(s.deployment.machineId.empty());
    EXPECT_FALSE(s.deployment.deviceId.empty());
}
