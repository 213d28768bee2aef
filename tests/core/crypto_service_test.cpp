/*
 * Runs CCryptoService against real key containers in temporary folders, with an installation
 * number from a memory store so that the derived keys are the same on each run. The fixture
 * configures the service but leaves Init to the tests, since several of them prepare the container
 * file first or try calls before the start. Init opens or makes the container, obtains the
 * exchange key pair and derives the keys for client, service and text. The tests judge it by
 * return values, known cipher texts and the log lines that LogCapture reads back. The tests after
 * the fixture's own cover the hex helpers, the key material filter and the system error texts.
 */
#include "core/crypto_service.h"
#include "core/log_writer.h"
#include "core/settings_store.h"
#include "core/system_error_text.h"
#include "platform/crypt.h"
#include "tests/support/client_envelope.h"
#include "tests/support/memory_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The file the service keeps its container in, inside the data folder. Two tests put something
// unreadable under this name before Init, so it must equal the name the service uses, or they
// would test an ordinary first start.
const std::string kContainerFile = "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem";

// Settings whose derived keys were computed independently (python3 hashlib and an RC4 of its own,
// 3DES with `openssl enc -des-ede3-cbc -iv 0`) from the pass-phrase rule, with installation number
// 123456789. The third phrase holds an 'A' at an odd position: 0x41 + 191 is 0 and becomes 1.
SCryptoSettings TestSettings(const std::string& folder) {
    SCryptoSettings s;
    s.m_strDataFolder = folder;
    s.m_nExchangeKeyBits = 1024;
    s.m_strKeyMaterial[0] = "Quartz-Meadow-7391-Lantern-Copper-Violet-2846-Harbor-AzAlpha";
    s.m_strKeyMaterial[1] = "Birch.Falcon.5520.Ember.Willow.Topaz.9013.Cinder.Maple.QxZ!+";
    s.m_strKeyMaterial[2] = "Granite/Orchid/4407/Saffron/Beacon/Juniper/6182/Tundra/Quill/Marble/Ab";
    s.m_strKeyMask[0] = "100000000000000000000000000000000000000000000000000000000011";
    s.m_strKeyMask[1] = "000000000010000000000000000000000000000000000000000000000000";
    // A '1' in a mask drops the character at the same position. This mask is 70 characters long
    // like its material and drops the first and the last, leaving 68.
    s.m_strKeyMask[2] = "1" + std::string(68, '0') + "1";
    s.m_nEvenAddend = 7;
    s.m_nOddAddend = 191;
    s.m_strProductText = "QuenfoldTest";
    return s;
}
// Encrypting zero bytes with RC4 yields the keystream itself, so these values depend on the
// derived key alone. A change in the pass-phrase rule or in the test settings makes them wrong.
const char* const kClientKeystream = "A19C5A3B860793B6DBA348FFA8F754E9";  // RC4 of 16 zero bytes
const char* const kServiceKeystream = "805EB90633639F2B22F7E7601EB08F1C";
const char* const kTextPlain = "Hello, gift card";
// The plain text has 16 bytes, two full 3DES blocks, so padding adds a third block: 24 bytes, or
// 48 hex digits.
const char* const kTextCipher = "E81EF83251FBCA2515D7A0A2CE5CC6A2FBB062A09C1FC92C";

// The process log, captured: the writer opens its folder relative to the current directory, so the
// test runs in a folder of its own and reads the entries back.
class LogCapture {
public:
    LogCapture() {
        // Entries still waiting from an earlier test are written before the directory changes, so
        // that they do not turn up in this folder.
        GetLog().Flush(5000);
        char cwd[4096];
        m_previous = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        EXPECT_EQ(::chdir(m_folder.Path().c_str()), 0);
        std::filesystem::create_directory("KORVANE_LOGS");
    }
    ~LogCapture() {
        // Writes the remaining entries while the log folder still exists. Members are destroyed
        // after this body, so the process has left m_folder by the time it goes.
        GetLog().Flush(5000);
        EXPECT_EQ(::chdir(m_previous.c_str()), 0);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts logged since the last call, without their time stamps.
    std::vector<std::string> Take() {
        // Entries may still be queued when a test asks for them; without the flush the list could
        // lack the newest ones.
        EXPECT_TRUE(GetLog().Flush(5000));
        std::vector<std::string> all;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder / "KORVANE_LOGS")) {
            files.push_back(entry.path());
        }
        // A directory iterator gives no fixed order. Sorting by name gives the files a steady
        // order, which the count in m_seen relies on.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            const std::string text = content.str();
            const std::string separator = "\r\n----------\r\n";
            std::size_t start = 0;
            // Takes an entry only when its closing separator is found, so text after the last
            // separator is left out.
            for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
                 start = end + separator.size()) {
                std::string entry = text.substr(start, end - start);
                // Cuts off the time stamp, which has ten characters in the form "[08:00:00]", so
                // that the rest can be compared exactly.
                all.push_back(entry.size() >= 10 ? entry.substr(10) : entry);
            }
        }
        // Skips the entries handed out by earlier calls. The min keeps the start iterator within
        // the vector if fewer entries are found than last time.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())),
                                       all.end());
        m_seen = all.size();
        return fresh;
    }

