#include "kvlib/kv_ini_file.h"
#include "kvlib/kv_exception.h"
#include "tests/kvlib/kv_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kv_test::GetFile;
using kv_test::PutFile;
using kv_test::Thrown;

// The directory iterator gives no fixed order. The callers compare with a single expected name, so
// the result needs no sorting here; a test expecting several names would have to sort first.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// ---- Reading ----------------------------------------------------------------------------------------

TEST(KvIniFile, ReadValueCases) {
    struct Case {
        const char* name;
        std::string content;
        const char* section;
        const char* key;
        const char* delimiter;
        std::string expected;
    };
    const std::string web = "[Web]\r\nPort = 80\r\n";
    // A key matches by its beginning, so "Po" finds "Port = 80", and the blank after '=' stays in
    // " 80". With a delimiter, the value may span lines: the line end of its first line is dropped
    // but those of middle lines stay, so 'a, b, c' on three lines gives "ab\r\nc". A comment is
    // cut without touching the blanks around it, which leaves two blanks in "one  twothree". A
    // value with nothing after '=' or with no closing delimiter falls back to the default.
    const Case cases[] = {
        {"blank after '=' stays", web, "Web", "Port", "", " 80"},
        {"key is a prefix", web, "Web", "Po", "", " 80"},
        {"section is case-sensitive", web, "web", "Port", "", "default"},
        {"key is case-sensitive", web, "Web", "port", "", "default"},
        {"comment line never matches", "[Web]\r\n  ;Port=81\r\nPort=82\r\n", "Web", "Port", "", "82"},
        {"hash comment", "[Web]\r\n#Port=81\r\n", "Web", "Port", "", "default"},
        {"nothing after '='", "[Web]\r\nName=\r\n", "Web", "Name", "", "default"},
        {"no '='", "[Web]\r\nName\r\nName=late\r\n", "Web", "Name", "", "default"},
        {"key only in the next section", "[Web]\r\nA=1\r\n[Other]\r\nPort=9\r\n", "Web", "Port", "", "default"},
        {"missing section", web, "None", "Port", "", "default"},
        {"header anywhere in the line", "x [Web] y\r\nPort=1\r\n", "Web", "Port", "", "1"},
        {"blank lines skipped", "[Web]\r\n\r\n   \r\nPort=2", "Web", "Port", "", "2"},
        {"first '=' splits", "[Web]\r\nUrl=a=b\r\n", "Web", "Url", "", "a=b"},
        {"line trimmed", "  [Web]  \r\n\tPort=3 \t\r\n", "Web", "Port", "", "3"},
        {"comment cut, no line break added", "[S]\r\nText='one /* note */ two\r\nthree'\r\n", "S", "Text", "'",
         "one  twothree"},
        {"delimiter last on its line", "[S]\r\nText='\r\n'abc'\r\n", "S", "Text", "'", "abc"},
        {"one-line delimited", "[S]\r\nText=\"quoted\" rest\r\n", "S", "Text", "\"", "quoted"},
        {"delimited value never closed", "[S]\r\nText='open\r\nmore\r\n", "S", "Text", "'", "default"},
        {"middle line keeps its line end", "[S]\r\nText='a\r\nb\r\nc'\r\n", "S", "Text", "'", "ab\r\nc"},
        {"comment over lines", "[S]\r\nText='a /* x\r\ny */b'\r\n", "S", "Text", "'", "a b"},
        {"comment closed before it opens", "[S]\r\nText='a */ b /* c'\r\n", "S", "Text", "'", "a */ b /* c"},
        {"comment line inside the value skipped", "[S]\r\nText='a\r\n;note\r\nb'\r\n", "S", "Text", "'", "ab"},
        {"no delimiter at all", "[S]\r\nText=plain\r\n", "S", "Text", "'", "default"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string path = folder / "a.ini";
        PutFile(path, c.content);
        const kvIniFile ini(path);
        EXPECT_EQ(ini.ReadValue(c.section, c.key, "default", c.delimiter), c.expected) << c.name;
    }
}

TEST(KvIniFile, ReadersCheckTheirArguments) {
    TempFolder folder;
    const std::string path = folder / "missing.ini";
    // Constructing the object on a path with no file does not throw; the complaint comes from the
    // read calls.
    const kvIniFile ini(path);
    kvStringVector names;
    kvIniEntryVector list;
    EXPECT_EQ(Thrown([&] { (void)ini.ReadValue("S", "K", "d"); }), "Cannot find INI file: (" + path + ")");
    EXPECT_EQ(Thrown([&] { ini.ReadSection("S", nullptr, &list); }), "Cannot find INI file: (" + path + ")");
    EXPECT_EQ(Thrown([&] { ini.GetSectionNames(names); }), "Cannot find INI file: (" + path + ")");
    // The file is still missing here, yet the message is about the empty name: ReadValue checks
    // its names before it looks for the file.
    EXPECT_EQ(Thrown([&] { (void)ini.ReadValue("", "K", "d"); }), "Section name cannot be empty.");
    EXPECT_EQ(Thrown([&] { (void)ini.ReadValue("S", "", "d"); }), "Key name cannot be empty.");
    EXPECT_EQ(Thrown([&] { (void)kvIniFile("").ReadValue("S", "K", "d"); }), "Filename cannot be empty.");
    EXPECT_EQ(Thrown([&] { kvIniFile("").WriteValue("S", "K", "v"); }), "Filename cannot be empty.");
    EXPECT_EQ(Thrown([&] { ini.WriteValue("", "K", "v"); }), "Section name cannot be empty.");
    // A write refused for its empty section name must not have created the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(KvIniFile, ReadSectionIntoListOrMap) {
    TempFolder folder;
    const std::string path = folder / "s.ini";
    PutFile(path,
            "[A]\r\nb = 2\r\na=1\r\n;c=3\r\nnovalue\r\nempty=\r\nb=again\r\nq='x /* y */\r\nz'\r\n[B]\r\nd=4\r\n");
    const kvIniFile ini(path);
    // The old entry shows that the list is replaced, not appended to.
    kvIniEntryVector list{{"old", "old"}};
    ini.ReadSection("A", nullptr, &list);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& entry : list) got.emplace_back(entry.m_Key, entry.m_Value);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"b ", " 2"}, {"a", "1"}, {"b", "again"}, {"q", "'x /* y */"}}));

    kvIniMap map{{"old", "old"}};
    // When both targets are given, the map is filled and the list is not even cleared.
    kvIniEntryVector untouched{{"keep", "keep"}};
    ini.ReadSection("A", &map, &untouched, "'");
    // The first value without a delimiter reads on through the following lines to the first delimited one.
    EXPECT_EQ(map, (kvIniMap{{"b ", "x \r\nz"}}));
    EXPECT_EQ(untouched.size(), 1U);

    ini.ReadSection("A", &map, nullptr);
    EXPECT_EQ(map, (kvIniMap{{"a", "1"}, {"b", "again"}, {"b ", " 2"}, {"q", "'x /* y */"}}));
    // A section that does not exist is no error, but it still empties the map of the entries from
    // the call before.
    ini.ReadSection("None", &map, nullptr);
    EXPECT_TRUE(map.empty());
}

