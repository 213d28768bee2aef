#include "kvlib/kv_file.h"
#include "kvlib/kv_current_directory.h"
#include "kvlib/kv_exception.h"
#include "kvlib/kv_string_constants.h"
#include "kvlib/kv_temp_file.h"
#include "tests/kvlib/kv_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using kv_test::GetFile;
using kv_test::PutFile;
using kv_test::Thrown;

// Every line ReadLine gives until and including its first empty result.
std::vector<std::string> Lines(kvFile& file, const kvString& endOfLine, std::size_t maximum) {
    std::vector<std::string> lines;
    // The bound turns a reader that never reports its end into a failed comparison instead of a
    // test that hangs.
    for (int guard = 0; guard < 10000; ++guard) {
        kvString line;
        const std::size_t length = file.ReadLine(line, endOfLine, maximum);
        EXPECT_EQ(length, line.size());
        // The result is stored before the length is checked, so the empty result that ends the
        // loop is part of the list. That is why the expected lists close with an empty string.
        lines.push_back(line);
        if (length == 0) break;
    }
    return lines;
}

// ---- kvFile: writing --------------------------------------------------------------------------------

TEST(KvFile, WriteAppendsOrTruncatesAnExistingFile) {
    struct Case {
        const char* name;
        bool truncate;
        bool closeAfter;
        std::string expected;
    };
    // With ten bytes on disk, appending three gives thirteen, while truncating leaves just the
    // three new ones. Whether the handle is kept must make no difference to the content.
    const Case cases[] = {
        {"append, close after", false, true, "0123456789abc"},
        {"append, kept open", false, false, "0123456789abc"},
        {"truncate, close after", true, true, "abc"},
        {"truncate, kept open", true, false, "abc"},
    };
    for (const auto& c : cases) {
        // A folder per row keeps the bytes written by one row out of the next.
        TempFolder folder;
        const std::string path = folder / "data.bin";
        PutFile(path, "0123456789");
        kvFile file(path);
        file.m_Truncate = c.truncate;
        EXPECT_EQ(file.Write("abc", 3, c.closeAfter), 3U) << c.name;
        // Rows that keep the handle open release it here, before GetFile looks at the file. For
        // the others it follows the close done by Write and must not disturb the content.
        file.Close();
        EXPECT_EQ(GetFile(path), c.expected) << c.name;
    }
}

TEST(KvFile, WriteCreatesAMissingFileAndAKeptHandleWritesOnAtItsPosition) {
    TempFolder folder;
    const std::string path = folder / "new.txt";
    kvFile file(path);
    // Truncation takes effect when Write opens the file. Were it applied again on the second
    // Write, the result would be "two" instead of "onetwo".
    file.m_Truncate = true;
    EXPECT_EQ(file.Write("one", 3, false), 3U);
    EXPECT_EQ(file.Write("two", 3, false), 3U);  // the open handle goes on; nothing is truncated again
    file.Close();
    EXPECT_EQ(GetFile(path), "onetwo");
}

TEST(KvFile, ReadOnlyHandlesRefuseWritingAndTruncation) {
    TempFolder folder;
    const std::string path = folder / "ro.txt";
    PutFile(path, "content");
    kvFile file(path);
    // This opens the file for reading, and the later Write and Truncate go through that same
    // handle instead of opening a writable one, so both must throw.
    file.OpenAtBeginning();
    EXPECT_EQ(Thrown([&] { file.Write("x", 1, false); }), "Failed to write to file: (" + path + ").");
    EXPECT_EQ(Thrown([&] { file.Truncate(); }), "Failed to truncate file: (" + path + ").");
    file.Close();
    EXPECT_EQ(GetFile(path), "content");
}