private:
    TempFolder m_folder;
    std::string m_previous;
    std::size_t m_seen = 0;
};

class CryptoServiceTest : public ::testing::Test {
protected:
    // The number is set while the test still owns the store, as the pointer is empty after the
    // move. It must be in place before InitInstallationNumber, because the expected keystreams and
    // cipher text were computed with 123456789.
    void SetUp() override {
        auto store = std::make_unique<MemoryStore>();
        store->GetMedium().number = 123456789;
        g_SettingsStore.AttachPersistentStore(std::move(store));
        ASSERT_TRUE(g_SettingsStore.InitInstallationNumber());
        m_service.Configure(TestSettings(m_data.Path()));
    }
    void TearDown() override { m_service.Release(); }

    std::string ContainerPath() const { return m_data / kContainerFile; }

    // Members are destroyed in reverse order: the service first, then the log capture, which
    // returns to the old directory, and the data folder last. The service therefore never outlives
    // its folder or the captured log.
    TempFolder m_data;
    LogCapture m_log;
    CCryptoService m_service;
};

std::string Hex(const std::vector<unsigned char>& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

}  // namespace

// Follows the first start step by step: 'A' finds no container, 'B' creates one, 'GA' finds no key
// in it and 'GB' generates the pair. Changing a log text in the service breaks these lists, even
// if the behaviour stays the same.
TEST_F(CryptoServiceTest, FirstStartMakesTheContainerAndTheNextFindsIt) {
    EXPECT_EQ(m_service.GetPublicKeyText(), "");
    ASSERT_TRUE(m_service.Init());
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{
                                "Trying ::CtAcCt('A')",
                                "Failed ('A') with [0x80090016] The key container does not exist.",
                                "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
                                "Trying ::CryptAcquireContext('B')",
                                "Success on Trying ::CryptAcquireContext('B')",
                                "Trying ::CtGtUKy('GA')",
                                "Failed ('GA') with [0x8009000d] The key container holds no key of that kind.",
                                "Failure is NTE_NO_KEY",
                                "Trying ::CryptGenKey('GB')",
                                "Success on Trying CryptGenKey('GB')",
                            }));
    const std::string publicKey = m_service.GetPublicKeyText();
    // The key travels as hex between the marks \x11 and \x12. A 1024-bit RSA public key blob has 8
    // + 12 bytes of headers and 128 bytes of modulus, 148 in all, so the text is 298 characters
    // long.
    ASSERT_EQ(publicKey.size(), 2 + 2 * 148u);
    EXPECT_EQ(publicKey.front(), '\x11');
    EXPECT_EQ(publicKey.back(), '\x12');
    // These 40 digits are the 20 header bytes, which are the same for each key of this size and
    // exponent; the modulus after them differs from pair to pair.
    EXPECT_EQ(publicKey.substr(1, 40), "0602000000A40000525341310004000001000100");
    struct stat st {};
    ASSERT_EQ(::stat(ContainerPath().c_str(), &st), 0);
    // The file holds a private key, so its owner alone may read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Release lets go of the keys in memory but leaves the container on disk. The second Init
    // therefore takes the short path, 'A' and 'GA', and ends with the same public key.
    ASSERT_TRUE(m_service.Release());
    ASSERT_TRUE(m_service.Init());
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{
                                "Trying ::CtAcCt('A')",
                                "Success on Trying ::CtAcCt('A')",
                                "Trying ::CtGtUKy('GA')",
                                "Success on Trying CtGtUKy('GA')",
                            }));
    EXPECT_EQ(m_service.GetPublicKeyText(), publicKey);

    // Another service object on the same folder finds the same pair.
    CCryptoService other;
    other.Configure(TestSettings(m_data.Path()));
    ASSERT_TRUE(other.Init());
    EXPECT_EQ(other.GetPublicKeyText(), publicKey);
    other.Release();
}

