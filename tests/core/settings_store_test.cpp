/*
 * Exercises CSettingsStore, which keeps a parameter set and an installation number on an attached
 * medium. The usual order is to attach a store, call Open, which loads the set or saves the
 * defaults, and then call SetParams. Tests about restarts, files on disk and killed processes use
 * a FileStore in a temporary folder. Tests that inject failures or count writes use a MemoryStore
 * whose Medium stays readable from outside. Besides the results, they check that a failed save
 * leaves the previous set in force.
 */
#include "core/settings_store.h"
#include "core/log_writer.h"
#include "platform/file_store.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Starts from the defaults and changes keys 1 and 12 only, so sets made here differ in known
// places. Both keys must exist in the default set, because the result of Find is used directly.
CMerchantParams WithValues(const std::string& domain, const std::string& lanes = "0") {
    CMerchantParams p = DefaultParams();
    p.Entries().Find(1)->SetValue(domain);
    p.Entries().Find(12)->SetValue(lanes);
    return p;
}

// Each call makes a new FileStore on the same folder, so attaching another one to a new
// CSettingsStore acts as a restart.
std::unique_ptr<platform::FileStore> FileMedium(const TempFolder& tmp) {
    return std::make_unique<platform::FileStore>(tmp / "data");
}

// Reads the medium through its own FileStore, so the result shows what is on disk and not what a
// CSettingsStore holds in memory. Pieces are joined in index order, and the optional count covers
// only those that are not empty.
std::string StoredLine(const TempFolder& tmp, int* pieces = nullptr) {
    platform::FileStore store(tmp / "data");
    // EXPECT is used because ASSERT returns without a value, which a function returning a string
    // cannot do.
    EXPECT_TRUE(store.Open());
    std::string line, piece;
    int count = 0;
    for (int i = 0; i < platform::STORE_PIECE_COUNT; ++i) {
        if (store.ReadPiece(i, piece)) {
            line += piece;
            if (!piece.empty()) ++count;
        }
    }
    store.Close();
    if (pieces) *pieces = count;
    return line;
}

bool Same(const CMerchantParams& a, const CMerchantParams& b) {
    return IsSameParamSet(a.CopyParams(), b.CopyParams()) && a.GetVersion() == b.GetVersion();
}

}  // namespace

TEST(SettingsStore, FirstStartSavesTheDefaultsAndLogsTheMaskedDump) {
    TempFolder tmp;
    const auto previous = std::filesystem::current_path();
    // The log files are looked for in KORVANE_LOGS under the current folder, so the test moves
    // into its own folder and creates that one before the store logs anything.
    std::filesystem::current_path(tmp.Path());
    std::filesystem::create_directory("KORVANE_LOGS");
    CSettingsStore store;
    store.AttachPersistentStore(FileMedium(tmp));
    ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY) << store.GetLastError().GetText();
    EXPECT_TRUE(Same(store.GetParams(), DefaultParams()));
    // The first field is the version, the second is key 0 with the value 12, and then come keys 1
    // to 12, each ended by a semicolon. The two semicolons in a row mean that key 6 is empty.
    EXPECT_EQ(StoredLine(tmp), "1;12;0;0;0;0;N;;N;Y;N;1;00;0;");

    // Log lines may still be waiting to be written, so the files are read only after a successful
    // flush.
    ASSERT_TRUE(GetLog().Flush(10000));
    std::string logged;
    for (const auto& file : std::filesystem::directory_iterator("KORVANE_LOGS")) {
        std::ifstream in(file.path(), std::ios::binary);
        logged += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(logged.find("Param Settings:\r\nVer=1\r\nNo.0 NUMPARMS.NS1.1.2.12\r\n"), std::string::npos) << logged;
    // The password's default value is 0 in the stored line, but the log shows an asterisk in its
    // place.
    EXPECT_NE(logged.find("No.3 BRACKMOORE PASSWORD.AN1.1.26.*\r\n"), std::string::npos);
    std::filesystem::current_path(previous);
}