TEST(KvIniFile, ReadSectionKeepsTheFirstValueOfAKeyInTheMap) {
    TempFolder folder;
    const std::string path = folder / "dup.ini";
    PutFile(path, "[A]\r\nk=first\r\nk=second\r\nZ=up\r\n");
    kvIniMap map;
    kvIniFile(path).ReadSection("A", &map, nullptr);
    // Map and list treat a repeated key differently: the map keeps "first" and drops "second",
    // while a list holds an entry for each line.
    EXPECT_EQ(map, (kvIniMap{{"Z", "up"}, {"k", "first"}}));
}

TEST(KvIniFile, GetSectionNames) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> expected;
    };
    // Here a header must open its line once blanks are trimmed, so "x=[F]" gives no name, although
    // ReadValue accepts a header in the middle of a line. Text after ']' is ignored. Names are
    // neither sorted nor made unique: Z, A, Z comes back as three entries.
    const Case cases[] = {
        {"empty and unclosed left out", "[A]\r\n[]\r\n[B\r\n", {"A"}},
        {"file order, duplicates kept", "[Z]\r\nk=v\r\n [A] \r\n[Z]\r\n", {"Z", "A", "Z"}},
        {"comments and text after ']'", ";[C]\r\n#[D]\r\n[E] tail\r\nx=[F]\r\n", {"E"}},
        {"single bracket", "[\r\n", {}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string path = folder / "n.ini";
        PutFile(path, c.content);
        // The old name must be gone afterwards, even for the empty file, where the expected list
        // is empty.
        kvStringVector names{"old"};
        kvIniFile(path).GetSectionNames(names);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.expected) << c.name;
    }
}

