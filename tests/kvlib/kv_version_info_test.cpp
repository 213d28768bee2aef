/*
 * Checks that version texts are read out of PE images laid out byte by byte by a fixture. A test
 * builds an image, may change or cut its bytes, writes it to a temporary folder and hands the path
 * to kvVersionInfo::Read or kvPeImage. The lookup runs from the headers through the section table
 * and the type, name and language levels of the resource directory to the version tree, where the
 * first translation names the table to read. A break on that path leaves the map empty, and
 * whether the file counts as an image depends on its headers and section table alone.
 */
#include "kvlib/kv_pe_image.h"
#include "kvlib/kv_version_info.h"
#include "tests/kvlib/pe_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using pe_fixture::Bytes;
using pe_fixture::Strings;

// A fresh folder below the temporary folder, removed with everything in it.
class TempFolder {
public:
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. On failure the
    // path stays empty, which the tests check before they use the folder.
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-version-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        if (made != nullptr) m_Path = made;
    }
    ~TempFolder() {
        // The overload with an error code reports a file system failure instead of throwing; an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = m_Path + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return out ? path : std::string();
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// The last entry is no known key and has to be missing from the result; kAllTwelveMap is the same
// list without it.
const Strings kAllTwelve = {
    {u"Comments", u"No comment"},
    {u"CompanyName", u"Example Maker"},
    {u"FileDescription", u"Gift card server"},
    {u"InternalName", u"server"},
    {u"LegalCopyright", u"(c) 2024"},
    {u"LegalTrademarks", u"none"},
    {u"OriginalFilename", u"server.exe"},
    {u"PrivateBuild", u"private"},
    {u"ProductName", u"Server"},
    {u"ProductVersion", u"1.2.3.4"},
    {u"FileVersion", u"1.2.3.5"},
    {u"SpecialBuild", u"special"},
    {u"Unlisted", u"not one of the twelve"},
};

const kvVersionMap kAllTwelveMap = {
    {"Comments", "No comment"},           {"CompanyName", "Example Maker"},
    {"FileDescription", "Gift card server"}, {"InternalName", "server"},
    {"LegalCopyright", "(c) 2024"},       {"LegalTrademarks", "none"},
    {"OriginalFilename", "server.exe"},   {"PrivateBuild", "private"},
    {"ProductName", "Server"},            {"ProductVersion", "1.2.3.4"},
    {"FileVersion", "1.2.3.5"},           {"SpecialBuild", "special"},
};

kvVersionMap ReadBytes(const TempFolder& folder, const Bytes& bytes, const char* name = "image.exe") {
    const std::string path = folder.Write(name, bytes);
    EXPECT_FALSE(path.empty());
    kvVersionMap entries{{"stale", "entry"}};  // Read empties the map first
    kvVersionInfo::Read(kvString(path), entries);
    return entries;
}

TEST(KvVersionInfo, ReadsTheTwelveKeysOfTheFirstTranslationFromPe32AndPe32PlusImages) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // The two kinds differ in the optional header: the PE32+ one has some 8-byte fields, so its
    // data directories start 16 bytes later, at 112 instead of 96.
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        pe_fixture::ImageOptions options;
        options.pe32Plus = plus;
        EXPECT_EQ(ReadBytes(folder, pe_fixture::Image(pe_fixture::UsualVersion(kAllTwelve), options)), kAllTwelveMap);
    }
}

struct TreeCase {
    const char* name;
    Bytes version;
    kvVersionMap expected;
};