TEST(SettingsStore, TheSetAndTheInstallationNumberSurviveARestart) {
    TempFolder tmp;
    std::string number;
    {
        // The enclosing block destroys this store before the restarts below attach to the same
        // folder.
        CSettingsStore store;
        store.AttachPersistentStore(FileMedium(tmp));
        ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY);
        ASSERT_TRUE(store.SetParams(WithValues("shop7", "1$2$3")));
        ASSERT_TRUE(store.InitInstallationNumber());
        number = store.GetInstallationNumber();
        EXPECT_NE(number, "");
        EXPECT_NE(number, "0");
    }
    // The second pass shows that a restart by itself alters neither the set nor the number.
    for (int start = 0; start < 2; ++start) {
        CSettingsStore store;
        store.AttachPersistentStore(FileMedium(tmp));
        ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY);
        EXPECT_TRUE(Same(store.GetParams(), WithValues("shop7", "1$2$3")));
        ASSERT_TRUE(store.InitInstallationNumber());
        EXPECT_EQ(store.GetInstallationNumber(), number);
    }
}

TEST(SettingsStore, AStoredLineOfAnotherVersionIsReplacedByTheDefaults) {
    // The first line has the usual count and layout and differs in its version, 2. The second
    // leaves piece 0 empty, so only the leftover in piece 4 remains.
    for (const std::string stored : {"2;12;x;x;x;x;Y;;N;Y;N;1;00;0;", ""}) {
        MemoryStore::Medium medium;
        medium.pieces[0] = stored;
        medium.pieces[4] = "leftover";
        CSettingsStore store;
        // The checks below see the store's writes through medium, which is declared first and so
        // outlives the store.
        store.AttachPersistentStore(std::make_unique<MemoryStore>(medium));
        ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY);
        EXPECT_TRUE(Same(store.GetParams(), DefaultParams()));
        EXPECT_EQ(medium.pieces[0], "1;12;0;0;0;0;N;;N;Y;N;1;00;0;");
        EXPECT_EQ(medium.pieces[4], "");  // cleared before the defaults were saved
    }
}

TEST(SettingsStore, LongLineUsesNinePiecesAndAShortOneOnlyTheFirst) {
    TempFolder tmp;
    CSettingsStore store;
    store.AttachPersistentStore(FileMedium(tmp));
    ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY);
    // At 50 characters a piece, 445 characters fill eight pieces and put 45 in a ninth.
    ASSERT_EQ(LongestParams().ToString().size(), 445u);
    ASSERT_TRUE(store.SetParams(LongestParams()));
    int pieces = 0;
    EXPECT_EQ(StoredLine(tmp, &pieces), LongestParams().ToString());
    EXPECT_EQ(pieces, 9);
    ASSERT_TRUE(store.ResetParams());
    // Piece 0 now holds the default line; pieces 1 to 8 still hold the end of the long one.
    const std::string stored = StoredLine(tmp, &pieces);
    EXPECT_EQ(pieces, 9);
    // The default line is 29 characters long, so it ends within piece 0 and old text follows from
    // piece 1 on.
    EXPECT_EQ(stored.substr(0, 50).substr(0, 29), "1;12;0;0;0;0;N;;N;Y;N;1;00;0;");

    // Loading has to take its fields from the front and ignore the old tail, or this restart would
    // not yield the defaults.
    CSettingsStore restarted;
    restarted.AttachPersistentStore(FileMedium(tmp));
    ASSERT_EQ(restarted.Open(), SETTINGS_OPEN_READY);
    EXPECT_TRUE(Same(restarted.GetParams(), DefaultParams()));
}

TEST(SettingsStore, AFailedWriteReportsTheStoreErrorAndChangesNothing) {
    MemoryStore::Medium medium;
    auto fake = std::make_unique<MemoryStore>(medium);
    // The store takes ownership of the fake, so this pointer is good only while the store keeps
    // it. It allows failures to be switched on after Open and a first save have succeeded.
    MemoryStore* control = fake.get();
    CSettingsStore store;
    store.AttachPersistentStore(std::move(fake));
    ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY);
    ASSERT_TRUE(store.SetParams(WithValues("before")));
    // The set saved before has a line of 34 characters and fits in piece 0. Only the long line
    // reaches piece 3 and meets the failure.
    control->failWritesOfPiece = 3;
    control->writeFailure = {5, "Access is denied."};
    EXPECT_FALSE(store.SetParams(LongestParams()));
    EXPECT_EQ(store.GetLastError().GetCode(), 5);
    EXPECT_EQ(store.GetLastError().GetText(), "Access is denied.");
    // The set in memory may change only once the whole write has succeeded.
    EXPECT_TRUE(Same(store.GetParams(), WithValues("before")));
}

