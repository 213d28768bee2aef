/*
 * Exercises a store that keeps numbered text pieces and an installation number in one settings
 * file inside a folder. Writes stay pending in the store object between Open and the Close that
 * matches the first Open, which puts them on disk. The tests therefore check results through a
 * second store on the same folder or by reopening the first one. Failures come back as false, with
 * the reason held in the store's last error code.
 */
#include "platform/file_store.h"
#include "platform/files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using platform::FileStore;

namespace {

// Joins the pieces in index order. A piece that cannot be read adds nothing, so a store without
// pieces gives an empty string.
std::string ReadPieces(FileStore& store) {
    std::string line, piece;
    for (int i = 0; i < platform::STORE_PIECE_COUNT; ++i) {
        if (store.ReadPiece(i, piece)) line += piece;
    }
    return line;
}

// Permission bits only. A path that does not exist gives 0, because st starts zeroed.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(FileStore, NeverWrittenStoreHasNoPiecesAndNumberZero) {
    TempFolder tmp;
    FileStore store(tmp / "data");
    ASSERT_TRUE(store.Open());
    std::string piece;
    EXPECT_FALSE(store.ReadPiece(0, piece));
    // Starts at a value other than 0, so the check below proves that the call wrote the 0.
    std::int32_t number = -1;
    EXPECT_TRUE(store.ReadInstallationNumber(number));
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(store.Close());
    EXPECT_EQ(ModeOf(tmp / "data"), 0700u);
}

TEST(FileStore, WritesSurviveReopeningInPrivateFile) {
    TempFolder tmp;
    {
        FileStore store(tmp.Path());
        ASSERT_TRUE(store.Open());
        ASSERT_TRUE(store.WritePiece(0, "1;12;0;"));
        // 16 bytes with a newline, a space and a NUL inside: the piece survives only if the file
        // format goes by length, not by separators. The NUL is appended as a char because a
        // literal would be cut off there.
        ASSERT_TRUE(store.WritePiece(1, std::string("odd\nbytes end ") + '\0' + "x"));
        ASSERT_TRUE(store.WriteInstallationNumber(-123456));
        ASSERT_TRUE(store.Close());
    }
    EXPECT_EQ(ModeOf(tmp / "settings.store"), 0600u);
    FileStore again(tmp.Path());
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(ReadPieces(again), std::string("1;12;0;odd\nbytes end ") + '\0' + "x");
    std::int32_t number = 0;
    ASSERT_TRUE(again.ReadInstallationNumber(number));
    EXPECT_EQ(number, -123456);
}

TEST(FileStore, NestedOpensCommitOnlyAtTheOutermostClose) {
    TempFolder tmp;
    FileStore writer(tmp.Path());
    ASSERT_TRUE(writer.Open());
    // Two opens need two closes; the first Close below succeeds without writing the file.
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.WritePiece(0, "abc"));
    ASSERT_TRUE(writer.Close());
    {
        FileStore reader(tmp.Path());
        ASSERT_TRUE(reader.Open());
        EXPECT_EQ(ReadPieces(reader), "");  // still only pending in the writer
        reader.Close();
    }
    ASSERT_TRUE(writer.Close());
    FileStore reader(tmp.Path());
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(ReadPieces(reader), "abc");
}

TEST(FileStore, RollbackForgetsUncommittedWrites) {
    TempFolder tmp;
    FileStore store(tmp.Path());
    ASSERT_TRUE(store.Open());
    store.WritePiece(0, "kept");
    ASSERT_TRUE(store.Close());
    ASSERT_TRUE(store.Open());
    store.WritePiece(0, "lost");
    store.WritePiece(1, "lost too");
    // Drops the pending writes but leaves the store open, so a Close is still due.
    store.Rollback();
    ASSERT_TRUE(store.Close());
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(ReadPieces(store), "kept");
}

TEST(FileStore, RefusesPiecesThatDoNotFitAndUseWhileClosed) {
    TempFolder tmp;
    FileStore store(tmp.Path());
    std::string piece;
    EXPECT_FALSE(store.WritePiece(0, "x"));
    EXPECT_EQ(store.LastErrorCode(), platform::FILE_STORE_ERR_CLOSED);
    ASSERT_TRUE(store.Open());
    // One character over the limit: 50 fit, as the last check shows. Likewise index 10 is refused
    // and 9 taken.
    EXPECT_FALSE(store.WritePiece(0, std::string(51, 'a')));
    EXPECT_EQ(store.LastErrorCode(), platform::FILE_STORE_ERR_PIECE);
    EXPECT_FALSE(store.WritePiece(10, "a"));
    EXPECT_TRUE(store.WritePiece(9, std::string(50, 'a')));
}

TEST(FileStore, DamagedFileIsReportedNotReadAsSettings) {
    // "1;12;0;" is 7 characters, so a length of 9 would swallow the newline and the "e" of "end".
    // An empty file counts as damaged too, unlike a missing one, which opens as an empty store.
    const std::string damaged[] = {
        "",
        "QUENFOLD-STORE 1\ninstallation 5\npiece 0 7 1;12;0;\n",       // no end line: cut short
        "QUENFOLD-STORE 1\ninstallation 5\npiece 0 9 1;12;0;\nend\n",  // length runs past the record
        "QUENFOLD-STORE 1\ninstallation x\nend\n",
        "QUENFOLD-STORE 1\ninstallation 5\npiece 0 1 a\npiece 0 1 b\nend\n",  // a piece twice
        "QUENFOLD-STORE 2\ninstallation 5\nend\n",
        "QUENFOLD-STORE 1\ninstallation 5\nend\ntrailing",
    };
    for (const auto& content : damaged) {
        TempFolder tmp;
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // Open reads it.
        std::ofstream(tmp / "settings.store", std::ios::binary) << content;
        FileStore store(tmp.Path());
        EXPECT_FALSE(store.Open()) << content;
        EXPECT_EQ(store.LastErrorCode(), platform::FILE_STORE_ERR_DAMAGED) << content;
        EXPECT_NE(store.LastErrorText().find(tmp / "settings.store"), std::string::npos);
    }
}

TEST(FileStore, FailedCommitReportsTheReasonAndKeepsTheOldFile) {
    TempFolder tmp;
    FileStore store(tmp.Path());
    ASSERT_TRUE(store.Open());
    store.WritePiece(0, "old");
    ASSERT_TRUE(store.Close());
    // A folder where the temporary file must go makes the commit fail.
    ASSERT_EQ(::mkdir((tmp / "settings.store.new").c_str(), 0700), 0);
    ASSERT_TRUE(store.Open());
    store.WritePiece(0, "new");
    // The write itself is only pending, so the blocked temporary file shows up here.
    EXPECT_FALSE(store.Close());
    EXPECT_EQ(store.LastErrorCode(), platform::FILE_STORE_ERR_WRITE);
    ::rmdir((tmp / "settings.store.new").c_str());
    FileStore reader(tmp.Path());
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(ReadPieces(reader), "old");
}