TEST(KvVersionInfo, TakesTheEntriesOfTheFirstTranslationAsTheTreeGivesThem) {
    using namespace pe_fixture;
    Node noTerminator = Text(u"Comments", u"abc");
    noTerminator.value.resize(6);  // three units, no zero
    noTerminator.valueLength = 3;
    Node emptyValue{u"ProductName", 1, 0, {}, {}};
    Node bytesCounted = Text(u"InternalName", u"x");  // a length in bytes, twice the units
    bytesCounted.valueLength = 4;
    // Two bytes hold a language but no code page, so no table name can be formed from them.
    Node binaryTranslationShort{u"Translation", 0, 2, {0x09, 0x04}, {}};

    // The table's name is the translation's language and code page as four hex digits each: 0x0407
    // and 0x04B0 pick "040704b0", even though that table comes second. Keys come back in the
    // library's own spelling, "CompanyName" for "companyNAME". The u16string with a zero inside is
    // given its 12 units, since without a count it would end at the zero. The literal before "b"
    // is split because b is a hex digit and would be read as part of the escape \xBD.
    const TreeCase cases[] = {
        {"without SpecialBuild the key is absent",
         UsualVersion({{u"CompanyName", u"Maker"}, {u"FileVersion", u"2.0"}}),
         {{"CompanyName", "Maker"}, {"FileVersion", "2.0"}}},
        {"only the first translation's table is read",
         Encode(Root({StringFileInfo({Table(u"040904b0", {{u"CompanyName", u"English"}}),
                                      Table(u"040704b0", {{u"CompanyName", u"German"}, {u"Comments", u"only German"}})}),
                      VarFileInfo({{0x0407, 0x04B0}, {0x0409, 0x04B0}})})),
         {{"CompanyName", "German"}, {"Comments", "only German"}}},
        {"table names and keys match without regard to case",
         Encode(Root({StringFileInfo({Table(u"040904B0", {{u"companyNAME", u"Maker"}})}),
                      VarFileInfo({{0x0409, 0x04B0}})})),
         {{"CompanyName", "Maker"}}},
        {"a key given twice keeps its first value",
         UsualVersion({{u"Comments", u"first"}, {u"Comments", u"second"}}),
         {{"Comments", "first"}}},
        {"UTF-16 text becomes UTF-8, a pair is one character, a lone surrogate U+FFFD",
         UsualVersion({{u"Comments", u"caf\u00e9 \u20ac"},
                       {u"CompanyName", u"\U0001F600!"},
                       {u"ProductName", std::u16string(u"a") + char16_t(0xD800) + u"b"}}),
         {{"Comments", "caf\xC3\xA9 \xE2\x82\xAC"},
          {"CompanyName", "\xF0\x9F\x98\x80!"},
          {"ProductName", "a\xEF\xBF\xBD" "b"}}},
        {"a text ends at its first zero",
         UsualVersion({{u"Comments", std::u16string(u"before\0after", 12)}}),
         {{"Comments", "before"}}},
        {"a text without its zero, an empty text and a length counted in bytes",
         Encode(Root({StringFileInfo({Node{u"040904b0", 1, 0, {}, {noTerminator, emptyValue, bytesCounted}}}),
                      VarFileInfo({{0x0409, 0x04B0}})})),
         {{"Comments", "abc"}, {"ProductName", ""}, {"InternalName", "x"}}},
        {"VarFileInfo first, StringFileInfo after it",
         Encode(Root({VarFileInfo({{0x0409, 0x04B0}}), StringFileInfo({Table(u"040904b0", {{u"Comments", u"c"}})})})),
         {{"Comments", "c"}}},
        {"no translation: empty", Encode(Root({StringFileInfo({Table(u"040904b0", {{u"Comments", u"c"}})})})), {}},
        {"a translation shorter than 4 bytes: empty",
         Encode(Root({StringFileInfo({Table(u"040904b0", {{u"Comments", u"c"}})}),
                      Node{u"VarFileInfo", 1, 0, {}, {binaryTranslationShort}}})),
         {}},
        {"no table for the translation: empty",
         Encode(Root({StringFileInfo({Table(u"040704b0", {{u"Comments", u"c"}})}), VarFileInfo({{0x0409, 0x04B0}})})),
         {}},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadBytes(folder, pe_fixture::Image(c.version)), c.expected);
    }
}

// The two flags are separate because damage behind the section table leaves the file an image with
// no readable version, while damage in the headers can make it no image at all.
struct FileCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool isImage;
    bool keepsEntries;  // false: the map is empty
};

