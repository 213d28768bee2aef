/*
 * Runs the static functions of kvFileSystem against real files, environment variables and the
 * process's current folder, and compares the results with what the standard library or POSIX calls
 * report. The fixture gives each of its tests a new root folder, and its helpers build paths and
 * content below that root. Two scope classes put back environment variables and the current
 * folder, which the whole process shares; their destructors run when the test body ends, before
 * TearDown removes the root. Many tests walk a table of cases in order, and in some of them a row
 * depends on what an earlier row created. The trash function and the cached command shell also
 * outlive a single test, so the tests that touch them take care of what a later or repeated run
 * finds.
 */
#include "kvlib/kv_file_system.h"
#include "kvlib/kv_exception.h"
#include "kvlib/kv_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable for one test and gives the old value back afterwards.
class EnvScope {
public:
    // A null value removes the variable, while an empty text sets it to empty. Scopes on the same
    // name may be stacked in one test: they end in reverse order, so the first one restores the
    // original value.
    EnvScope(const char* name, const char* value) : m_Name(name) {
        const char* old = std::getenv(name);
        m_Had = old != nullptr;
        // Copied at once, because the text getenv points to may change with the next setenv or
        // unsetenv.
        if (m_Had) m_Old = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
        // The C library keeps the zone it has read; tzset makes it take up the new TZ for local
        // time conversions.
        if (m_Name == "TZ") ::tzset();
    }
    // Restores absence as absence: a variable that was not set is removed rather than set to an
    // empty text.
    ~EnvScope() {
        if (m_Had) {
            ::setenv(m_Name.c_str(), m_Old.c_str(), 1);
        } else {
            ::unsetenv(m_Name.c_str());
        }
        if (m_Name == "TZ") ::tzset();
    }

private:
    std::string m_Name;
    // Needed beside m_Old, since an empty m_Old alone could mean either an empty variable or none.
    bool m_Had = false;
    std::string m_Old;
};

// Gives the current folder back after a test changed it.
class CurrentFolderScope {
public:
    // Must be created before the test changes the folder, since the path to return to is read
    // here.
    CurrentFolderScope() : m_Old(fs::current_path()) {}
    ~CurrentFolderScope() { fs::current_path(m_Old); }

private:
    fs::path m_Old;
};

