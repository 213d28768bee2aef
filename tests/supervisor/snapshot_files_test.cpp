#include "supervisor/snapshot_files.h"
#include "supervisor/velmar_request.h"
#include "tests/support/current_folder.h"
#include "tests/support/log_text.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReplySize = 4096;

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

void MakeFolder(const std::string& folder, unsigned mode) {
    fs::create_directories(folder);
    fs::permissions(folder, static_cast<fs::perms>(mode));
}

// Answers the snapshot question by writing a small file at the path, as the window side does.
class CWritingAnswers : public IVelmarAnswers {
public:
    std::string MainWindowCaption() override { return {}; }
    std::vector<std::string> TrafficLines() override { return {}; }
    std::string SnapshotFolder() override { return m_strFolder; }
    ESnapshotResult SaveSettingsSnapshot(const std::string& path) override {
        m_Paths.push_back(path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return ESnapshotResult::NotWritten;
        const bool written = ::write(fd, "BM", 2) == 2;
        ::close(fd);
        return written ? ESnapshotResult::Written : ESnapshotResult::NotWritten;
    }
    std::string LogFolder() override { return {}; }

    std::string m_strFolder;
    std::vector<std::string> m_Paths;
};

std::string AskSnapshot(IVelmarAnswers& answers) {
    std::vector<char> reply(kReplySize, 'x');
    AnswerVelmarRequest(answers, "COMMAND\x1e" "APP SETTINGS FORM", reply.data(), reply.size());
    return std::string(reply.data());
}

}  // namespace

// The snapshot folder is made closed to others when missing and used only when it is the user's own
// and neither the group nor others may write to it. Another user is simulated by asking for a uid
// other than the folder's owner.
TEST(SnapshotFolder, OnlyTheUsersOwnFolderClosedToOthersWritesIsUsed) {
    const uid_t me = ::geteuid();
    const struct {
        const char* what;
        std::function<void(const std::string& folder)> make;
        uid_t uid;
        const char* reason;  // nullptr: the folder is used
    } cases[] = {
        {"missing, with missing parents", [](const std::string&) {}, me, nullptr},
        {"own, others may read", [](const std::string& f) { MakeFolder(f, 0755); }, me, nullptr},
        {"own, reached through a link",
         [](const std::string& f) {
             fs::create_directories(f + ".real");
             fs::permissions(f + ".real", fs::perms(0700));
             fs::create_directories(fs::path(f).parent_path());
             fs::create_directory_symlink(f + ".real", f);
         },
         me, nullptr},
        {"the group may write", [](const std::string& f) { MakeFolder(f, 0770); }, me,
         "may be written by the group or by others"},
        {"others may write", [](const std::string& f) { MakeFolder(f, 01777); }, me,
         "may be written by the group or by others"},
        {"another user's", [](const std::string& f) { MakeFolder(f, 0700); }, me + 1, "belongs to another user"},
        {"a file",
         [](const std::string& f) {
             fs::create_directories(fs::path(f).parent_path());
             WriteFile(f, "x");
         },
         me, "cannot be made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const std::string folder = tmp / "home/.local/state";
        c.make(folder);
        std::string error;
        const bool used = PrepareSnapshotFolder(folder, c.uid, error);
        EXPECT_EQ(used, c.reason == nullptr) << error;
        if (c.reason) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            EXPECT_NE(error.find(folder), std::string::npos) << error;
        } else {
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 022, 0u);
        }
    }
    // What was made for the missing folder is closed to others at every level.
    TempFolder tmp;
    std::string error;
    ASSERT_TRUE(PrepareSnapshotFolder(tmp / "a/b", me, error)) << error;
    for (const char* made : {"a", "a/b"}) {
        struct stat st {};
        ASSERT_EQ(::stat((tmp / made).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
}

// A folder that others may write to gets the failure answer of a missing folder, no file is written,
// and the log says which folder was refused and why.
TEST(SnapshotFolder, AFolderOthersMayWriteGetsTheFailureAnswerAndALogLine) {
    InTempCurrentFolder current;
    TempFolder tmp;
    CWritingAnswers answers;
    answers.m_strFolder = tmp / "state";
    fs::create_directory(answers.m_strFolder);
    fs::permissions(answers.m_strFolder, fs::perms(0777));
    EXPECT_EQ(AskSnapshot(answers), "ERROR\x1e" "Cannot determine common documents folder for BMP file.");
    EXPECT_TRUE(answers.m_Paths.empty()) << "a snapshot was written into the folder";
    EXPECT_TRUE(FilesIn(answers.m_strFolder).empty());
    const std::string log = test_support::DailyLogText();
    EXPECT_NE(log.find("The folder for BMP files is not used: \"" + answers.m_strFolder +
                       "\" may be written by the group or by others."),
              std::string::npos)
        << log;

    // Closed again, it is used.
    fs::permissions(answers.m_strFolder, fs::perms(0700));
    const std::string path = AskSnapshot(answers);
    EXPECT_EQ(path.rfind(answers.m_strFolder + "/", 0), 0u) << path;
}

// Only the newest 16 files that were written stay; a file that is not one of them (another file in
// the folder, a remembered one replaced by another file, one the launcher removed) is never removed.
TEST(SnapshotFolder, OnlyTheNewestSixteenWrittenFilesStay) {
    TempFolder tmp;
    CSnapshotFiles files;
    WriteFile(tmp / "other.tmp", "not a snapshot of this process");
    std::vector<std::string> written;
    for (int i = 0; i < 20; ++i) {
        written.push_back(tmp / ("snapshot-" + std::to_string(i) + ".tmp"));
        WriteFile(written.back(), "BM");
        files.Written(written.back());
        if (i == 1) {
            // Replaced before it is due: the file now there is not the one that was written.
            WriteFile(tmp / "replacement", "someone else's");
            fs::rename(tmp / "replacement", written[0]);
            fs::remove(written[1]);  // the launcher took it away
        }
    }
    std::set<std::string> expected = {"other.tmp", NameOf(written[0])};
    for (std::size_t i = written.size() - kSnapshotFilesKept; i < written.size(); ++i) {
        expected.insert(NameOf(written[i]));
    }
    EXPECT_EQ(FilesIn(tmp.Path()), expected);
    std::ifstream replaced(written[0]);
    std::string content;
    std::getline(replaced, content);
    EXPECT_EQ(content, "someone else's");
}

// Asked without end, the server keeps no more than 16 of its snapshot files, the newest ones.
TEST(SnapshotFolder, ALauncherAskingWithoutEndLeavesTheNewestSixteenFiles) {
    InTempCurrentFolder current;
    TempFolder tmp;
    CWritingAnswers answers;
    answers.m_strFolder = tmp / "state";
    std::vector<std::string> answered;
    for (int i = 0; i < 40; ++i) answered.push_back(AskSnapshot(answers));
    std::set<std::string> expected;
    for (std::size_t i = answered.size() - kSnapshotFilesKept; i < answered.size(); ++i) {
        expected.insert(NameOf(answered[i]));
    }
    EXPECT_EQ(FilesIn(answers.m_strFolder), expected);
}