TEST(KvVersionInfo, DamagedImagesGiveNoEntriesOrTheEntriesStillIntact) {
    using namespace pe_fixture;
    const std::size_t resource = kSectionRaw;
    const std::size_t version = kSectionRaw + kVersionData;
    const std::size_t section = SectionTable(false);
    // A directory has a 16-byte header and 8-byte entries, so +16 is the first entry's id and +20
    // its offset. The top bit of an id marks a name, which is why 0x80000010 no longer matches the
    // version type 16; the top bit of an offset marks a subdirectory, so setting or clearing it
    // sends the search to the wrong kind of record. The resource directory has index 2, so a count
    // of two directories leaves it out. An oversized data size is cut to the section, and the
    // tree's own lengths then bound the reading.
    const FileCase cases[] = {
        {"intact", [](Bytes&) {}, true, true},
        {"no MZ", [](Bytes& b) { b[1] = 'X'; }, false, false},
        {"new header offset past the end", [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFFF); }, false, false},
        {"new header offset at the last two bytes",
         [](Bytes& b) { Put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2)); }, false, false},
        {"no PE signature", [](Bytes& b) { b[kNewHeader + 2] = 'X'; }, false, false},
        {"unknown optional header kind", [](Bytes& b) { Put16(b, kOptionalHeader, 0x10C); }, false, false},
        {"optional header too short for its directory count", [](Bytes& b) { Put16(b, kFileHeader + 16, 90); }, false,
         false},
        {"optional header longer than the file", [](Bytes& b) { Put16(b, kFileHeader + 16, 0xFFFF); }, false, false},
        {"section table past the end", [](Bytes& b) { Put16(b, kFileHeader + 2, 0xFFFF); }, false, false},
        {"no sections", [](Bytes& b) { Put16(b, kFileHeader + 2, 0); }, true, false},
        {"two directories only, so no resource directory",
         [](Bytes& b) { Put32(b, kOptionalHeader + 92, 2); }, true, false},
        {"resource directory outside every section",
         [](Bytes& b) { Put32(b, ResourceDirectoryField(false), 0x9000); }, true, false},
        {"section data offset past the end", [section](Bytes& b) { Put32(b, section + 20, 0xFFFFFFF0); }, true, false},
        {"no version type", [resource](Bytes& b) { Put32(b, resource + kRootDirectory + 16, 3); }, true, false},
        {"version type given by name",
         [resource](Bytes& b) { Put32(b, resource + kRootDirectory + 16, 0x80000010u); }, true, false},
        {"version name 2, not 1", [resource](Bytes& b) { Put32(b, resource + kTypeDirectory + 16, 2); }, true, false},
        {"type entry leads to a data entry, not a directory",
         [resource](Bytes& b) { Put32(b, resource + kRootDirectory + 20, kTypeDirectory); }, true, false},
        {"language entry leads to a directory",
         [resource](Bytes& b) { Put32(b, resource + kNameDirectory + 20, 0x80000000u | kDataEntry); }, true, false},
        {"65535 named and 65535 numbered entries that are not there",
         [resource](Bytes& b) {
             // Numbered entries follow the named ones, so the count of 65535 names moves them
             // 65535 * 8 = 524280 bytes on, far from the real entry.
             Put16(b, resource + kRootDirectory + 12, 0xFFFF);
             Put16(b, resource + kRootDirectory + 14, 0xFFFF);
         },
         true, false},
        {"subdirectory offset far outside",
         [resource](Bytes& b) { Put32(b, resource + kRootDirectory + 20, 0xFFFFFFFF); }, true, false},
        {"data address far outside", [resource](Bytes& b) { Put32(b, resource + kDataEntry, 0xFFFFFFFF); }, true,
         false},
        {"data size 0", [resource](Bytes& b) { Put32(b, resource + kDataEntry + 4, 0); }, true, false},
        {"data size far larger than the section is cut to it",
         [resource](Bytes& b) { Put32(b, resource + kDataEntry + 4, 0xFFFFFFFF); }, true, true},
        {"root length 0", [version](Bytes& b) { Put16(b, version, 0); }, true, false},
        {"root length past the resource", [version](Bytes& b) { Put16(b, version, 0xFFFF); }, true, false},
        {"root key without its zero",
         [version](Bytes& b) {
             // Starts behind the 6-byte node header and fills up to the end of the file, so no
             // zero is left to end the key.
             for (std::size_t at = version + 6; at < b.size(); at += 2) Put16(b, at, 'A');
         },
         true, false},
        {"first child longer than its parent",
         [version](Bytes& b) {
             // The first child (StringFileInfo) follows the 6-byte header, the 16-unit key with its zero
             // and 2 bytes of padding, then the 52-byte fixed information.
             Put16(b, version + 92, static_cast<std::uint32_t>(Get16(b, version)));
         },
         true, false},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const Bytes intact = Image(UsualVersion(kAllTwelve));
    // 92 is the 6-byte header, 32 bytes of key, 2 of padding and 52 of fixed information; the
    // child's key follows its own 6-byte header. The check stops the test if the fixture's layout
    // moves, as the last case would then damage other bytes.
    ASSERT_EQ(Get16(intact, version + 92 + 6), 'S');  // where the first child's key begins
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = intact;
        c.damage(bytes);
        const std::string path = folder.Write("damaged.dll", bytes);
        EXPECT_EQ(kvPeImage::IsImage(path.c_str()), c.isImage);
        kvVersionMap entries;
        kvVersionInfo::Read(kvString(path), entries);
        EXPECT_EQ(entries, c.keepsEntries ? kAllTwelveMap : kvVersionMap{});
    }
}