TEST(KvFile, TruncateThroughAWritableHandleEmptiesTheFile) {
    TempFolder folder;
    const std::string path = folder / "t.txt";
    kvFile file(path);
    // Write both creates the file and leaves a writable handle behind, which Truncate needs. The
    // test stops here if that fails, since the rest would prove nothing.
    ASSERT_EQ(file.Write("abcdef", 6, false), 6U);
    file.Truncate();
    file.Close();
    EXPECT_EQ(GetFile(path), "");
    kvFile none(path);
    EXPECT_FALSE(Thrown([&] { none.Truncate(); }).has_value());  // without a handle: nothing
}

// ---- kvFile: reading whole ------------------------------------------------------------------------

TEST(KvFile, ReadGivesAtMostTheMaximumAndAKeptHandleContinues) {
    TempFolder folder;
    const std::string path = folder / "ten.bin";
    PutFile(path, "0123456789");
    struct Case {
        std::size_t maximum;
        std::string expected;
    };
    // The maximum is an upper limit, not a demand: 99 on a ten-byte file gives 10 bytes, npos
    // means no limit, and 0 gives an empty result.
    const Case cases[] = {{4, "0123"}, {kvString::npos, "0123456789"}, {10, "0123456789"}, {0, ""}, {99, "0123456789"}};
    for (const auto& c : cases) {
        kvFile file(path);
        // The old text shows that Read replaces its target. In the row with maximum 0 it must
        // still end up empty.
        kvString text("old");
        EXPECT_EQ(file.Read(text, c.maximum, true), c.expected.size()) << c.maximum;
        EXPECT_EQ(text, c.expected) << c.maximum;
        EXPECT_TRUE(file.IsAtBeginning()) << "close-after leaves m_Handle alone";
    }
    kvFile kept(path);
    kvString text;
    EXPECT_EQ(kept.Read(text, 4, false), 4U);
    EXPECT_FALSE(kept.IsAtBeginning());
    // The kept handle stands at offset 4, so an unlimited read returns the remaining 10 - 4 = 6
    // bytes, and the text holds those alone, not the earlier four.
    EXPECT_EQ(kept.Read(text, kvString::npos, false), 6U);
    EXPECT_EQ(text, "456789");
    EXPECT_TRUE(kept.IsAtEnd());
}

TEST(KvFile, ReadKeepsZeroBytes) {
    TempFolder folder;
    const std::string path = folder / "z.bin";
    // The s suffix is what keeps the zero bytes: a plain literal converted to a string would stop
    // after "a". With it the file holds four bytes, the last of them zero.
    PutFile(path, "a\0b\0"s);
    kvFile file(path);
    kvString text;
    EXPECT_EQ(file.Read(text, kvString::npos, true), 4U);
    EXPECT_EQ(text, "a\0b\0"s);
}

TEST(KvFile, AFailedOpenStaysUntilClose) {
    TempFolder folder;
    const std::string path = folder / "later.txt";
    kvFile file(path);
    kvString text;
    EXPECT_EQ(Thrown([&] { file.Read(text, kvString::npos, false); }), "Failed to open file: (" + path + ").");
    PutFile(path, "now here");
    // The failed handle is still held: the next read fails through it.
    EXPECT_EQ(Thrown([&] { file.Read(text, kvString::npos, false); }), "Failed to get file size: (" + path + ").");
    // Close drops the failed handle so that the next read opens the file afresh. It also clears
    // m_FileName, so the path has to be assigned again before reading.
    file.Close();
    file.m_FileName = path;
    EXPECT_EQ(file.Read(text, kvString::npos, false), 8U);
}