// ---- Writing ----------------------------------------------------------------------------------------

TEST(KvIniFile, WriteValueCases) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nothing: no file
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // Section and key match without regard to case or outer blanks, so " a " finds [A]. The header
    // line stays as it was, but a replaced key line is written anew in the caller's spelling and
    // loses its indent and trailing comment: "  Key = old ; c" becomes "KEY=new". A new key goes
    // right after the section's last key, or after the header if there is none, so blank lines and
    // comments leading to the next section stay with that section. Added lines end in CRLF, while
    // a replaced line keeps the ending it had.
    const Case cases[] = {
        {"new file", std::nullopt, "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"empty value", std::nullopt, "S", "k", "", "[S]\r\nk=\r\n"},
        {"new section at the end", "; top\r\n[A]\r\na=1\r\n", "B", "b", "2", "; top\r\n[A]\r\na=1\r\n[B]\r\nb=2\r\n"},
        {"new section after a last line without line end", "[A]\r\na=1", "B", "b", "2", "[A]\r\na=1\r\n[B]\r\nb=2\r\n"},
        {"new key after the section's last key", "[A]\r\na=1\r\n\r\n; about B\r\n[B]\r\nb=2\r\n", "a", "n", "3",
         "[A]\r\na=1\r\nn=3\r\n\r\n; about B\r\n[B]\r\nb=2\r\n"},
        {"new key in an empty section", "[A]\r\n[B]\r\n", "A", "n", "3", "[A]\r\nn=3\r\n[B]\r\n"},
        {"new key, header without line end", "[A]", "A", "n", "3", "[A]\r\nn=3\r\n"},
        {"replaced key, names without case", "[A]\r\n  Key = old ; c\r\nz=9\r\n", " a ", "KEY", "new",
         "[A]\r\nKEY=new\r\nz=9\r\n"},
        {"replaced key keeps its LF line end", "[A]\nk=1\nz=2", "A", "k", "5", "[A]\nk=5\nz=2"},
        {"first section and key of duplicates", "[A]\r\nk=1\r\nk=2\r\n[A]\r\nk=3\r\n", "A", "k", "x",
         "[A]\r\nk=x\r\nk=2\r\n[A]\r\nk=3\r\n"},
        {"comment never matched", "[A]\r\n;k=1\r\n", "A", "k", "2", "[A]\r\nk=2\r\n;k=1\r\n"},
        {"other lines byte for byte", "junk\r\n\t[A]  ; c\r\n x = y \n\r\n[B]\r\n", "A", "new", "v",
         "junk\r\n\t[A]  ; c\r\n x = y \nnew=v\r\n\r\n[B]\r\n"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string path = folder / "w.ini";
        if (c.before) PutFile(path, *c.before);
        // The result must be nonzero for each case, the empty value included.
        EXPECT_NE(kvIniFile(path).WriteValue(c.section, c.key, c.value), 0) << c.name;
        EXPECT_EQ(GetFile(path), c.after) << c.name;
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"w.ini"}) << "no temporary left: " << c.name;
    }
}