// An unreadable file is treated like a missing one at first, so 'B' tries to create it and fails
// because the name is taken. 'C' then deletes the old file and 'D' creates the new one, after
// which a new pair is generated. Whatever was in the old container is gone.
TEST_F(CryptoServiceTest, ACorruptContainerIsDeletedAndMadeAnew) {
    std::ofstream(ContainerPath()) << "this is not a key set";
    ASSERT_TRUE(m_service.Init());
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{
                                "Trying ::CtAcCt('A')",
                                "Failed ('A') with [0x8009000b] The key container cannot be read as a key set.",
                                "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
                                "Trying ::CryptAcquireContext('B')",
                                "Failed ('B') with [0x8009000f] The key container exists already.",
                                "Trying ::CryptAcquireContext('C')",
                                "Success on Trying ::CryptAcquireContext('C')",
                                "Deleted Keyset ...",
                                "Trying ::CryptAcquireContext('D')",
                                "Success on Trying ::CryptAcquireContext('D')",
                                "Trying ::CtGtUKy('GA')",
                                "Failed ('GA') with [0x8009000d] The key container holds no key of that kind.",
                                "Failure is NTE_NO_KEY",
                                "Trying ::CryptGenKey('GB')",
                                "Success on Trying CryptGenKey('GB')",
                            }));
    EXPECT_FALSE(m_service.GetPublicKeyText().empty());
}

TEST_F(CryptoServiceTest, AContainerThatCannotBeReadFailsTheStartAndIsKept) {
    // A directory in place of the file makes opening fail with EISDIR, 21 or 0x15, instead of a
    // key set error. Such an error says nothing about the content, so the service must not go on
    // to delete and recreate the container.
    std::filesystem::create_directory(ContainerPath());
    EXPECT_FALSE(m_service.Init());
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{
                                "Trying ::CtAcCt('A')",
                                "Failed ('A') with [0x15] Is a directory",
                                "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE",
                                "Trying ::CtGtUKy('GA')",
                                "Failed ('GA') with [0x80090001] No cryptographic provider is open.",
                                "Not Handled When Failure is not NTE_NO_KEY",
                                "Error 80090003  The key is missing or of the wrong kind. Attempting to Start 128 bit "
                                "Crypto",
                            }));
    EXPECT_TRUE(std::filesystem::is_directory(ContainerPath()));
    EXPECT_EQ(m_service.GetPublicKeyText(), "");
    // Release has to succeed after a failed Init too, as TearDown calls it in that state.
    EXPECT_TRUE(m_service.Release());
}

TEST_F(CryptoServiceTest, KeysDerivedByThePassPhraseRule) {
    ASSERT_TRUE(m_service.Init());
    std::vector<unsigned char> zeros(16, 0);
    std::uint32_t length = 16;
    // The length goes in as the number of data bytes and comes back as the number of encrypted
    // bytes. RC4 adds no padding, so 16 stays 16 and the same variable serves for the next call.
    ASSERT_TRUE(m_service.EncryptForClient(zeros.data(), length, 16));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(Hex(zeros), kClientKeystream);

    std::vector<unsigned char> service(16, 0);
    ASSERT_TRUE(m_service.EncryptForService(service.data(), length, 16));
    EXPECT_EQ(Hex(service), kServiceKeystream);

    std::string text = kTextPlain;
    // EncryptToHex replaces its argument with the cipher text, whereas DecryptFromHex writes to a
    // second string.
    ASSERT_TRUE(m_service.EncryptToHex(text));
    EXPECT_EQ(text, kTextCipher);
    std::string plain;
    ASSERT_TRUE(m_service.DecryptFromHex(text, plain));
    EXPECT_EQ(plain, kTextPlain);

    // Nothing secret reached the log.
    const SCryptoSettings settings = TestSettings(m_data.Path());
    for (const std::string& line : m_log.Take()) {
        for (const auto& material : settings.m_strKeyMaterial) {
            // A slice of 20 characters from the middle of each material is searched for, so a line
            // that quotes only part of a phrase can be caught as well.
            EXPECT_EQ(line.find(material.substr(10, 20)), std::string::npos) << line;
        }
        EXPECT_EQ(line.find(kClientKeystream), std::string::npos) << line;
    }
}