TEST(KvVersionInfo, EveryTruncationOfTheImageGivesNoEntries) {
    using namespace pe_fixture;
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const Bytes version = UsualVersion(kAllTwelve);
    const Bytes intact = Image(version);
    // 40 bytes is one section header. From this length on the file counts as an image, although
    // its resources are still cut off.
    const std::size_t headersEnd = SectionTable(false) + 40;
    const std::size_t versionEnd = kSectionRaw + kVersionData + version.size();
    // Every length through the headers and the resource directory, then every seventh and the last
    // few, so that each structure is cut at each of its fields.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length < versionEnd; ++length) {
        // Sampling keeps the number of files written small; the last part takes in the eight
        // lengths just below the full one.
        if (length < kSectionRaw + kVersionData + 16 || length % 7 == 0 || length + 8 >= versionEnd) {
            lengths.push_back(length);
        }
    }
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes cut(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string path = folder.Write("cut.exe", cut);
        EXPECT_EQ(kvPeImage::IsImage(path.c_str()), length >= headersEnd);
        kvVersionMap entries;
        kvVersionInfo::Read(kvString(path), entries);
        // Entries that lie whole before the cut are not returned either: the root's length reaches
        // past the end, and that refuses the whole tree.
        EXPECT_TRUE(entries.empty());
    }
    // Counterpart to the loop: the same cut at the full length gives all entries, so the empty
    // maps above come from the missing bytes.
    const Bytes whole(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(versionEnd));
    EXPECT_EQ(ReadBytes(folder, whole), kAllTwelveMap);
}

TEST(KvVersionInfo, FilesThatAreNoImageGiveAnEmptyMap) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string text = folder.Write("notes.exe", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string empty = folder.Write("empty.dll", Bytes{});
    const std::string fifo = folder.Path() + "/pipe.exe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening must not wait for a writer
    // An empty path, a missing file, a folder, plain text, an empty file and a pipe: each has to
    // clear the stale entry as well, so a caller sees nothing from an earlier read.
    const std::string cases[] = {"", folder.Path() + "/missing.exe", folder.Path(), text, empty, fifo};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        kvVersionMap entries{{"stale", "entry"}};
        kvVersionInfo::Read(kvString(path), entries);
        EXPECT_TRUE(entries.empty());
        EXPECT_FALSE(kvPeImage::IsImage(path.c_str()));
    }
    EXPECT_FALSE(kvPeImage::IsImage(nullptr));
}

TEST(KvPeImage, AnImageWithoutResourcesIsStillAnImage) {
    using namespace pe_fixture;
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    Bytes bytes = Image(UsualVersion({}));
    // Address and size 0 are how an image states that it has no resource directory.
    Put32(bytes, ResourceDirectoryField(false), 0);
    Put32(bytes, ResourceDirectoryField(false) + 4, 0);
    const std::string path = folder.Write("plain.exe", bytes);
    kvPeImage image;
    ASSERT_TRUE(image.Open(path.c_str()));
    // Filled beforehand so that the failed read has to empty it.
    std::vector<std::uint8_t> block{1, 2, 3};
    EXPECT_FALSE(image.ReadVersionResource(block));
    EXPECT_TRUE(block.empty());
}

}  // namespace