TEST(KvFile, OpenAtBeginningAndAtEnd) {
    TempFolder folder;
    const std::string path = folder / "p.txt";
    PutFile(path, "one\r\ntwo\r\n");
    kvFile file(path);
    EXPECT_TRUE(file.IsAtBeginning());
    EXPECT_FALSE(file.IsAtEnd());
    file.OpenAtEnd();  // without a handle: opens at the start
    EXPECT_TRUE(file.IsAtBeginning());
    EXPECT_FALSE(file.IsAtEnd());
    file.OpenAtEnd();  // with one: moves to the end, and the line reader announces the end
    EXPECT_TRUE(file.IsAtEnd());
    kvString line;
    // At the end of the data ReadLine first reports 0, and the call after that starts over at the
    // beginning. So the second call gives "one\r\n", five characters with the line end included.
    EXPECT_EQ(file.ReadLine(line, kvStrNewLine, kvString::npos), 0U);
    EXPECT_EQ(file.ReadLine(line, kvStrNewLine, kvString::npos), 5U);
    EXPECT_EQ(line, "one\r\n");
    // One line has been read by now, so without a real rewind the next ReadLine would give
    // "two\r\n".
    file.OpenAtBeginning();
    EXPECT_TRUE(file.IsAtBeginning());
    EXPECT_EQ(file.ReadLine(line, kvStrNewLine, kvString::npos), 5U);
    EXPECT_EQ(line, "one\r\n");
    kvFile missing(folder / "missing");
    EXPECT_EQ(Thrown([&] { missing.OpenAtBeginning(); }), "Failed to open file: (" + (folder / "missing") + ").");
}

