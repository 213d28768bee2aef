#pragma once
// What the download tests share: the key material of the crypto service and of the deployment-service
// simulator (the same values, as a real installation and its service hold them), test certificates
// made once, shortened timings, and a fixture with a running simulator on loopback.

#include "channel/sspi_provider.h"
#include "core/app_mode.h"
#include "core/crypto_service.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timings.h"
#include "deployment/krds_client.h"
#include "platform/settings_file.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/refused_port.h"
#include "tests/support/temp_folder.h"
#include "tools/deploysim/deploysim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace krds_test {

// The service key material: one masked run, one masked character, and an even addend that turns an
// 'F' at an even position into 0, which becomes 1.
inline const std::string kServiceMaterial = "ServiceKeyMaterial-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLM";
inline const std::string kServiceMask = "0000000000111000000000000000000000000000000000000000010000000000000000";
constexpr int kEvenAddend = 186;
constexpr int kOddAddend = 250;
// MD5 of that pass phrase, and RC4 under it of the bytes 00 to 0F (computed apart from this code).
inline const std::string kServiceKeyHex = "75A4589588F98995CFD2C7850CF75A52";
inline const std::string kRc4OfCountingBytes = "79E11F1FC0FF35C5CDD9DFB1AB90AA95";

inline platform::CryptoKeySettings PeerCrypto() {
    platform::CryptoKeySettings crypto;
    crypto.keyMaterial = {std::string(60, 'a'), std::string(60, 'b'), kServiceMaterial};
    crypto.keyMask = {std::string(60, '0'), std::string(60, '0'), kServiceMask};
    crypto.evenAddend = kEvenAddend;
    crypto.oddAddend = kOddAddend;
    crypto.productText = "KrdsTest";
    return crypto;
}

inline std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tests/fixtures/crypt/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The process-wide crypto service with the peers' key material (and the fixture's exchange key, so
// that no key pair is generated).
inline void StartCryptoService(const TempFolder& data) {
    std::ofstream(data / "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem")
        << Fixture("exchange_key.pem");
    const platform::CryptoKeySettings peer = PeerCrypto();
    SCryptoSettings settings;
    settings.m_strDataFolder = data.Path();
    for (std::size_t i = 0; i < 3; ++i) {
        settings.m_strKeyMaterial[i] = peer.keyMaterial[i];
        settings.m_strKeyMask[i] = peer.keyMask[i];
    }
    settings.m_nEvenAddend = peer.evenAddend;
    settings.m_nOddAddend = peer.oddAddend;
    settings.m_strProductText = peer.productText;
    g_CryptoService.Configure(settings);
    ASSERT_TRUE(g_CryptoService.Init());
}

inline const testpki::TestCertificates& TestCerts() {
    static TempFolder folder;
    static const testpki::TestCertificates certs = [] {
        testpki::TestCertificates made;
        std::string error;
        if (!testpki::MakeTestCertificates(folder.Path(), made, error, "Deploysim")) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return made;
    }();
    return certs;
}

inline STimings ShortTimings() {
    STimings t;
    t.m_nHostHandshakeReadMs = 2000;
    t.m_nHostSendMs = 2000;
    t.m_nServiceConnectMs = 2000;
    t.m_nServiceClientConnectMs = 2000;
    t.m_nServiceReplyMs = 400;
    return t;
}

using test_support::RefusedPort;

class KrdsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_data = new TempFolder;
        StartCryptoService(*s_data);
        if (!g_SspiProvider.IsAcquired()) {
            ASSERT_TRUE(g_SspiProvider.Init());
        }
    }
    static void TearDownTestSuite() {
        g_CryptoService.Release();
        delete s_data;
        s_data = nullptr;
    }

    void SetUp() override {
        SetTimings(ShortTimings());
        g_ShutdownEvent.Reset();
        ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
        SAppMode mode;
        mode.m_strConfiguredDeviceId = "DEVICE-7";
        SetAppMode(mode);
        m_link = SServiceLink{};
        m_link.m_strFirstHost = "localhost";
        m_link.m_strSecondHost = "localhost";
        m_link.m_strCaFile = TestCerts().caFile;
        m_link.m_strPartNumber = "PART-42";
        m_link.m_strMachineId = "MACHINE-9";
    }
    void TearDown() override {
        m_sim.reset();
        SetTimings(STimings{});
        SetAppMode(SAppMode{});
        g_ShutdownEvent.Reset();
    }

    deploysim::DeploySim& StartSim(testpki::CertKind kind = testpki::CertKind::Valid,
                                   platform::CryptoKeySettings crypto = PeerCrypto()) {
        deploysim::DeploySim::Options options;
        options.cert = TestCerts().Get(kind);
        options.crypto = crypto;
        m_sim = std::make_unique<deploysim::DeploySim>(options);
        std::string error;
        EXPECT_TRUE(m_sim->Start(error)) << error;
        m_link.m_nPort = m_sim->Port();
        return *m_sim;
    }

    std::unique_ptr<CKrdsClient> NewClient() const {
        return std::make_unique<CKrdsClient>(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), m_link);
    }

    // The one exchange the simulator recorded.
    deploysim::Exchange OnlyExchange() {
        EXPECT_TRUE(m_sim->WaitForExchanges(1, 5000));
        const auto exchanges = m_sim->Exchanges();
        EXPECT_EQ(exchanges.size(), 1u);
        return exchanges.empty() ? deploysim::Exchange{} : exchanges.front();
    }

    static inline TempFolder* s_data = nullptr;
    std::unique_ptr<deploysim::DeploySim> m_sim;
    // Where the test's clients reach the service: the simulator's port once it runs, and the test CA.
    SServiceLink m_link;
};

}  // namespace krds_test