// Equal input must give equal output. If the RC4 state ran on from one call to the next, the
// second buffer would differ, and the peer would have to receive every message in order to follow.
TEST_F(CryptoServiceTest, EveryRc4CallStartsFromTheKeysInitialState) {
    ASSERT_TRUE(m_service.Init());
    std::vector<unsigned char> a(16, 0x42);
    std::vector<unsigned char> b(16, 0x42);
    std::uint32_t la = 16;
    std::uint32_t lb = 16;
    ASSERT_TRUE(m_service.EncryptForClient(a.data(), la, 16));
    ASSERT_TRUE(m_service.EncryptForClient(b.data(), lb, 16));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, std::vector<unsigned char>(16, 0x42));
    // A buffer too small for the data is refused.
    std::uint32_t tooLong = 17;
    EXPECT_FALSE(m_service.EncryptForClient(a.data(), tooLong, 16));
}

TEST_F(CryptoServiceTest, SettingsThatGiveNoPassPhraseFailTheStart) {
    struct Case {
        const char* what;
        void (*change)(SCryptoSettings&);
    };
    const Case cases[] = {
        {"first phrase over 100 bytes", [](SCryptoSettings& s) { s.m_strProductText = std::string(35, 'P'); }},
        {"material of 59 characters", [](SCryptoSettings& s) { s.m_strKeyMaterial[1].pop_back(); }},
        {"mask shorter than its material", [](SCryptoSettings& s) { s.m_strKeyMask[2].pop_back(); }},
        {"no key material at all",
         [](SCryptoSettings& s) {
             // The data folder is carried over so that the container can still be opened and the
             // missing material is what makes Init fail.
             SCryptoSettings bare;
             bare.m_strDataFolder = s.m_strDataFolder;
             s = bare;
         }},
    };
    for (const Case& c : cases) {
        SCryptoSettings settings = TestSettings(m_data.Path());
        c.change(settings);
        CCryptoService service;
        service.Configure(settings);
        EXPECT_FALSE(service.Init()) << c.what;
        const std::vector<std::string> lines = m_log.Take();
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, because the earlier ones depend on whether a previous
        // case has already left a container in the shared folder.
        EXPECT_EQ(lines.back(), "Error 80090004  The length does not fit. Attempting to Start 128 bit Crypto")
            << c.what;
        service.Release();
    }
}

TEST_F(CryptoServiceTest, NothingWorksBeforeInitOrAfterRelease) {
    unsigned char buffer[16] = {};
    std::uint32_t length = 16;
    EXPECT_FALSE(m_service.GenRandom(16, buffer));
    EXPECT_FALSE(m_service.EncryptForClient(buffer, length, 16));
    std::string text = "abc";
    EXPECT_FALSE(m_service.EncryptToHex(text));
    // Three calls failed, yet there is one line: GenRandom and EncryptForClient report by their
    // return value alone, while EncryptToHex also logs.
    EXPECT_EQ(m_log.Take(), std::vector<std::string>{"Error 80090003 during CryptEncrypt!"});

    ASSERT_TRUE(m_service.Init());
    std::vector<unsigned char> first(32, 0);
    std::vector<unsigned char> second(32, 0);
    EXPECT_TRUE(m_service.GenRandom(32, first.data()));
    EXPECT_TRUE(m_service.GenRandom(32, second.data()));
    // Two independent draws of 32 bytes are practically never equal, so equality would mean that
    // the buffers were not filled.
    EXPECT_NE(first, second);

    EXPECT_TRUE(m_service.Release());
    EXPECT_FALSE(m_service.GenRandom(16, buffer));
    EXPECT_FALSE(m_service.EncryptForClient(buffer, length, 16));
    EXPECT_FALSE(m_service.EncryptForService(buffer, length, 16));
    // A second Release finds nothing to free and still reports success, which lets TearDown call
    // it regardless of what a test did.
    EXPECT_TRUE(m_service.Release());
}