TEST(KvFile, CloseDeletesOnRequestAndResetsTheObject) {
    TempFolder folder;
    const std::string path = folder / "d.txt";
    PutFile(path, "x");
    kvFile file(path);
    // The file is never opened here, so deletion must depend on the flag and the name, not on a
    // handle.
    file.m_DeleteOnClose = true;
    file.m_Truncate = true;
    file.Close();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(file.m_DeleteOnClose);
    EXPECT_FALSE(file.m_Truncate);
    EXPECT_TRUE(file.m_FileName.empty());
    PutFile(path, "y");
    {
        // No explicit Close follows: the destructor has to honour the delete flag when the scope
        // ends. The plain object further down shows that destruction without the flag leaves the
        // file in place.
        kvFile scoped(path);
        scoped.m_DeleteOnClose = true;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    PutFile(path, "z");
    { kvFile scoped(path); }
    EXPECT_TRUE(std::filesystem::exists(path));
}

// ---- kvFile: line by line -------------------------------------------------------------------------

TEST(KvFile, ReadLineCases) {
    // Rows built from this length put line ends around offset 4096. With 4095 letters the CR is
    // the last byte before that boundary and the LF the first one after it; with 4094 letters the
    // pair ends exactly on it.
    const std::string block(4096, 'a');
    struct Case {
        const char* name;
        std::string content;
        std::string endOfLine;
        std::size_t maximum;
        std::vector<std::string> expected;  // up to and including the first empty result
    };
    // A maximum can split a line end. "abcde\r\nf" with a maximum of 3 gives "abc", then "de\r",
    // then "\nf", because the LF alone no longer matches CR LF. With a plain LF, "de\n" just fits
    // into three and the line end is recognised. A zero byte ends the data for ReadLine: after
    // "tw" the rest of that file is not returned, whereas Read keeps such bytes.
    const Case cases[] = {
        {"three lines, CR LF", "one\r\ntwo\r\nthree", "\r\n", kvString::npos, {"one\r\n", "two\r\n", "three", ""}},
        {"trailing line end", "one\r\n", "\r\n", kvString::npos, {"one\r\n", ""}},
        {"empty file", "", "\r\n", kvString::npos, {""}},
        {"maximum 3 of 5, CR LF", "abcde\r\nf", "\r\n", 3, {"abc", "de\r", "\nf", ""}},
        {"maximum 3 of 5, LF", "abcde\nf", "\n", 3, {"abc", "de\n", "f", ""}},
        {"line end across blocks",
         std::string(4095, 'a') + "\r\nb",
         "\r\n",
         kvString::npos,
         {std::string(4095, 'a') + "\r\n", "b", ""}},
        {"line end at the block's end",
         std::string(4094, 'a') + "\r\nb",
         "\r\n",
         kvString::npos,
         {std::string(4094, 'a') + "\r\n", "b", ""}},
        {"full block, nothing after", block, "\r\n", kvString::npos, {block, ""}},
        {"line over two blocks", block + "bb\r\nc", "\r\n", kvString::npos, {block + "bb\r\n", "c", ""}},
        {"full block ending in a line end",
         std::string(4094, 'a') + "\r\n",
         "\r\n",
         kvString::npos,
         {std::string(4094, 'a') + "\r\n", ""}},
        {"zero byte ends the data", "one\r\ntw\0o\r\nthree"s, "\r\n", kvString::npos, {"one\r\n", "tw", ""}},
        {"several-character line end", "a--b--c", "--", kvString::npos, {"a--", "b--", "c", ""}},
        {"partial line end is text", "a-b--", "--", kvString::npos, {"a-b--", ""}},
        {"bare LF with CR LF", "a\nb\r\n", "\r\n", kvString::npos, {"a\nb\r\n", ""}},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string path = folder / "lines.txt";
        PutFile(path, c.content);
        kvFile file(path);
        EXPECT_EQ(Lines(file, c.endOfLine, c.maximum), c.expected) << c.name;
    }
}

TEST(KvFile, ReadLineStartsAgainAfterTheEnd) {
    TempFolder folder;
    const std::string path = folder / "again.txt";
    PutFile(path, "one\r\ntwo\r\nthree");
    kvFile file(path);
    // Lines stops right after the empty result, so the next ReadLine on the same object is the
    // first call past the announced end.
    const std::vector<std::string> first = Lines(file, kvStrNewLine, kvString::npos);
    EXPECT_EQ(first, (std::vector<std::string>{"one\r\n", "two\r\n", "three", ""}));
    kvString line;
    EXPECT_EQ(file.ReadLine(line, kvStrNewLine, kvString::npos), 5U);
    EXPECT_EQ(line, "one\r\n");
}

TEST(KvFile, ReadLineOnAnEmptyFileReturnsZeroEveryTime) {
    TempFolder folder;
    const std::string path = folder / "empty.txt";
    PutFile(path, "");
    kvFile file(path);
    // Repeating the call covers both the announcement of the end and the fresh start after it: on
    // an empty file the two look alike, and the old text must be cleared each time.
    for (int i = 0; i < 4; ++i) {
        kvString line("x");
        EXPECT_EQ(file.ReadLine(line, kvStrNewLine, kvString::npos), 0U);
        EXPECT_TRUE(line.empty());
    }
}

TEST(KvFile, ReadLineFailures) {
    TempFolder folder;
    const std::string path = folder / "f.txt";
    PutFile(path, "abc");
    kvFile file(path);
    kvString line;
    EXPECT_EQ(Thrown([&] { file.ReadLine(line, "", kvString::npos); }),
              "The end of line (EOL) parameter cannot be empty.");
    EXPECT_EQ(file.ReadLine(line, kvStrNewLine, 0), 0U);  // a maximum of 0 takes nothing
    // All three characters are still there, so neither the rejected empty line end nor the call
    // with maximum 0 moved the position.
    EXPECT_EQ(file.ReadLine(line, kvStrNewLine, kvString::npos), 3U);
    kvFile missing(folder / "none.txt");
    EXPECT_EQ(Thrown([&] { missing.ReadLine(line, kvStrNewLine, kvString::npos); }),
              "Failed to open file: (" + (folder / "none.txt") + ").");
}

// ---- kvTempFile -----------------------------------------------------------------------------------

// Points TMPDIR at a fresh folder for the test, and back at the end.
class KvTempFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // The value is copied before setenv runs, because the pointer from getenv may no longer be
        // valid once the environment changes.
        if (old != nullptr) m_old = old;
        ASSERT_EQ(::setenv("TMPDIR", m_folder.Path().c_str(), 1), 0);
    }
    void TearDown() override {
        // An empty optional means the variable was not set, so it is removed again. A variable
        // that was set to an empty string still has a value here and is restored as such.
        if (m_old) {
            (void)::setenv("TMPDIR", m_old->c_str(), 1);
        } else {
            (void)::unsetenv("TMPDIR");
        }
    }
    // Lists what really lies in the redirected folder, so the tests can spot files left behind by
    // Create, Write or Delete.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    // TearDown runs before the members are destroyed, so TMPDIR no longer names this folder by the
    // time the object goes.
    TempFolder m_folder;
    std::optional<std::string> m_old;
};