TEST(KvIniFile, WrittenValuesReadBack) {
    TempFolder folder;
    const std::string path = folder / "rb.ini";
    const kvIniFile ini(path);
    (void)ini.WriteValue("Main", "Port", "9100");
    (void)ini.WriteValue("Main", "Host", "example");
    (void)ini.WriteValue("Main", "Port", "9200");
    // The second write of Port has to replace the first line in place, and the Host line written
    // between them has to survive it.
    EXPECT_EQ(ini.ReadValue("Main", "Port", "none"), "9200");
    EXPECT_EQ(ini.ReadValue("Main", "Host", "none"), "example");
}

TEST(KvIniFile, WriteSectionCases) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        kvIniEntryVector entries;
        std::string after;
    };
    // The entries replace the section from below its header to its last key line, so ";c" between
    // old and old2 goes too. The blank line and ";next" after old2 stay, as they lead to [B]. The
    // header keeps its spelling: "S" finds [s] and leaves it in lower case. An empty list leaves a
    // bare header, and an entry with an empty key is skipped, while one with an empty value is
    // written as "k=".
    const Case cases[] = {
        {"new file", std::nullopt, {{"a", "1"}, {"b", "2"}}, "[S]\r\na=1\r\nb=2\r\n"},
        {"empty list, new section", std::nullopt, {}, "[S]\r\n"},
        {"empty keys left out", "x=1\r\n", {{"", "lost"}, {"k", ""}}, "x=1\r\n[S]\r\nk=\r\n"},
        {"replaced section",
         "[A]\r\na=1\r\n[s]\r\nold=1\r\n;c\r\nold2=2\r\n\r\n;next\r\n[B]\r\nb=2\r\n",
         {{"n", "9"}},
         "[A]\r\na=1\r\n[s]\r\nn=9\r\n\r\n;next\r\n[B]\r\nb=2\r\n"},
        {"replaced by an empty list", "[S]\r\nold=1\r\n[B]\r\n", {}, "[S]\r\n[B]\r\n"},
        {"last section without line end", "[S]\r\nold=1", {{"n", "2"}}, "[S]\r\nn=2\r\n"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string path = folder / "w.ini";
        if (c.before) PutFile(path, *c.before);
        kvIniFile(path).WriteSection("S", c.entries);
        EXPECT_EQ(GetFile(path), c.after) << c.name;
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"w.ini"}) << "no temporary left: " << c.name;
    }
}

TEST(KvIniFile, TheFileIsReplacedByANewOneAndKeepsItsPermissions) {
    TempFolder folder;
    const std::string path = folder / "r.ini";
    PutFile(path, "[S]\r\nk=1\r\n");
    // The mode is set explicitly so that the result does not depend on the umask under which the
    // test file was created.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // A reader holding the old file keeps reading the old text: the name now points at a new file.
    std::ifstream held(path, std::ios::binary);
    (void)kvIniFile(path).WriteValue("S", "k", "2");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The open stream keeps the old inode in use, so the system cannot hand its number to the new
    // file and make the two look equal.
    EXPECT_NE(before.st_ino, after.st_ino);
    // The mask removes the file type bits from st_mode and leaves the permission bits to compare.
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    std::ostringstream old;
    // The stream was opened before the write but is read only now, so it must still deliver k=1
    // while the path already gives k=2.
    old << held.rdbuf();
    EXPECT_EQ(old.str(), "[S]\r\nk=1\r\n");
    EXPECT_EQ(GetFile(path), "[S]\r\nk=2\r\n");
}

