/*
 * Checks the path functions of kvFileSystem that judge a path by its text, so no test here creates
 * a file or folder. Each test holds a table of inputs and exact results and runs the same calls
 * over every row, so a new rule needs only a new row. The path tables print the failing path,
 * which is how a broken row is found.
 */
#include "kvlib/kv_file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A static object of the program that uses the path constants while it is built.
const std::string g_BuiltFromConstants = kvFsParentPrefix + kvFsDot + kvFsWildcards;

// C++ leaves the order of dynamic initialisation across source files open. If the constants were
// built after g_BuiltFromConstants, that string would have been joined from objects not yet
// constructed.
TEST(KvFilePath, ConstantsAreBuiltBeforeTheProgramsStaticObjects) {
    EXPECT_EQ(g_BuiltFromConstants, "../.*?");
    struct Case {
        const kvString& constant;
        std::string value;
    };
    // The NUL row needs the counted constructor: std::string("\0") would stop at the first NUL and
    // give length 0 instead of 1.
    const Case cases[] = {
        {kvFsBackslash, "/"},
        {kvFsSlash, "/"},
        {kvFsSeparators, "\\/"},
        {kvFsAsterisk, "*"},
        {kvFsQuestionMark, "?"},
        {kvFsWildcards, "*?"},
        {kvFsDot, "."},
        {kvFsDotDot, ".."},
        {kvFsParentPrefix, "../"},
        {kvFsCurrentPrefix, "./"},
        {kvFsColon, ":"},
        {kvFsNulText, std::string(1, '\0')},
        {kvFsKeyValueSeparator, "="},
        {kvFsSectionOpen, "["},
        {kvFsSectionClose, "]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.constant, c.value);
}

TEST(KvFilePath, SplitPathCutsAtEverySeparator) {
    struct Case {
        std::string path;
        bool keep;
        std::vector<std::string> parts;
    };
    // A leading or doubled separator yields an empty part, but a trailing one adds none. With keep
    // set, each part holds on to the separator that ended it, so "/a//b" becomes "/", "a/", "/"
    // and "b".
    const Case cases[] = {
        {"", false, {}},
        {"a", false, {"a"}},
        {"a/b/c.txt", false, {"a", "b", "c.txt"}},
        {"a//b", false, {"a", "", "b"}},
        {"/usr/lib", false, {"", "usr", "lib"}},
        {"a/b/", false, {"a", "b"}},
        {"a/b/", true, {"a/", "b/"}},
        {"/a//b", true, {"/", "a/", "/", "b"}},
        {"a\\b", false, {"a\\b"}},  // only the separator cuts
    };
    for (const Case& c : cases) {
        // The old element must be gone afterwards, which proves that SplitPath replaces the
        // vector's content rather than appending.
        kvStringVector parts{kvString("stale")};
        EXPECT_EQ(kvFileSystem::SplitPath(c.path, parts, c.keep), c.parts.size()) << c.path;
        EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), c.parts) << c.path;
    }
}

TEST(KvFilePath, DriveExtensionAndFileName) {
    struct Case {
        std::string path;
        std::string drive;
        std::string driveWithColon;
        std::string extension;
        std::string lowerExtension;
        std::string name;
        std::string nameWithoutExtension;
    };
    // A drive needs text after the colon, so "C:" has none. The extension is whatever follows the
    // last dot of the whole path, even across a separator, hence "b/readme". File names are cut at
    // either slash.
    const Case cases[] = {
        {"", "", "", "", "", "", ""},
        {"C:", "", "", "", "", "C:", "C:"},
        {"C:x", "C", "C:/", "", "", "C:x", "C:x"},
        {"C:/Data/File.TXT", "C", "C:/", "TXT", "txt", "File.TXT", "File"},
        {"/srv/a.b/readme", "", "", "b/readme", "b/readme", "readme", "readme"},
        {"/srv/archive.tar.gz", "", "", "gz", "gz", "archive.tar.gz", "archive.tar"},
        {"dir\\name.ini", "", "", "ini", "ini", "name.ini", "name"},
        {"plain", "", "", "", "", "plain", "plain"},
        {"/srv/", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvFileSystem::GetDrive(c.path, false), c.drive) << c.path;
        EXPECT_EQ(kvFileSystem::GetDrive(c.path, true), c.driveWithColon) << c.path;
        EXPECT_EQ(kvFileSystem::GetExtension(c.path, false), c.extension) << c.path;
        EXPECT_EQ(kvFileSystem::GetExtension(c.path, true), c.lowerExtension) << c.path;
        EXPECT_EQ(kvFileSystem::GetFileName(c.path, true), c.name) << c.path;
        EXPECT_EQ(kvFileSystem::GetFileName(c.path, false), c.nameWithoutExtension) << c.path;
    }
}

TEST(KvFilePath, FolderByTextAlone) {
    struct Case {
        std::string path;
        bool dropDrive;
        int trailing;
        std::string folder;
    };
    // A path without a separator gives an empty folder even when a trailing one is asked for, so
    // "name.txt" never turns into "/".
    const Case cases[] = {
        {"", false, 1, ""},
        {"name.txt", false, 1, ""},
        {"C:/Windows", false, 0, "C:/Windows"},  // below a drive root, no dot anywhere: a folder
        {"C:/boot.ini", false, 0, "C:"},
        {"C:/boot.ini", true, 0, "C:"},  // two characters: nothing to drop
        {"C:/data/x.txt", true, 0, "/data"},
        {"/srv/data/x.txt", false, 0, "/srv/data"},
        {"/srv/data/x.txt", false, 1, "/srv/data/"},
        {"/srv/data/x.txt", false, 2, "/srv/data/"},
        {"/srv/data//x", false, 1, "/srv/data/"},  // already ends with the separator
        {"/x", false, 0, ""},
        {"dir\\x.txt", false, 0, "dir"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvFileSystem::GetFolder(c.path, false, c.dropDrive, c.trailing), c.folder) << c.path;
    }
}

TEST(KvFilePath, WildcardsAndTheEmptyPath) {
    struct Case {
        std::string path;
        bool wildcards;
    };
    const Case cases[] = {{"", false}, {"a.txt", false}, {"*.txt", true}, {"/srv/file?.log", true}, {"a*", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(kvFileSystem::HasWildcards(c.path), c.wildcards) << c.path;
        EXPECT_EQ(kvFileSystem::GetEmptyPath(c.path), "") << c.path;
    }
}

}  // namespace