TEST_F(KvTempFile, CreateMakesAPrivateUniqueFileWithTheWantedExtension) {
    struct Case {
        const char* extension;
        const char* ending;
    };
    // The leading dot is optional, and an empty extension or "tmp" in either case adds no second
    // ending: "TMP" gives ".tmp", not ".tmp.TMP".
    const Case cases[] = {{"bmp", ".tmp.bmp"}, {".bmp", ".tmp.bmp"}, {"tmp", ".tmp"}, {"TMP", ".tmp"}, {"", ".tmp"}};
    for (const auto& c : cases) {
        kvTempFile temp;
        const kvString path = temp.Create(c.extension);
        EXPECT_EQ(path, temp.GetFileName(true));
        EXPECT_TRUE(path.EndsWith(c.ending)) << path;
        EXPECT_TRUE(path.StartsWith(m_folder.Path() + "/kv")) << path;
        EXPECT_EQ(temp.GetFileName(false), std::filesystem::path(std::string(path)).filename().string());
        // "kv", eight hexadecimal digits, ".tmp", then the wanted extension.
        const std::string name = temp.GetFileName(false);
        // The search starts behind "kv" at index 2. Eight digits fill indexes 2 to 9, so the first
        // other character must be the dot at 10; lower-case digits would stop it earlier.
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 2), 10U) << name;
        struct stat data {};
        ASSERT_EQ(::stat(path.c_str(), &data), 0) << path;
        // The mask drops the file type bits, leaving read and write for the owner and nothing for
        // group or others.
        EXPECT_EQ(data.st_mode & 0777, 0600U);
        EXPECT_EQ(data.st_size, 0);
        EXPECT_EQ(Names().size(), 1U) << "the file was moved, not copied: " << c.extension;
        temp.Delete();
        EXPECT_TRUE(temp.GetFileName(true).empty());
        EXPECT_TRUE(Names().empty()) << c.extension;
    }
}

TEST_F(KvTempFile, CreateAndWriteReplaceTheHeldFile) {
    kvTempFile temp;
    const kvString first = temp.Create("");
    // Write makes a new file of its own and removes the one from Create, so one name remains in
    // the folder and the old path is dead.
    const kvString second = temp.Write("hello", 5, "txt");
    EXPECT_NE(first, second);
    EXPECT_FALSE(std::filesystem::exists(std::string(first)));
    EXPECT_EQ(GetFile(second), "hello");
    EXPECT_TRUE(second.EndsWith(".tmp.txt"));
    EXPECT_EQ(Names().size(), 1U);
}

TEST_F(KvTempFile, WriteThenReadLoadsTheContent) {
    // The content is 5 + 20000 = 20005 bytes, with a zero byte near the start, so a load that
    // stops at a terminator comes out far too short.
    const std::string content = "a\0b\r\n"s + std::string(20000, 'x');
    kvTempFile temp;
    (void)temp.Write(content.data(), content.size(), "");
    EXPECT_EQ(temp.Read(), content.size());
    ASSERT_NE(temp.GetBuffer(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(temp.GetBuffer()), temp.GetSize()), content);
    (void)temp.Create("");
    // Taking a new file discards the buffer loaded from the old one. The following Read then finds
    // a file of length 0.
    EXPECT_EQ(temp.GetBuffer(), nullptr);
    EXPECT_EQ(temp.Read(), 0U);
}