TEST(SettingsStore, AFailedFileSaveLeavesTheStoredLineWhole) {
    TempFolder tmp;
    CSettingsStore store;
    store.AttachPersistentStore(FileMedium(tmp));
    ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY);
    ASSERT_TRUE(store.SetParams(WithValues("before")));
    std::filesystem::create_directory(tmp / "data/settings.store.new");  // the temporary file cannot be made
    EXPECT_FALSE(store.SetParams(LongestParams()));
    EXPECT_EQ(store.GetLastError().GetCode(), platform::FILE_STORE_ERR_WRITE);
    EXPECT_NE(store.GetLastError().GetText().find("settings.store"), std::string::npos);
    EXPECT_EQ(StoredLine(tmp), WithValues("before").ToString());
    EXPECT_TRUE(Same(store.GetParams(), WithValues("before")));
}

TEST(SettingsStore, ALineOverFiveHundredCharactersIsRefusedBeforeWriting) {
    MemoryStore::Medium medium;
    CSettingsStore store;
    store.AttachPersistentStore(std::make_unique<MemoryStore>(medium));
    ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY);
    // Counted after Open, because opening an empty medium already writes the defaults.
    const int writes = medium.writesOfPieces;
    CParamMap entries = DefaultParams().CopyParams();
    entries.SetAt(12, CParam(CParamDef("AN2", 1, 300), "LANE IDS", std::string(480, '1')));
    CMerchantParams tooLong;
    tooLong = entries;
    EXPECT_FALSE(store.SetParams(tooLong));
    EXPECT_EQ(store.GetLastError().GetCode(), ERR_STORE_LINE_TOO_LONG);
    EXPECT_EQ(store.GetLastError().GetText(), "Param Settings would overflow");
    EXPECT_EQ(medium.writesOfPieces, writes);
}

TEST(SettingsStore, OpenFailuresKeepTheDefaultsAndSayWhy) {
    MemoryStore::Medium medium;
    auto fake = std::make_unique<MemoryStore>(medium);
    fake->failOpen = MemoryStore::Failure{77, "medium gone"};
    CSettingsStore store;
    store.AttachPersistentStore(std::move(fake));
    EXPECT_EQ(store.Open(), SETTINGS_OPEN_FAILED);
    EXPECT_EQ(store.GetLastError().GetCode(), 77);
    EXPECT_EQ(store.GetLastError().GetText(), "medium gone");
    // A failed Open still provides the defaults, unlike a store that was never opened, whose set
    // is empty.
    EXPECT_TRUE(Same(store.GetParams(), DefaultParams()));

    TempFolder tmp;
    std::filesystem::create_directory(tmp / "data");
    // The temporary stream is destroyed at the end of this statement, so the text is in the file
    // before Open reads it.
    std::ofstream(tmp / "data/settings.store") << "not a store";
    CSettingsStore damaged;
    damaged.AttachPersistentStore(FileMedium(tmp));
    EXPECT_EQ(damaged.Open(), SETTINGS_OPEN_FAILED);
    EXPECT_EQ(damaged.GetLastError().GetCode(), platform::FILE_STORE_ERR_DAMAGED);

    CSettingsStore unattached;
    EXPECT_EQ(unattached.Open(), SETTINGS_OPEN_FAILED);
    EXPECT_EQ(unattached.GetLastError().GetCode(), ERR_STORE_NOT_ATTACHED);
}

TEST(SettingsStore, BeforeOpenTheSetIsEmpty) {
    CSettingsStore store;
    CMerchantParams p = store.GetParams();
    EXPECT_EQ(p.Entries().GetCount(), 0u);
    // Reading a key that is not in the set gives an empty text.
    for (std::uint32_t key = 0; key <= 12; ++key) EXPECT_EQ(p.CopyParams().GetValue(key), "");
    EXPECT_EQ(store.GetInstallationNumber(), "");
    EXPECT_EQ(store.GetLastError().GetCode(), 0);
}

