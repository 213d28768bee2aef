/*
 * Runs SecurePrivateFolder on real folders built under a temporary one and checks what it returns,
 * what it reports and what it leaves on disk. Each test sets up a folder, calls the function with
 * the same two file names and an expected owner, then reads the modes back through ModeOf. A
 * successful call is judged by its list of fixes, a refused one by the path named in its error
 * text. The refusal tests also check that the modes of a foreign file or a link's target are still
 * the ones the test gave them.
 */
#include "platform/files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using platform::SecurePrivateFolder;
using platform::SPrivacyFix;

namespace {

// Names are relative to the folder under test. A listed file may be absent: the first row of the
// table below makes neither and still expects success.
const std::vector<std::string> kFiles = {"settings.store", "container.pem"};

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits, so a plain file with st_mode 0100644 gives 0644. A path that
// cannot be looked up gives 0, the same mark the table uses for a file that does not exist.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

void MakeFile(const std::string& path, unsigned mode) {
    { std::ofstream(path) << "secret"; }
    // chmod sets exactly the mode asked for, whereas the mode given at creation is cut down by the
    // umask. A failed assertion here returns from this helper only, not from the test that called
    // it.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

}  // namespace

// Modes of the data folder and its two secret files as found, and as they must be afterwards; each
// change is reported, and what was private already is left as it was.
TEST(PrivateFolder, WhatOthersMayUseIsClosedToThemAndReported) {
    // In each row the mode afterwards is the mode found with the group and other bits cleared:
    // 0710 becomes 0700 and 0640 becomes 0600. Owner bits are not added either, so a 0500 folder
    // stays 0500 and a 0400 file stays 0400.
    struct Case {
        const char* what;
        unsigned folder, store, container;  // 0: the file does not exist
        unsigned folderAfter, storeAfter, containerAfter;
    } const cases[] = {
        {"folder open to all", 0755, 0, 0, 0700, 0, 0},
        {"store readable by all", 0700, 0644, 0600, 0700, 0600, 0600},
        {"key container readable by all", 0700, 0600, 0644, 0700, 0600, 0600},
        {"everything open", 0755, 0644, 0644, 0700, 0600, 0600},
        {"group bits only", 0710, 0640, 0620, 0700, 0600, 0600},
        {"private already", 0700, 0600, 0600, 0700, 0600, 0600},
        {"owner bits are kept as they are", 0500, 0400, 0644, 0500, 0400, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const std::string folder = tmp / "data";
        // The folder starts as 0700 so that the files can be made in it. The row's own mode comes
        // last, because a 0500 folder would stop an ordinary user from creating them.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        if (c.store) MakeFile(folder + "/settings.store", c.store);
        if (c.container) MakeFile(folder + "/container.pem", c.container);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);

        std::vector<SPrivacyFix> fixes;
        std::string error;
        ASSERT_TRUE(SecurePrivateFolder(folder, kFiles, ::geteuid(), fixes, error)) << error;
        EXPECT_EQ(ModeOf(folder), c.folderAfter);
        EXPECT_EQ(ModeOf(folder + "/settings.store"), c.storeAfter);
        EXPECT_EQ(ModeOf(folder + "/container.pem"), c.containerAfter);

        // Fixes are compared by position, so the order counts: the folder first, then the files in
        // the order of kFiles. The row "everything open" expects three entries, the folder from
        // 0755 to 0700 and each file from 0644 to 0600, while "private already" expects none.
        std::vector<SPrivacyFix> expected;
        if (c.folder != c.folderAfter) expected.push_back({folder, true, c.folder, c.folderAfter});
        if (c.store != c.storeAfter) expected.push_back({folder + "/settings.store", false, c.store, c.storeAfter});
        if (c.container != c.containerAfter) {
            expected.push_back({folder + "/container.pem", false, c.container, c.containerAfter});
        }
        // This has to stop the test on a mismatch, since the loop below indexes both lists by the
        // length of one.
        ASSERT_EQ(fixes.size(), expected.size());
        for (std::size_t i = 0; i < fixes.size(); ++i) {
            EXPECT_EQ(fixes[i].path, expected[i].path);
            EXPECT_EQ(fixes[i].folder, expected[i].folder);
            EXPECT_EQ(fixes[i].oldMode, expected[i].oldMode);
            EXPECT_EQ(fixes[i].newMode, expected[i].newMode);
        }
        ::chmod(folder.c_str(), 0700);  // so that the temporary folder can be removed
    }
}

TEST(PrivateFolder, AFolderNotMadeYetIsNoFailure) {
    TempFolder tmp;
    std::vector<SPrivacyFix> fixes;
    std::string error;
    EXPECT_TRUE(SecurePrivateFolder(tmp / "not-yet", kFiles, ::geteuid(), fixes, error)) << error;
    EXPECT_TRUE(fixes.empty());
}

// Another user's folder or file stops the check with a text naming it, and nothing of it is changed.
// The owner the check expects stands in for the user that runs the server.
TEST(PrivateFolder, AnotherUsersFolderOrFileIsRefusedByName) {
    TempFolder tmp;
    const std::string folder = tmp / "data";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    MakeFile(folder + "/settings.store", 0644);
    // A uid one above the real owner makes the test's own files count as foreign, so this case
    // runs without root.
    const uid_t someoneElse = ::geteuid() + 1;
    std::vector<SPrivacyFix> fixes;
    std::string error;
    EXPECT_FALSE(SecurePrivateFolder(folder, kFiles, someoneElse, fixes, error));
    EXPECT_NE(error.find("The folder " + folder + " belongs to another user"), std::string::npos) << error;
    EXPECT_TRUE(fixes.empty());
    EXPECT_EQ(ModeOf(folder), 0755u);
    EXPECT_EQ(ModeOf(folder + "/settings.store"), 0644u);
}

TEST(PrivateFolder, AFileOfAnotherUserInTheOwnFolderIsRefusedByName) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempFolder tmp;
    const std::string folder = tmp / "data";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    MakeFile(folder + "/container.pem", 0644);
    // The folder still belongs to the caller, so the check gets past it and has to look at the
    // owner of the file itself.
    ASSERT_EQ(::chown((folder + "/container.pem").c_str(), 65534, 65534), 0);
    std::vector<SPrivacyFix> fixes;
    std::string error;
    EXPECT_FALSE(SecurePrivateFolder(folder, kFiles, ::geteuid(), fixes, error));
    EXPECT_NE(error.find("The file " + folder + "/container.pem belongs to another user (uid 65534)"),
              std::string::npos)
        << error;
    EXPECT_EQ(ModeOf(folder + "/container.pem"), 0644u) << "another user's file is not changed";
}

// A link or something other than a file in place of a secret file is refused; the link's target is
// not changed.
TEST(PrivateFolder, ALinkOrAPipeInPlaceOfASecretFileIsRefused) {
    TempFolder tmp;
    MakeFile(tmp / "elsewhere", 0644);
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "pipe");
        const std::string folder = tmp / (link ? "linked" : "piped");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string store = folder + "/settings.store";
        ASSERT_EQ(link ? ::symlink((tmp / "elsewhere").c_str(), store.c_str()) : ::mkfifo(store.c_str(), 0644), 0);
        std::vector<SPrivacyFix> fixes;
        std::string error;
        EXPECT_FALSE(SecurePrivateFolder(folder, kFiles, ::geteuid(), fixes, error));
        EXPECT_NE(error.find(store), std::string::npos) << error;
    }
    // The target was made 0644, so a mode change that followed the link would show here as 0600.
    EXPECT_EQ(ModeOf(tmp / "elsewhere"), 0644u);
}