TEST_F(KvTempFile, ReadFailures) {
    kvTempFile temp;
    EXPECT_EQ(Thrown([&] { temp.Read(); }), "Filename variable \"m_FileName\" is empty.");
    const kvString path = temp.Create("");
    // The file is removed behind the object's back, so the name is still held and Read reports a
    // missing file rather than an empty name.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(Thrown([&] { temp.Read(); }), "Cannot find file: (" + path + ")");
    // Delete must cope with a file that is already gone and still clear the name, which brings
    // back the first message.
    temp.Delete();
    EXPECT_EQ(Thrown([&] { temp.Read(); }), "Filename variable \"m_FileName\" is empty.");
}

TEST_F(KvTempFile, ARelativeTemporaryFolderTakesTheWantedExtension) {
    struct BackTo {
        std::filesystem::path m_Folder;
        ~BackTo() {
            std::error_code ignored;
            std::filesystem::current_path(m_Folder, ignored);
        }
    } const back{std::filesystem::current_path()};
    std::filesystem::current_path(m_folder.Path());
    std::filesystem::create_directories("rel/inner");
    for (const char* folder : {"rel", "rel/inner", "./rel"}) {
        ASSERT_EQ(::setenv("TMPDIR", folder, 1), 0);
        kvTempFile temp;
        const kvString path = temp.Create("bmp");
        EXPECT_TRUE(path.StartsWith(std::string(folder) + "/kv")) << path;
        EXPECT_TRUE(path.EndsWith(".tmp.bmp")) << path;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(path))) << path;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
                  std::string(folder) == "rel" || std::string(folder) == "./rel" ? 2 : 1)
            << "only the moved file (and the inner folder) is there: " << folder;
        temp.Delete();
    }
}

TEST_F(KvTempFile, AMissingTemporaryFolderIsReported) {
    // Replaces the value from SetUp with a path that does not exist. TearDown still restores the
    // original, because m_old was saved earlier.
    ASSERT_EQ(::setenv("TMPDIR", (m_folder / "gone").c_str(), 1), 0);
    kvTempFile temp;
    EXPECT_EQ(Thrown([&] { temp.Create("bmp"); }), "Unable to get \"Windows\" temporary folder.");
}

// ---- kvCurrentDirectory ---------------------------------------------------------------------------

TEST(KvCurrentDirectory, ChangeAndRestore) {
    TempFolder folder;
    const std::filesystem::path start = std::filesystem::current_path();
    // The working directory is reported with symbolic links resolved, so the target is resolved
    // too; otherwise a temporary folder behind a link would compare unequal.
    const std::string target = std::filesystem::canonical(folder.Path()).string();
    {
        kvCurrentDirectory current;
        EXPECT_EQ(current.m_SavedFolder, start.string());
        EXPECT_FALSE(current.m_Changed);
        EXPECT_TRUE(current.Change(""));
        EXPECT_EQ(std::filesystem::current_path(), start);
        EXPECT_FALSE(current.m_Changed);
        EXPECT_TRUE(current.Change(target));
        EXPECT_TRUE(current.m_Changed);
        EXPECT_EQ(std::filesystem::current_path().string(), target);
        // The failed change clears m_Changed although the process still stands in the earlier
        // target. Restore below nevertheless returns to the start, so it must go by m_SavedFolder
        // and not by that flag.
        EXPECT_FALSE(current.Change(target + "/missing"));
        EXPECT_FALSE(current.m_Changed);
        EXPECT_TRUE(current.Restore());
        EXPECT_EQ(std::filesystem::current_path(), start);
    }
    {
        kvCurrentDirectory current(target);
        EXPECT_TRUE(current.m_Changed);
        EXPECT_EQ(std::filesystem::current_path().string(), target);
        EXPECT_TRUE(current.Restore());
    }
    EXPECT_EQ(std::filesystem::current_path(), start);
    kvCurrentDirectory nothing;
    // With no saved folder Restore has nowhere to go: it reports success and leaves the working
    // directory alone.
    nothing.m_SavedFolder.clear();
    EXPECT_TRUE(nothing.Restore());
    EXPECT_EQ(std::filesystem::current_path(), start);
}

}  // namespace