TEST(SettingsStore, InstallationNumberIsMadeOnceOrFailsWhenItCannotBeReadBack) {
    MemoryStore::Medium medium;
    {
        CSettingsStore store;
        store.AttachPersistentStore(std::make_unique<MemoryStore>(medium));
        // A fixed source makes the number predictable. Open is not called here, so making the
        // number does not depend on it.
        store.SetNumberSource([] { return 424242; });
        ASSERT_TRUE(store.InitInstallationNumber());
        EXPECT_EQ(store.GetInstallationNumber(), "424242");
        EXPECT_EQ(medium.number, 424242);
    }
    {
        CSettingsStore store;
        store.AttachPersistentStore(std::make_unique<MemoryStore>(medium));
        store.SetNumberSource([] { return 1; });  // not asked: the stored number stays
        ASSERT_TRUE(store.InitInstallationNumber());
        EXPECT_EQ(store.GetInstallationNumber(), "424242");
    }
    MemoryStore::Medium forgetful;
    auto fake = std::make_unique<MemoryStore>(forgetful);
    // The written number does not stay on the medium, so reading it back finds none. The call must
    // then fail and leave the installation number empty.
    fake->forgetNumbers = true;
    CSettingsStore store;
    store.AttachPersistentStore(std::move(fake));
    EXPECT_FALSE(store.InitInstallationNumber());
    EXPECT_EQ(store.GetLastError().GetCode(), ERR_STORE_NO_INSTALLATION_NUMBER);
    EXPECT_EQ(store.GetLastError().GetText(), "Crypto Not Setup Properly -  ! LF !");
    EXPECT_EQ(forgetful.number, 0);
    EXPECT_EQ(store.GetInstallationNumber(), "");
}

TEST(SettingsStore, EveryReaderGetsOneWholeSetWhileAnotherThreadSavesSets) {
    TempFolder tmp;
    CSettingsStore store;
    store.AttachPersistentStore(FileMedium(tmp));
    ASSERT_EQ(store.Open(), SETTINGS_OPEN_READY);
    // Keys 1 and 12 always change together, so a domain from one set beside lanes from another
    // reveals a mixed read.
    const CMerchantParams a = WithValues("aaaa", "1$1$1"), b = WithValues("bbbb", "2$2$2");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Odd rounds save a, and the last round is 199, which is why a is expected at the end.
        for (int i = 0; i < 200; ++i) store.SetParams(i % 2 ? a : b);
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> mixed{0}, reads{0};
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                CParamMap m = store.GetParams().CopyParams();
                const std::string domain = m.GetValue(1), lanes = m.GetValue(12);
                // The defaults count as whole too, because a reader may run before the first save.
                const bool whole = (domain == "0" && lanes == "0") || (domain == "aaaa" && lanes == "1$1$1") ||
                                   (domain == "bbbb" && lanes == "2$2$2");
                if (!whole) ++mixed;
                ++reads;
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(mixed, 0);
    // Without any reads, a count of zero mixed sets would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(Same(store.GetParams(), a));
}

TEST(SettingsStore, KillingTheProcessInTheMiddleOfSavesNeverLeavesHalfALine) {
    TempFolder tmp;
    const CMerchantParams a = LongestParams(), b = WithValues("short");
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child saves without end and leaves only by the signal or by _exit, which skips the
        // exit handlers and stream flushing inherited from the test process. Exit code 3 marks a
        // failed save.
        if (child == 0) {
            CSettingsStore saver;
            saver.AttachPersistentStore(FileMedium(tmp));
            for (unsigned i = 0;; ++i) {
                if (!saver.SetParams(i % 2 ? a : b)) ::_exit(3);
            }
        }
        // Waits of 3 to 9 milliseconds make the kill land at different points of the save loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round % 7));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it is gone before its files are read, and the status
        // tells the kill apart from an exit of its own.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped by itself";

        const std::string line = StoredLine(tmp);
        if (line.empty()) continue;  // killed before its first save landed
        // The short line leaves the long line's later pieces behind it; what is read is a whole set.
        CMerchantParams read;
        ASSERT_TRUE(read.FromString(line));
        EXPECT_TRUE(Same(read, a) || Same(read, b)) << "round " << round << ": " << line;
    }
}