TEST(KvIniFile, StructureChangingTextsAreRefusedAndTheFileStaysAsItWas) {
    TempFolder folder;
    const std::string path = folder / "x.ini";
    const std::string content = "[S]\r\nk=1\r\n";
    PutFile(path, content);
    const kvIniFile ini(path);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        std::string message;
    };
    // Each text would be read back as something else. The line break in the value would start a
    // section [T], the key "a=b" would split at its first '=' into key a and value "b=v", the key
    // "[T]" would look like a header, and "S]x" would end its header early. The message names the
    // value even when the key or section is at fault.
    const Case cases[] = {
        {"S", "k", "1\r\n[T]\r\nx=y", "Failed to write: 1\r\n[T]\r\nx=y, into INI file: " + path},
        {"S", "a=b", "v", "Failed to write: v, into INI file: " + path},
        {"S", "[T]", "v", "Failed to write: v, into INI file: " + path},
        {"S]x", "k", "v", "Failed to write: v, into INI file: " + path},
        {"S\nT", "k", "v", "Failed to write: v, into INI file: " + path},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Thrown([&] { ini.WriteValue(c.section, c.key, c.value); }), c.message) << c.key;
    }
    // WriteSection names the section in its message, not the entry that was refused.
    EXPECT_EQ(Thrown([&] {
                  ini.WriteSection("S", {{"k", "a\nb"}});
              }),
              "Failed to write section: S, into INI file: " + path);
    // Checked once after all the refusals: they share one file, so a change made by an earlier
    // case would still show here.
    EXPECT_EQ(GetFile(path), content);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"x.ini"});
}

// The atomic replacement goes no further than a write in place would: a file that the caller may not
// open for writing is refused as the platform's writer refuses it, and stays as it was. Root may write
// a file of mode 0444, so the refusal is tested in a child that runs as the unprivileged user "nobody".
TEST(KvIniFile, AFileTheCallerMayNotWriteIsNotReplaced) {
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);  // the replacement's own file may be made beside it
    const std::string path = folder / "locked.ini";
    const std::string content = "[S]\r\nk=1\r\n";
    PutFile(path, content);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::string expected = "Failed to write: 2, into INI file: " + path;
    auto attempt = [&] { return Thrown([&] { (void)kvIniFile(path).WriteValue("S", "k", "2"); }); };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), expected);
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(attempt() == expected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "the child could not become the user nobody";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged writer was not refused with: " << expected;
    }
    EXPECT_EQ(GetFile(path), content);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"locked.ini"});
    // A file the caller may write is still replaced.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(attempt(), std::nullopt);
    EXPECT_EQ(GetFile(path), "[S]\r\nk=2\r\n");
}

TEST(KvIniFile, AWriteIntoAMissingFolderFails) {
    TempFolder folder;
    const std::string path = folder / "none/w.ini";
    EXPECT_EQ(Thrown([&] { kvIniFile(path).WriteValue("S", "k", "v"); }), "Failed to write: v, into INI file: " + path);
    // The path is an existing folder, so the INI file cannot take its place. The empty list does
    // not excuse the write, which still has to produce a header.
    EXPECT_EQ(Thrown([&] { kvIniFile(folder.Path()).WriteSection("S", {}); }),
              "Failed to write section: S, into INI file: " + folder.Path());
}

}  // namespace

namespace {

// A delimited value left open runs into the end of the file: the section ends there, and the reader
// neither starts over at the top of the file nor goes round for ever.
TEST(KvIniFile, ReadSectionEndsWhereAnOpenDelimitedValueReachesTheEnd) {
    struct Case {
        const char* name;
        std::string content;
    };
    // The key a=1 stands above [S] to expose a reader that wraps round to the top, since it would
    // then turn up in the list. The second case has the header inside a line, where only the
    // section lookup finds it.
    const Case cases[] = {
        {"keys above the section", "a=1\r\n[S]\r\nk='open"},
        {"header inside a line", "x [S]\r\nk='open"},
        {"line end at the end", "a=1\r\n[S]\r\nk='open\r\n"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string path = folder / "open.ini";
        PutFile(path, c.content);
        kvIniEntryVector list;
        kvIniFile(path).ReadSection("S", nullptr, &list, "'");
        // The unfinished value is dropped without an exception, and no entry for k is made from
        // the text read so far.
        EXPECT_TRUE(list.empty()) << c.name;
    }
}

}  // namespace