TEST_F(CryptoServiceTest, SessionKeyBlobsDecryptAndEncrypt) {
    ASSERT_TRUE(m_service.Init());
    const std::vector<unsigned char> sessionKey = test_support::FromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    // Plays the client's part: it takes the public key text and wraps the session key for the
    // service, which unwraps it from the blob on each call.
    const test_support::ClientEnvelope client(m_service.GetPublicKeyText(), sessionKey);
    ASSERT_TRUE(client.Valid());
    const std::string blobHex = client.SimpleBlobHex();
    const std::vector<unsigned char> blob = test_support::FromHex(blobHex);
    const auto blobLength = static_cast<std::uint32_t>(blob.size());

    std::string text;
    ASSERT_TRUE(m_service.DecryptWithKeyBlob(blob.data(), blobLength, client.EncryptHex("MerchantID=M100"), text));
    EXPECT_EQ(text, "MerchantID=M100");

    std::string hex;
    ASSERT_TRUE(m_service.EncryptWithKeyBlob(blob.data(), blobLength, hex, "Reply text"));
    EXPECT_EQ(hex, client.EncryptHex("Reply text"));
    EXPECT_EQ(client.DecryptHex(hex), "Reply text");
    // Turning the hex into bytes and back into capitals must change nothing, so the service has to
    // send capital digits.
    EXPECT_EQ(hex, test_support::UpperHex(test_support::FromHex(hex)));

    // Refusals without a log line: an empty or odd hex text, a blob that does not import.
    EXPECT_FALSE(m_service.DecryptWithKeyBlob(blob.data(), blobLength, "", text));
    EXPECT_FALSE(m_service.DecryptWithKeyBlob(blob.data(), blobLength, "ABC", text));
    // One byte short, the encrypted key is incomplete. The next call passes 12 bytes, which is
    // just the blob's header and algorithm id with no key behind them.
    EXPECT_FALSE(m_service.DecryptWithKeyBlob(blob.data(), blobLength - 1, "ABCD", text));
    EXPECT_FALSE(m_service.EncryptWithKeyBlob(blob.data(), 12, hex, "x"));
    // The same session key under a different algorithm id, 0x6603, must be refused, even though
    // the blob is otherwise well formed.
    const std::string des = client.SimpleBlobHex(0x00006603);
    const std::vector<unsigned char> desBlob = test_support::FromHex(des);
    EXPECT_FALSE(m_service.EncryptWithKeyBlob(desBlob.data(), static_cast<std::uint32_t>(desBlob.size()), hex, "x"));

    for (const std::string& line : m_log.Take()) {
        // Skips 24 digits, the 12 header bytes that many blobs share, and looks for 20 bytes of
        // the encrypted key itself.
        EXPECT_EQ(line.find(blobHex.substr(24, 40)), std::string::npos) << line;
        EXPECT_EQ(line.find("0F1E2D3C"), std::string::npos) << line;
        EXPECT_EQ(line.find("CryptDecrypt"), std::string::npos) << line;
        EXPECT_EQ(line.find("CryptEncrypt"), std::string::npos) << line;
    }
}

TEST_F(CryptoServiceTest, ConnectionsUseTheSessionKeysSideBySide) {
    // The operations that only read the keys run at the same time on many threads: each thread's own
    // session key must decrypt and encrypt exactly its own texts, with the 3DES text key in between.
    ASSERT_TRUE(m_service.Init());
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // The other locals are captured by reference and stay alive until the joins below.
        threads.emplace_back([&, t] {
            std::vector<unsigned char> sessionKey(16);
            // Gives each thread its own key: thread 0 uses the bytes 1 to 16, thread 1 uses 17 to
            // 32 and thread 7 uses 113 to 128. A mix-up between threads would thus produce wrong
            // text.
            for (std::size_t i = 0; i < sessionKey.size(); ++i)
                sessionKey[i] = static_cast<unsigned char>(t * 16 + i + 1);
            const test_support::ClientEnvelope client(m_service.GetPublicKeyText(), sessionKey);
            const std::vector<unsigned char> blob = test_support::FromHex(client.SimpleBlobHex());
            const auto blobLength = static_cast<std::uint32_t>(blob.size());
            for (int r = 0; r < kRounds; ++r) {
                const std::string request = "Lane=" + std::to_string(t) + "&Round=" + std::to_string(r);
                std::string text;
                std::string hex;
                // A copy, since EncryptToHex overwrites its argument and the request is needed for
                // the comparison.
                std::string stored = request;
                std::string back;
                const bool ok =
                    m_service.DecryptWithKeyBlob(blob.data(), blobLength, client.EncryptHex(request), text) &&
                    m_service.EncryptWithKeyBlob(blob.data(), blobLength, hex, "Reply " + request) &&
                    m_service.EncryptToHex(stored) && m_service.DecryptFromHex(stored, back);
                if (!ok || text != request || client.DecryptHex(hex) != "Reply " + request || back != request) ++wrong;
            }
        });
    }
    // All threads must have ended before the counter is read and before the objects they refer to
    // are destroyed.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CryptoServiceTest, TextOperationLimits) {
    ASSERT_TRUE(m_service.Init());
    // Discards the lines of the start, so that the list at the end holds just those of the calls
    // below.
    m_log.Take();
    // 32760 is a multiple of 8, so padding adds a whole block: 32768 bytes, or 65536 hex digits.
    std::string longest(32760, 'x');
    ASSERT_TRUE(m_service.EncryptToHex(longest));
    EXPECT_EQ(longest.size(), 2 * 32768u);
    std::string tooLong(32761, 'x');
    EXPECT_FALSE(m_service.EncryptToHex(tooLong));
    // A refused text has to stay as it was, because the argument is both input and output.
    EXPECT_EQ(tooLong, std::string(32761, 'x'));

    std::string text;
    EXPECT_FALSE(m_service.DecryptFromHex(std::string(65536, '0'), text));
    EXPECT_FALSE(m_service.DecryptFromHex("ABC", text));
    // Ten bytes are not a whole number of 8-byte blocks, so decryption fails and logs 80090005.
    // Three refusals give only two log lines in all.
    EXPECT_FALSE(m_service.DecryptFromHex("00112233445566778899", text));
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"Error during CRequest::TranslateHexStringToByteArray!",
                                                      "Error 80090005 during CryptDecrypt!"}));
}