// A fresh folder below the system's temporary folder per test, removed afterwards.
class KvFileSystemFiles : public ::testing::Test {
protected:
    // mkdtemp writes the unique name over the six X characters in place, hence the writable
    // string.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvfs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // With links resolved, m_Root can be compared directly with the path the system reports as
        // the current folder.
        m_Root = fs::canonical(pattern).string();
    }
    // Uses the overloads that take an error code, so that a root already gone or an entry that
    // fails does not throw out of the clean-up.
    void TearDown() override {
        std::error_code ignored;
        // Read-only files stay deletable for the clean-up.
        for (auto it = fs::recursive_directory_iterator(m_Root, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            // Links are skipped because fs::permissions follows them and would change the target,
            // which may lie elsewhere.
            if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(m_Root, ignored);
    }
    // Joins the texts and creates nothing, so it also serves for names that must be missing.
    kvString Path(const std::string& name) const { return kvString(m_Root + "/" + name); }
    // Replaces the content of an existing file. The parent folder has to exist already, so nested
    // names need a call to Folder first.
    kvString Write(const std::string& name, const std::string& content = "hello") const {
        std::ofstream(m_Root + "/" + name, std::ios::binary) << content;
        return Path(name);
    }
    // Creates missing parents as well and accepts a folder that exists.
    kvString Folder(const std::string& name) const {
        fs::create_directories(m_Root + "/" + name);
        return Path(name);
    }
    // A file that cannot be opened reads as an empty text, so a comparison proves that the file
    // exists only when the expected content is not empty.
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Sets the last write and access times to a UTC instant.
    static void SetTimes(const std::string& path, std::int64_t seconds, long nanoseconds) {
        // The first entry is the access time and the second the write time; both get the same
        // instant, so the tests can expect one value for either.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // Absolute and without a trailing separator; Path and the expected texts add their own.
    std::string m_Root;
};

// Every path is put to both queries, which shows that a file never counts as a folder nor a folder
// as a file.
TEST_F(KvFileSystemFiles, ExistenceQueriesFindEntriesAsAFindFirstCallDoes) {
    const kvString file = Write("data.txt");
    const kvString folder = Folder("sub");
    struct Case {
        kvString path;
        bool file;
        bool folder;
    };
    // The patterns stand in the last part of the path: "s?b" finds "sub", because '?' takes the
    // place of one character.
    const Case cases[] = {
        {"", false, false},
        {file, true, false},
        {folder, false, true},
        {folder + "/", false, false},  // a name ending in the separator names nothing
        {Path("missing"), false, false},
        {Path("*.txt"), true, false},  // the first match answers
        {Path("s?b"), false, true},
        {Path("*.none"), false, false},
        {Path("data.txt/"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvFileSystem::FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(kvFileSystem::FolderExists(c.path), c.folder) << c.path;
    }
}

TEST_F(KvFileSystemFiles, FolderWithExistenceCheck) {
    const kvString file = Write("data.txt");
    const kvString folder = Folder("sub");
    struct Case {
        kvString path;
        int trailing;
        std::string expected;
    };
    // A file answers with the folder that holds it and a folder with itself. A missing path or an
    // empty text gives nothing, even when a trailing separator is asked for.
    const Case cases[] = {
        {file, 0, m_Root},         {file, 1, m_Root + "/"},      {folder, 0, folder},
        {folder, 2, folder + "/"}, {Path("missing.txt"), 1, ""}, {"", 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvFileSystem::GetFolder(c.path, true, false, c.trailing), c.expected) << c.path;
    }
}

TEST_F(KvFileSystemFiles, SizeReadOnlyAndAttributes) {
    const kvString file = Write("five.bin", "12345");
    const kvString folder = Folder("sub");
    // Zero is the size of a folder and of a missing path too, so a caller cannot tell these from
    // an empty file by the size.
    EXPECT_EQ(kvFileSystem::GetFileSize(file), 5U);
    EXPECT_EQ(kvFileSystem::GetFileSize(folder), 0U);
    EXPECT_EQ(kvFileSystem::GetFileSize(Path("missing")), 0U);
    EXPECT_FALSE(kvFileSystem::IsReadOnly(file));
    ASSERT_TRUE(kvFileSystem::SetAttributes(file, true));
    EXPECT_TRUE(kvFileSystem::IsReadOnly(file));
    // Looks at the mode bit itself, so that SetAttributes and IsReadOnly are not checked merely
    // against each other.
    EXPECT_EQ(fs::status(file.c_str()).permissions() & fs::perms::owner_write, fs::perms::none);
    ASSERT_TRUE(kvFileSystem::SetAttributes(file, false));
    EXPECT_FALSE(kvFileSystem::IsReadOnly(file));
    EXPECT_FALSE(kvFileSystem::SetAttributes(Path("missing"), true));
    // The folder is refused and not changed, although the same call works on a file.
    EXPECT_FALSE(kvFileSystem::SetAttributes(folder, true));
    EXPECT_FALSE(kvFileSystem::IsReadOnly(folder));
}

TEST_F(KvFileSystemFiles, FileTimesAreThoseTheFileSystemStores) {
    const kvString file = Write("dated.txt");
    const kvString folder = Folder("sub");
    // 2021-03-04 05:06:07.890 UTC.
    SetTimes(file, 1614834367, 890000000);
    // The nanoseconds are part of the expected value: the stored time must keep its .890 seconds.
    const std::uint64_t expected = kvFileTimeFromUnix(1614834367, 890000000);
    EXPECT_EQ(kvFileSystem::GetFileTime(file, 2), expected);
    EXPECT_EQ(kvFileSystem::GetFileTime(file, 1), expected);
    // SetTimes cannot choose the time of kind 0, so it is only bounded: it is present and not
    // later than now.
    EXPECT_NE(kvFileSystem::GetFileTime(file, 0), 0U);
    EXPECT_LE(kvFileSystem::GetFileTime(file, 0), kvFileSystem::GetCurrentFileTime(true));
    // Kinds end at 2; a kind beyond that gives zero, as do a folder, a missing path and an empty
    // one.
    EXPECT_EQ(kvFileSystem::GetFileTime(file, 3), 0U);
    EXPECT_EQ(kvFileSystem::GetFileTime(folder, 2), 0U);
    EXPECT_EQ(kvFileSystem::GetFileTime(Path("missing"), 2), 0U);
    EXPECT_EQ(kvFileSystem::GetFileTime("", 2), 0U);

    std::uint16_t date = 0;
    std::uint16_t time = 0;
    ASSERT_TRUE(kvFileSystem::GetFileDosDateTime(file, 2, &date, &time));
    // The year counts from 1980, so 2021 is 41, followed by month and day: 20992 + 96 + 4 = 21092.
    EXPECT_EQ(date, (41 << 9) | (3 << 5) | 4);
    // Seconds are stored in steps of two, so 7 becomes 3: 10240 + 192 + 3 = 10435.
    EXPECT_EQ(time, (5 << 11) | (6 << 5) | 3);
    EXPECT_FALSE(kvFileSystem::GetFileDosDateTime(file, 2, nullptr, &time));
    EXPECT_FALSE(kvFileSystem::GetFileDosDateTime(folder, 2, &date, &time));
    SetTimes(file, 0, 0);  // 1970: no DOS date
    EXPECT_FALSE(kvFileSystem::GetFileDosDateTime(file, 2, &date, &time));

    // Puts the 2021 instant back after the 1970 step, because the checks below expect it.
    SetTimes(file, 1614834367, 890000000);
    // On 4 March this zone is still on standard time, five hours behind UTC, so a mix-up of UTC
    // and local time shows in the hour.
    const EnvScope zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    kvDate modified;
    ASSERT_TRUE(kvFileSystem::GetModifiedDate(file, &modified));
    EXPECT_EQ(modified.GetValue(), kvDate(2021, 3, 4, 5, 6, 7, 0).GetValue());  // UTC, millisecond 0
    kvDate created;
    EXPECT_TRUE(kvFileSystem::GetCreatedDate(file, &created));
    kvDateParts createdParts;
    created.GetParts(createdParts);
    // The creation date cannot be set from here, so a plausible year has to do.
    EXPECT_GE(createdParts.m_Year, 2021);
    EXPECT_FALSE(kvFileSystem::GetModifiedDate(file, nullptr));
    EXPECT_FALSE(kvFileSystem::GetModifiedDate(folder, &modified));
    EXPECT_FALSE(kvFileSystem::GetCreatedDate(Path("missing"), &created));

    // A listing gives local time with milliseconds.
    kvFileInfoVector entries;
    ASSERT_EQ(kvFileSystem::ListDirectory(m_Root, "dated.txt", entries), 1U);
    // The same instant as above, seen in the zone: 05:06:07 less five hours is 00:06:07, and the
    // 890 milliseconds are kept.
    EXPECT_EQ(entries[0].m_Modified.GetValue(), kvDate(2021, 3, 4, 0, 6, 7, 890).GetValue());
}

TEST_F(KvFileSystemFiles, CurrentTimesAreTheClockInUtcAndLocal) {
    // In a POSIX zone text the offset is what is added to local time to get UTC, so a minus sign
    // means east.
    const EnvScope zone("TZ", "XST-3");  // three hours east of UTC all year
    // UTC has to be read first: the time that passes between the two calls then adds to the
    // difference and cannot push it below three hours.
    const std::uint64_t utc = kvFileSystem::GetCurrentFileTime(true);
    const std::uint64_t local = kvFileSystem::GetCurrentFileTime(false);
    // File times count 100-nanosecond steps, which makes 10000000 a second and 108000000000 for
    // three hours.
    const std::uint64_t threeHours = 3ULL * 3600 * 10000000;
    EXPECT_GE(local - utc, threeHours);
    EXPECT_LT(local - utc, threeHours + 60ULL * 10000000);  // however slow the machine
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    kvFileSystem::GetCurrentDosDateTime(&date, &time, true);
    // The upper seven bits hold the years since 1980, and 1980 + 44 = 2024.
    EXPECT_GE(date >> 9, 44);  // 2024 or later
    // With one of the two pointers null nothing is written, not even through the valid one; the 7
    // would show it.
    std::uint16_t untouched = 7;
    kvFileSystem::GetCurrentDosDateTime(&untouched, nullptr, true);
    EXPECT_EQ(untouched, 7);
}

TEST_F(KvFileSystemFiles, ListDirectoryLeavesOutTheDotEntriesAndMapsAttributes) {
    Write("a.txt");
    Write("b.log");
    Write(".hidden");
    Folder("sub");
    // The link's target is relative, so it resolves within the root to a.txt, a regular file.
    ASSERT_EQ(::symlink("a.txt", Path("link").c_str()), 0);
    // One element is put in beforehand. The call returns the five entries it added, while the
    // vector ends with six.
    kvFileInfoVector entries{kvFileInfo{}};  // appended to, never cleared
    // The doubled separator after the folder must not disturb the listing.
    ASSERT_EQ(kvFileSystem::ListDirectory(m_Root + "//", "*", entries), 5U);
    ASSERT_EQ(entries.size(), 6U);
    std::set<std::string> names;
    // Starts at 1 to pass over the element that was there before the call.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const kvFileInfo& entry = entries[i];
        names.insert(entry.m_Name);
        // Compared as a whole, so an entry carries no further flag. The link is reported as a link
        // and not with the attributes of its target.
        const unsigned expected = entry.m_Name == "sub"       ? eFileAttributeDirectory
                                  : entry.m_Name == ".hidden" ? eFileAttributeHidden
                                  : entry.m_Name == "link"    ? eFileAttributeReparsePoint
                                                              : 0U;
        EXPECT_EQ(entry.m_Attributes, expected) << entry.m_Name;
    }
    // Collected in a set, because the order in which a folder lists its entries is not fixed.
    EXPECT_EQ(names, (std::set<std::string>{".hidden", "a.txt", "b.log", "link", "sub"}));

    struct Case {
        kvString folder;
        kvString pattern;
        std::size_t count;
    };
    // The root holds five entries at this point. "*.*" must count "sub" and "link" as well, and
    // "?.log" finds "b.log".
    const Case cases[] = {
        {m_Root, "*.txt", 1},      {m_Root, "*.*", 5},                        // every name, with or without a dot
        {m_Root, "?.log", 1},      {m_Root, "none*", 0},    {m_Root, "", 1},  // the folder's own entry
        {Path("missing"), "*", 0}, {Path("a.txt"), "*", 0},                   // a file is no folder
    };
    for (const Case& c : cases) {
        kvFileInfoVector found;
        EXPECT_EQ(kvFileSystem::ListDirectory(c.folder, c.pattern, found), c.count) << c.folder << " " << c.pattern;
        EXPECT_EQ(found.size(), c.count);
    }
    kvFileInfoVector own;
    ASSERT_EQ(kvFileSystem::ListDirectory(Path("sub"), "", own), 1U);
    // The empty pattern names the folder itself, so the entry is "sub" and not something inside
    // it.
    EXPECT_EQ(own[0].m_Name, "sub");
    EXPECT_EQ(own[0].m_Attributes, eFileAttributeDirectory);

    // This vector is reused without clearing, so the checks below look at the returned counts and
    // not at its size.
    kvFileInfoVector files;
    // ListFiles takes folder and pattern as one path; ListDirectory takes them apart.
    EXPECT_EQ(kvFileSystem::ListFiles(Path("*.log"), files), 1U);
    EXPECT_EQ(kvFileSystem::ListFiles("", files), 0U);
    // Declared before the change of folder, and ended before TearDown removes the folder that is
    // current by then.
    const CurrentFolderScope back;
    ASSERT_TRUE(kvFileSystem::SetCurrentFolder(m_Root));
    EXPECT_EQ(kvFileSystem::ListFiles("*.txt", files), 1U);  // the current folder
    EXPECT_EQ(kvFileSystem::ListDirectory("", "b.*", files), 1U);
}

TEST_F(KvFileSystemFiles, CopyNeverReplacesUnlessAsked) {
    const kvString source = Write("source.txt", "new");
    const kvString target = Write("target.txt", "old");
    // A mode set by hand gives the check of the fresh copy below a known value to expect.
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    // Without leave to overwrite, an existing target makes the copy fail and keeps its old
    // content.
    EXPECT_FALSE(kvFileSystem::CopyFile(source, target, false));
    EXPECT_EQ(Read(target), "old");
    EXPECT_TRUE(kvFileSystem::CopyFile(source, target, true));
    EXPECT_EQ(Read(target), "new");
    EXPECT_TRUE(kvFileSystem::CopyFile(source, Path("fresh.txt"), false));
    EXPECT_EQ(Read(Path("fresh.txt")), "new");
    // A newly created copy takes over the permission bits of its source, here 0640.
    EXPECT_EQ(fs::status(Path("fresh.txt").c_str()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(kvFileSystem::CopyFile(Path("missing"), Path("other"), true));
    EXPECT_FALSE(kvFileSystem::CopyFile(Folder("sub"), Path("other"), true));
    // Both refused copies named this free path, so neither may have created it before failing.
    EXPECT_FALSE(fs::exists(Path("other").c_str()));
    // Onto itself: refused, and the source keeps its content.
    EXPECT_FALSE(kvFileSystem::CopyFile(source, source, true));
    EXPECT_EQ(Read(source), "new");
}

TEST_F(KvFileSystemFiles, MoveNeverReplacesAnExistingFile) {
    const kvString source = Write("source.txt", "moving");
    Write("taken.txt", "stays");
    EXPECT_FALSE(kvFileSystem::MoveFile(source, "taken.txt"));  // relative: in the source's folder
    // The same refusal with a full path; both files are read afterwards to show that neither
    // changed.
    EXPECT_FALSE(kvFileSystem::MoveFile(source, Path("taken.txt")));
    EXPECT_EQ(Read(Path("taken.txt")), "stays");
    EXPECT_EQ(Read(source), "moving");
    // A bare name renames within the source's folder, whatever the current folder is.
    EXPECT_TRUE(kvFileSystem::MoveFile(source, "renamed.txt"));
    EXPECT_EQ(Read(Path("renamed.txt")), "moving");
    EXPECT_FALSE(fs::exists(source.c_str()));
    Folder("sub");
    // A full path moves the file to another folder, which has to exist.
    EXPECT_TRUE(kvFileSystem::MoveFile(Path("renamed.txt"), Path("sub/moved.txt")));
    EXPECT_EQ(Read(Path("sub/moved.txt")), "moving");
    EXPECT_FALSE(kvFileSystem::MoveFile(Path("missing"), Path("x")));
    // Folders are not moved, even when the new name is free.
    EXPECT_FALSE(kvFileSystem::MoveFile(Path("sub"), Path("x")));
}

TEST_F(KvFileSystemFiles, DeleteFileRefusesAReadOnlyFile) {
    const kvString file = Write("plain.txt");
    const kvString locked = Write("locked.txt");
    ASSERT_TRUE(kvFileSystem::SetAttributes(locked, true));
    // On POSIX systems the right to remove a name comes from the folder and not from the file's
    // mode, so this refusal has to come from DeleteFile itself.
    EXPECT_FALSE(kvFileSystem::DeleteFile(locked));
    EXPECT_TRUE(fs::exists(locked.c_str()));
    EXPECT_TRUE(kvFileSystem::DeleteFile(file));
    EXPECT_FALSE(fs::exists(file.c_str()));
    // The file is gone by now, and deleting a missing file counts as a failure.
    EXPECT_FALSE(kvFileSystem::DeleteFile(file));
    EXPECT_FALSE(kvFileSystem::DeleteFile(Folder("sub")));
    EXPECT_TRUE(fs::exists(Path("sub").c_str()));
}

TEST_F(KvFileSystemFiles, DeleteFolderTreeStopsAtAReadOnlyFile) {
    const kvString tree = Folder("tree");
    for (const char* name : {"one", "two", "three", "four", "five"}) Write(std::string("tree/") + name);
    Folder("tree/inner/deeper");
    Write("tree/inner/deeper/file");
    // One locked file among the entries is what stops the deletion partway.
    ASSERT_TRUE(kvFileSystem::SetAttributes(Path("tree/three"), true));
    // The order the folder lists its entries in decides what goes before the refusal.
    std::vector<std::string> order;
    // The order is read before anything is deleted. The test relies on DeleteFolderTree meeting
    // the entries in this same order.
    DIR* dir = ::opendir(tree.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* item = ::readdir(dir)) {
        if (std::string(item->d_name) != "." && std::string(item->d_name) != "..") order.emplace_back(item->d_name);
    }
    ::closedir(dir);
    EXPECT_FALSE(kvFileSystem::DeleteFolderTree(tree));
    // Entries listed before "three" must be gone; "three" and those after it must remain. If the
    // order were two, three, one, then just "two" would be missing.
    bool before = true;
    for (const std::string& name : order) {
        if (name == "three") before = false;
        EXPECT_EQ(fs::exists(tree + "/" + name), !before) << name;
    }
    // DeleteFolder fails on the same locked file and leaves the folder in place.
    EXPECT_FALSE(kvFileSystem::DeleteFolder(tree, false));
    EXPECT_TRUE(fs::exists(Path("tree/three").c_str()));
    ASSERT_TRUE(kvFileSystem::SetAttributes(Path("tree/three"), false));
    EXPECT_TRUE(kvFileSystem::DeleteFolderTree(tree));
    // DeleteFolderTree empties the folder but keeps the folder itself; DeleteFolder removes that
    // too.
    EXPECT_TRUE(fs::is_empty(tree.c_str()));
    EXPECT_FALSE(kvFileSystem::DeleteFolderTree(Path("missing")));
    EXPECT_FALSE(kvFileSystem::DeleteFolderTree(""));
}

TEST_F(KvFileSystemFiles, DeleteFolderNeverFollowsALinkOutOfTheTree) {
    const kvString outside = Folder("outside");
    Write("outside/keep.txt");
    Folder("tree/inner");
    Write("tree/inner/gone.txt");
    // The link sits two levels down, so it is met while the tree is being walked and not as the
    // path given.
    ASSERT_EQ(::symlink(outside.c_str(), Path("tree/inner/to-outside").c_str()), 0);
    EXPECT_TRUE(kvFileSystem::DeleteFolder(Path("tree"), false));
    EXPECT_FALSE(fs::exists(Path("tree").c_str()));
    // The link went with the tree, while the file in the folder it points to is still there.
    EXPECT_TRUE(fs::exists(Path("outside/keep.txt").c_str()));
    EXPECT_FALSE(kvFileSystem::DeleteFolder("", false));
}

TEST_F(KvFileSystemFiles, ALinkGivenAsTheFolderIsRefusedAndNothingBehindItIsDeleted) {
    const kvString target = Folder("target");
    Write("target/keep.txt");
    Folder("target/inner");
    const kvString link = Path("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // A trailing separator or "/." makes the system resolve the link and see the folder behind it,
    // so a check of the path as given would miss the link. Each spelling has to be refused by both
    // functions.
    for (const kvString& given :
         {link, kvString(link + "/"), kvString(link + "//"), kvString(link + "/."), kvString(link + "/./")}) {
        EXPECT_FALSE(kvFileSystem::DeleteFolderTree(given)) << given;
        EXPECT_FALSE(kvFileSystem::DeleteFolder(given, false)) << given;
    }
    EXPECT_TRUE(fs::is_symlink(link.c_str()));
    // The contents are checked too, because a refusal that came after some deleting would still
    // return false.
    EXPECT_TRUE(fs::exists(Path("target/keep.txt").c_str()));
    EXPECT_TRUE(fs::is_directory(Path("target/inner").c_str()));
    // The folder itself, named with a trailing separator, is still emptied and removed.
    EXPECT_TRUE(kvFileSystem::DeleteFolder(target + "/", false));
    EXPECT_FALSE(fs::exists(target.c_str()));
}

// Only the listing functions read a pattern: the changing functions take '*' and '?' as the ordinary
// characters of a file name they are here, and never stand a pattern for another file.
TEST_F(KvFileSystemFiles, StarAndQuestionMarkAreOrdinaryCharactersOfTheNamesThatChangesTake) {
    for (const std::string name : {"a*b.txt", "what?.txt", "*"}) {
        const kvString file = Write(name, "content");
        EXPECT_TRUE(kvFileSystem::SetAttributes(file, true)) << name;
        EXPECT_EQ(fs::status(file.c_str()).permissions() & fs::perms::owner_write, fs::perms::none) << name;
        EXPECT_TRUE(kvFileSystem::SetAttributes(file, false)) << name;
        EXPECT_TRUE(kvFileSystem::CopyFile(file, Path(name + ".copy"), false)) << name;
        EXPECT_EQ(Read(Path(name + ".copy")), "content") << name;
        EXPECT_TRUE(kvFileSystem::MoveFile(Path(name + ".copy"), Path(name + ".moved"))) << name;
        EXPECT_TRUE(kvFileSystem::DeleteFile(Path(name + ".moved"))) << name;
        EXPECT_FALSE(fs::exists(Path(name + ".moved").c_str())) << name;
        {
            // The inner scope ends the kvFile before the check below; the file goes at that point,
            // though the test itself calls nothing to open it.
            kvFile doomed(file);
            doomed.m_DeleteOnClose = true;
        }
        EXPECT_FALSE(fs::exists(file.c_str())) << "deleted on close: " << name;
    }
    // A pattern that matches other files names none of them.
    Write("abc.txt", "abc");
    Write("abd.txt", "abd");
    // Read as a pattern this would match both abc.txt and abd.txt; as a plain name it matches no
    // file.
    EXPECT_FALSE(kvFileSystem::DeleteFile(Path("ab?.txt")));
    EXPECT_FALSE(kvFileSystem::SetAttributes(Path("ab*"), true));
    EXPECT_FALSE(kvFileSystem::CopyFile(Path("ab*"), Path("copy.txt"), false));
    EXPECT_TRUE(kvFileSystem::MoveFile(Path("abc.txt"), Path("ab?.txt"))) << "no file of that name exists";
    EXPECT_TRUE(kvFileSystem::MoveFile(Path("abd.txt"), Path("ab*.txt")));
    // Both moves above created files whose names really contain '?' and '*', so this target exists
    // and is not replaced.
    EXPECT_FALSE(kvFileSystem::MoveFile(Path("ab?.txt"), Path("ab*.txt"))) << "that name is taken now";
    // Each file still holds the text it was moved with, so the refused move changed neither.
    EXPECT_EQ(Read(Path("ab?.txt")), "abc");
    EXPECT_EQ(Read(Path("ab*.txt")), "abd");
}

// RecordTrash is a plain function with no state of its own, so the path it receives reaches the
// test through this variable.
kvString g_Trashed;
// Reports success without touching the folder, which shows that the result of DeleteFolder is the
// one the trash function gave.
bool RecordTrash(const kvString& path) {
    g_Trashed = path;
    return true;
}

TEST_F(KvFileSystemFiles, DeleteFolderThroughTheShellUsesTheInstalledTrash) {
    const kvString folder = Folder("bin");
    // With no trash function the call fails and does not fall back to deleting for good.
    EXPECT_FALSE(kvFileSystem::DeleteFolder(folder, true));  // no trash installed
    EXPECT_TRUE(fs::exists(folder.c_str()));
    kvFileSystem::SetTrashFunction(&RecordTrash);
    EXPECT_TRUE(kvFileSystem::DeleteFolder(folder, true));
    EXPECT_EQ(g_Trashed, folder);
    // The installed function stays set beyond the test unless it is taken out; the first check of
    // a repeated run needs none to be installed.
    kvFileSystem::SetTrashFunction(nullptr);
    EXPECT_FALSE(kvFileSystem::DeleteFolder(folder, true));
}

TEST_F(KvFileSystemFiles, CreateFolderPathCreatesWhatIsMissing) {
    struct Case {
        kvString path;
        bool result;
    };
    // The rows run from top to bottom and build on each other: "a/b/c" is created by its first
    // row, so its second finds nothing to do. The result is true when something was created, as
    // for "a/d", where just the last part is missing.
    const Case cases[] = {
        {"", false},
        {Path("a/b/c"), true},
        {Path("a/b/c"), false},  // exists entirely: nothing created
        {Path("a/b/c/"), false},
        {Path("a/d"), true},
        {m_Root, false},
        {Path("file.txt/x"), false},  // a file in the way
    };
    // Written before the loop, because the last row needs a regular file where a folder would have
    // to be.
    Write("file.txt");
    for (const Case& c : cases) EXPECT_EQ(kvFileSystem::CreateFolderPath(c.path), c.result) << c.path;
    EXPECT_TRUE(fs::is_directory(Path("a/b/c").c_str()));
    EXPECT_TRUE(fs::is_directory(Path("a/d").c_str()));

    const CurrentFolderScope back;
    ASSERT_TRUE(kvFileSystem::SetCurrentFolder(m_Root));
    // A path with no separator is created in the current folder, which is the root here.
    EXPECT_TRUE(kvFileSystem::CreateFolderPath("single"));
    EXPECT_FALSE(kvFileSystem::CreateFolderPath("single"));
    EXPECT_TRUE(kvFileSystem::CreateFolderPath("rel/ative"));
    // A drive is where the path starts and is never created; here no such folder exists.
    EXPECT_FALSE(kvFileSystem::CreateFolderPath("C:/drive"));
    EXPECT_FALSE(fs::exists(Path("C:").c_str()));
}

TEST_F(KvFileSystemFiles, TemporaryFilesAreNewPrivateAndNamedByThePrefix) {
    // Makes the root the temporary folder, so that files created without a folder argument are
    // also removed by TearDown.
    const EnvScope tmp("TMPDIR", m_Root.c_str());
    EXPECT_EQ(kvFileSystem::GetTempFolder(false, false), m_Root);
    EXPECT_EQ(kvFileSystem::GetTempFolder(true, true), m_Root + "/");
    // An empty folder argument means the temporary folder. As both calls end up in the same folder
    // with the same prefix, the names must differ by their generated part.
    const kvString first = kvFileSystem::GetTempFileName("abcdef", "");
    const kvString second = kvFileSystem::GetTempFileName("abcdef", m_Root);
    EXPECT_NE(first, second);
    for (const kvString& name : {first, second}) {
        EXPECT_TRUE(name.StartsWith(m_Root + "/abc")) << name;
        EXPECT_TRUE(name.EndsWith(".tmp")) << name;
        // One separator, three characters of the prefix, eight generated characters and the four
        // of ".tmp".
        EXPECT_EQ(name.size(), m_Root.size() + 1 + 3 + 8 + 4) << name;
        struct stat data {};
        ASSERT_EQ(::stat(name.c_str(), &data), 0);
        // The file already exists when the name is returned, and just its owner may read or write
        // it. The mask leaves out the bits for the file type.
        EXPECT_EQ(data.st_mode & 07777, 0600U);
        EXPECT_EQ(data.st_size, 0);
    }
    // The limit counts characters and not bytes: the first three take 2 + 1 + 2 = 5 bytes, and the
    // final 's' is dropped.
    const kvString utf8 = kvFileSystem::GetTempFileName("\xC3\xA9t\xC3\xA9s", m_Root);  // three characters kept
    EXPECT_TRUE(utf8.StartsWith(m_Root + "/\xC3\xA9t\xC3\xA9")) << utf8;
    // The separator is at m_Root.size() and the prefix takes the next five bytes, so this is the
    // first generated character.
    EXPECT_NE(utf8[m_Root.size() + 6], 's');
    EXPECT_EQ(utf8.size(), m_Root.size() + 1 + 5 + 8 + 4);
    struct Refusal {
        kvString prefix;
        kvString folder;
    };
    // A prefix that contains a separator could lead out of the folder, so it is refused with the
    // same message as a folder that does not exist.
    const Refusal refusals[] = {{"../x", m_Root}, {"a/b", m_Root}, {"abc", Path("missing")}};
    for (const Refusal& r : refusals) {
        try {
            (void)kvFileSystem::GetTempFileName(r.prefix, r.folder);
            ADD_FAILURE() << r.prefix;
        } catch (const kvException& failure) {
            EXPECT_EQ(failure.Message(), "Unable to create a temporary file in folder: (" + r.folder + ").");
        }
    }
    // Only the three files made above exist.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Root), fs::directory_iterator()), 3);
}

TEST_F(KvFileSystemFiles, TemporaryFolderMustExist) {
    // The scopes on TMPDIR in this test stack up and all last until its end; each new one covers
    // the one before.
    const EnvScope tmp("TMPDIR", Path("missing").c_str());
    try {
        (void)kvFileSystem::GetTempFolder(false, false);
        ADD_FAILURE();
    } catch (const kvException& failure) {
        EXPECT_EQ(failure.Message(), "Unable to get \"Windows\" temporary folder.");
    }
    const EnvScope unset("TMPDIR", nullptr);
    // Without TMPDIR the folder is /tmp.
    EXPECT_EQ(kvFileSystem::GetTempFolder(true, false), "/tmp/");
    // The root is a folder, and keeps its separator.
    const EnvScope root("TMPDIR", "/");
    // All four combinations of the two arguments must agree, since removing the separator from "/"
    // would leave an empty path.
    for (const bool separator : {false, true}) {
        for (const bool shortForm : {false, true}) {
            EXPECT_EQ(kvFileSystem::GetTempFolder(separator, shortForm), "/") << separator << shortForm;
        }
    }
    // A separator already in the variable is dropped when none is asked for and not doubled when
    // one is.
    const EnvScope slashed("TMPDIR", (m_Root + "/").c_str());
    EXPECT_EQ(kvFileSystem::GetTempFolder(false, false), m_Root);
    EXPECT_EQ(kvFileSystem::GetTempFolder(true, false), m_Root + "/");
}

TEST_F(KvFileSystemFiles, CurrentFolder) {
    const CurrentFolderScope back;
    EXPECT_TRUE(kvFileSystem::SetCurrentFolder(m_Root));
    EXPECT_EQ(kvFileSystem::GetCurrentFolder(), m_Root);
    EXPECT_FALSE(kvFileSystem::SetCurrentFolder(""));
    EXPECT_FALSE(kvFileSystem::SetCurrentFolder(Path("missing")));
    // 256 characters or more: not read.
    std::string deep = m_Root;
    while (deep.size() < 300) deep += "/" + std::string(40, 'd');
    fs::create_directories(deep);
    ASSERT_TRUE(kvFileSystem::SetCurrentFolder(deep));
    // The change to the deep folder worked; the overlong path is then reported as an empty text
    // and not as a shortened one.
    EXPECT_EQ(kvFileSystem::GetCurrentFolder(), "");
}

TEST_F(KvFileSystemFiles, DiskFiguresAndNetworkDrive) {
    const std::uint64_t total = kvFileSystem::GetDiskTotalBytes(m_Root);
    EXPECT_GT(total, 0U);
    // The path with a trailing separator is accepted as well, and free space cannot exceed the
    // total.
    EXPECT_LE(kvFileSystem::GetDiskFreeBytes(m_Root + "/"), total);
    EXPECT_EQ(kvFileSystem::GetDiskTotalBytes(""), 0U);
    EXPECT_EQ(kvFileSystem::GetDiskFreeBytes(Path("missing")), 0U);
    EXPECT_EQ(kvFileSystem::GetDiskTotalBytes(Write("file")), 0U);  // a file is no root
    EXPECT_EQ(kvFileSystem::GetDiskTotalBytes("C"), 0U);            // a drive letter names nothing here
    EXPECT_FALSE(kvFileSystem::IsNetworkDrive(""));
    EXPECT_FALSE(kvFileSystem::IsNetworkDrive(m_Root));
    EXPECT_FALSE(kvFileSystem::IsNetworkDrive("C"));
}

TEST(KvFileSystemLocations, EnvironmentVariables) {
    const EnvScope set("KVFS_TEST_SET", "value");
    const EnvScope empty("KVFS_TEST_EMPTY", "");
    const EnvScope unset("KVFS_TEST_UNSET", nullptr);
    struct Case {
        const char* name;
        const char* value;
        bool found;
    };
    const Case cases[] = {
        {"KVFS_TEST_SET", "value", true},
        {"KVFS_TEST_EMPTY", "", false},
        {"KVFS_TEST_UNSET", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the test.
        bool found = !c.found;
        EXPECT_EQ(kvFileSystem::GetEnvironmentVariable(c.name, &found), c.value) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
        // The flag is optional, and leaving it out does not change the value.
        EXPECT_EQ(kvFileSystem::GetEnvironmentVariable(c.name), c.value) << c.name;
    }
    const std::string longValue(5000, 'v');
    const EnvScope big("KVFS_TEST_LONG", longValue.c_str());
    EXPECT_EQ(kvFileSystem::GetEnvironmentVariable("KVFS_TEST_LONG"), longValue);  // read whole
}

TEST(KvFileSystemLocations, CommandShellIsReadUntilFoundThenCached) {
    // The cache is the process's: a repeated run (--gtest_repeat) finds it filled by the first one.
    static bool s_CacheFilled = false;
    if (!s_CacheFilled) {
        const EnvScope none("SHELL", nullptr);
        // A failed search is not cached: the lookup further down still finds a shell once SHELL is
        // set.
        EXPECT_EQ(kvFileSystem::GetCommandShell(true, false), "");
        try {
            (void)kvFileSystem::GetCommandShell(true, true);
            ADD_FAILURE();
        } catch (const kvException& failure) {
            EXPECT_EQ(failure.Message(), "A command shell environment could not be found.");
        }
    }
    // On a repeated run the cache already holds this same value, so the checks from here on work
    // in either case.
    const EnvScope shell("SHELL", "/bin/test-shell");
    EXPECT_EQ(kvFileSystem::GetCommandShell(true, true), "/bin/test-shell");
    // Set right after the first successful lookup, the call that fills the cache.
    s_CacheFilled = true;
    // With false as the first argument just the file name is returned, taken from the same cached
    // path.
    EXPECT_EQ(kvFileSystem::GetCommandShell(false, true), "test-shell");
    const EnvScope changed("SHELL", "/bin/other");
    // SHELL has changed, yet the first value found is still returned.
    EXPECT_EQ(kvFileSystem::GetCommandShell(true, false), "/bin/test-shell");
}

TEST(KvFileSystemLocations, ModulePathIsTheProgramsFile) {
    char buffer[PATH_MAX] = {};
    // readlink adds no terminating zero, so the text is taken by the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(length, 0);
    const std::string program(buffer, static_cast<std::size_t>(length));
    // A null module stands for the running program.
    EXPECT_EQ(kvFileSystem::GetModulePath(nullptr, false), program);
    EXPECT_EQ(kvFileSystem::GetModulePath(nullptr, true), fs::path(program).parent_path().string());
}

TEST_F(KvFileSystemFiles, SpecialFoldersFollowTheXdgFolders) {
    const EnvScope home("HOME", m_Root.c_str());
    const EnvScope config("XDG_CONFIG_HOME", nullptr);
    const EnvScope state("XDG_STATE_HOME", nullptr);
    // The XDG rules require absolute paths, so a relative value counts as not set and index 4
    // gives the default below HOME.
    const EnvScope data("XDG_DATA_HOME", "relative/ignored");
    struct Case {
        unsigned index;
        std::string folder;
    };
    // Indexes run from 0 to 9. Both 10, the first one past the end, and a value too large for a
    // signed 32-bit number give an empty text.
    const Case defaults[] = {
        {0, m_Root + "/.config"},
        {1, "/var/lib"},
        {2, m_Root + "/.local/state"},
        {3, m_Root + "/Desktop"},
        {4, m_Root + "/.local/share"},
        {5, m_Root},
        {6, "/usr"},
        {7, "/usr/share"},
        {8, "/usr/bin"},
        {9, "/etc"},
        {10, ""},
        {4000000000U, ""},
    };
    for (const Case& c : defaults) EXPECT_EQ(kvFileSystem::GetSpecialFolder(c.index), c.folder) << c.index;

    Folder("conf");
    // "$HOME" in an entry is replaced by the home folder, while an absolute path is taken as it
    // stands.
    Write("conf/user-dirs.dirs",
          "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
          "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    // Covers the removal of the same variable above; without it the file in "conf" would not be
    // looked up.
    const EnvScope configSet("XDG_CONFIG_HOME", Path("conf").c_str());
    const EnvScope stateSet("XDG_STATE_HOME", "/var/state-of-user");
    const Case set[] = {
        {0, m_Root + "/conf"}, {2, "/var/state-of-user"}, {3, m_Root + "/Schreibtisch"}, {5, "/srv/docs"}};
    // Index 5 gave the home folder while no settings file named a documents folder; now it follows
    // the entry.
    for (const Case& c : set) EXPECT_EQ(kvFileSystem::GetSpecialFolder(c.index), c.folder) << c.index;
}

// A small Portable Executable image, byte by byte: DOS header, signature, file header, a 32-bit
// optional header and one section whose raw data follows the headers.
std::string PortableExecutable() {
    // 0x200 bytes for the headers and 0x10 for the section's data, 0x210 in all. The section ends
    // exactly at the end of the file.
    std::string image(0x200 + 0x10, '\0');
    // The format stores numbers with the low byte first: 0x14C is written as 4C 01.
    auto put16 = [&image](std::size_t at, unsigned value) {
        image[at] = static_cast<char>(value & 0xFF);
        image[at + 1] = static_cast<char>(value >> 8);
    };
    auto put32 = [&](std::size_t at, unsigned value) {
        put16(at, value & 0xFFFF);
        put16(at + 2, value >> 16);
    };
    image[0] = 'M';
    image[1] = 'Z';
    // The DOS header keeps the offset of the signature at 0x3C.
    put32(0x3C, 0x80);
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end.
    image.replace(0x80, 4, std::string("PE\0\0", 4));
    put16(0x84, 0x14C);   // machine
    put16(0x86, 1);       // one section
    put16(0x94, 0xE0);    // optional header size
    put16(0x96, 0x0102);  // executable image, 32-bit
    put16(0x98, 0x10B);   // 32-bit optional header
    // The section table follows the optional header: 0x98 + 0xE0 = 0x178.
    const std::size_t section = 0x98 + 0xE0;
    image.replace(section, 5, ".text");
    put32(section + 16, 0x10);   // raw size
    put32(section + 20, 0x200);  // raw offset
    return image;
}

TEST_F(KvFileSystemFiles, ExecutableImagesMustBePortableExecutables) {
    const std::string good = PortableExecutable();
    std::string badSignature = good;
    badSignature[0x81] = 'X';
    std::string farOffset = good;
    // This is the top byte of the offset stored at 0x3C, so 0x80 becomes 0x7F000080.
    farOffset[0x3F] = 0x7F;  // e_lfanew beyond the end
    std::string rawBeyondEnd = good;
    // Changes the second byte of the raw size. The data would then end at 0x200 + 0x1010 = 0x1210,
    // past the file's 0x210 bytes.
    rawBeyondEnd[0x98 + 0xE0 + 17] = 0x10;  // raw size 0x1010
    std::string notExecutable = good;
    // Turns 0x0102 into 0x0100, which clears the flag for an executable image.
    notExecutable[0x96] = 0;
    struct Case {
        const char* name;
        std::string content;
        bool valid;
    };
    // The extension decides whether the content is examined, in capitals or not: plain text passes
    // as .txt or .BMP but fails as .exe. The cut file ends at 0x100, inside the optional header
    // that runs to 0x178.
    const Case cases[] = {
        {"notes.txt", "just text", true},
        {"noextension", "just text", true},
        {"picture.BMP", "just text", true},
        {"program.exe", good, true},
        {"library.DLL", good, true},
        {"text.exe", "just text", false},
        {"signature.exe", badSignature, false},
        {"far.exe", farOffset, false},
        {"raw.dll", rawBeyondEnd, false},
        {"object.exe", notExecutable, false},
        {"cut.exe", good.substr(0, 0x100), false},
        {"empty.exe", "", false},
    };
    for (const Case& c : cases) {
        const kvString path = Write(c.name, c.content);
        try {
            EXPECT_TRUE(kvFileSystem::IsExecutableImage(path));
            // Reached when nothing was thrown, so an invalid image that is accepted fails here; a
            // valid one that is refused fails in the handler.
            EXPECT_TRUE(c.valid) << c.name;
        } catch (const kvException& failure) {
            EXPECT_FALSE(c.valid) << c.name;
            EXPECT_EQ(failure.Message(), path +
                                             " is not a valid Win32 application file format (not in correct "
                                             "\"Portable Executable\" format).");
        }
    }
    struct Failure {
        kvString path;
        std::string message;
    };
    // These fail before any content is examined, each with its own message. A folder counts as a
    // file not found, even with a matching extension.
    const Failure failures[] = {
        {"", "Filename cannot be empty."},
        {Path("missing.exe"), "Cannot find file (" + Path("missing.exe") + ")."},
        {Folder("folder.exe"), "Cannot find file (" + Path("folder.exe") + ")."},
    };
    for (const Failure& f : failures) {
        try {
            (void)kvFileSystem::IsExecutableImage(f.path);
            ADD_FAILURE() << f.path;
        } catch (const kvException& failure) {
            EXPECT_EQ(failure.Message(), f.message);
        }
    }
}

}  // namespace