TEST(CryptoHex, BytesToHexAndHexPairs) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(BytesToHex(bytes, 3), "00AB7F");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    const unsigned char all[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFF};
    EXPECT_EQ(BytesToHex(all, sizeof all), "0123456789ABCDEFFF");

    // A character other than 0-9 or A-F counts as zero and is not reported. Small letters are
    // among them: '9' with 'f' gives 0x90, and 'a' with 'b' gives 0x00.
    const CHexCodec codec;
    struct Case {
        char high;
        char low;
        unsigned char expected;
    };
    const Case cases[] = {
        {'a', 'b', 0x00}, {'A', 'B', 0xAB}, {'G', '1', 0x01}, {'0', '0', 0x00},  {'F', 'F', 0xFF},
        {'9', 'f', 0x90}, {'f', '9', 0x09}, {' ', 'Z', 0x00}, {'\0', '7', 0x07}, {'@', '\x80', 0x00},
    };
    for (const Case& c : cases) EXPECT_EQ(codec.HexPairToByte(c.high, c.low), c.expected) << c.high << c.low;
}

TEST(CryptoHex, TranslateHexStringToByteArray) {
    // Both outputs start with other values to show that a refusal clears them too, so a caller
    // never sees bytes left over from before.
    std::vector<unsigned char> bytes = {1, 2, 3};
    std::size_t count = 7;
    EXPECT_FALSE(CCryptoService::TranslateHexStringToByteArray("ABC", bytes, count));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(CCryptoService::TranslateHexStringToByteArray("", bytes, count));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(CCryptoService::TranslateHexStringToByteArray("00AB7Fab", bytes, count));
    // An odd length is refused but a wrong digit is not: the final "ab" in small letters becomes
    // 0x00 and the call still succeeds. Eight digits give four bytes.
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x00, 0xAB, 0x7F, 0x00}));
    EXPECT_EQ(count, 4u);
}

TEST(CryptoHex, FilterKeyMaterial) {
    // The ones at positions 1 and 4 drop 'b' and 'e'. Where the mask is shorter than the text, the
    // uncovered rest is kept, so "1" drops just the 'a'.
    EXPECT_EQ(FilterKeyMaterial("abcdef", "010010"), "acdf");
    EXPECT_EQ(FilterKeyMaterial("abcdef", "000000"), "abcdef");
    EXPECT_EQ(FilterKeyMaterial("abcdef", "111111"), "");
    EXPECT_EQ(FilterKeyMaterial("abcdef", "1"), "bcdef");
    EXPECT_EQ(FilterKeyMaterial("", ""), "");
}

// Container errors and errno values share one lookup. An unknown code gives an empty string, even
// when it lies close to the known ones like 0x80090099, so a caller should log the number as well.
TEST(SystemErrorText, CryptCodesAndErrnoValues) {
    EXPECT_EQ(GetSystemErrorText(platform::NTE_BAD_KEYSET), "The key container does not exist.");
    EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(GetSystemErrorText(EISDIR), "Is a directory");
    EXPECT_EQ(GetSystemErrorText(0xDEADBEEF), "");
    EXPECT_EQ(GetSystemErrorText(3999), "");
    EXPECT_EQ(GetSystemErrorText(0x80090099), "");
}
