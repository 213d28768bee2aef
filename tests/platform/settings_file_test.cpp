/*
 * Checks how an INI file becomes a Settings value and what the error text says when the file is
 * refused. A typical test writes a file into its own TempFolder, hands the path to
 * LoadSettingsFile and looks at the filled Settings or at the error. CryptoLines is the shared
 * base: CryptoSection turns it into a full section or one that lacks a key, and tests that need a
 * special value walk the same list and swap it in. A load succeeds only with all nine of those
 * keys present, so tests about other settings write the section too.
 */
#include "platform/settings_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using platform::LoadSettingsFile;
using platform::Settings;

namespace {

struct CryptoLine {
    // A bare pointer to a string literal, so a comparison needs a std::string on the other side;
    // two const char* would compare addresses and not text.
    const char* key;
    std::string value;
};

// The required [crypto] keys with good values, one line each.
std::vector<CryptoLine> CryptoLines() {
    // The order matters: ReadsTheCryptoKeys takes entries 0 to 2 as key material and 3 to 5 as
    // masks by index. The lengths are exact, 60, 60 and 70 characters in both groups; the first
    // value is 30 + 13 + 17 = 60 and has blanks and signs inside it. exchange_key_bits is not
    // listed because a file without it still loads, with 1024.
    return {
        {"key_material_1", std::string(30, 'a') + "Mixed 0-9 +/!" + std::string(17, 'z')},
        {"key_material_2", std::string(60, 'b')},
        {"key_material_3", std::string(70, 'c')},
        {"key_mask_1", "1" + std::string(59, '0')},
        {"key_mask_2", std::string(60, '0')},
        {"key_mask_3", std::string(69, '0') + "1"},
        {"even_addend", "0"},
        {"odd_addend", "255"},
        {"product_text", "Quenfold Test"},
    };
}

// A [crypto] section, without the key named in left_out.
std::string CryptoSection(const std::string& leftOut = "") {
    std::string text = "[crypto]\n";
    for (const auto& line : CryptoLines()) {
        if (line.key != leftOut) text += std::string(line.key) + " = " + line.value + "\n";
    }
    // The text ends with a newline while [crypto] is still the open section, so a caller can
    // append a line such as exchange_key_bits = 2048 and it counts as a [crypto] key. Keys of
    // another section need their own header first.
    return text;
}

}  // namespace

TEST(SettingsFile, ReadsTheDataFolder) {
    TempFolder tmp;
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before it is loaded. A named stream could still hold the text in its buffer
    // at that point.
    std::ofstream(tmp / "q.ini") << "; demonstration\n[storage]\ndata_dir = /var/lib/quenfold\n" << CryptoSection();
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadSettingsFile(tmp / "q.ini", s, error)) << error;
    EXPECT_EQ(s.dataDir, "/var/lib/quenfold");
    EXPECT_EQ(s.sourcePath, tmp / "q.ini");
}

// The default is XDG_DATA_HOME with /quenfold added, so the variable gets a known value before the
// load. It applies to the whole process, hence the unset afterwards.
TEST(SettingsFile, WithoutStorageTheDefaultDataFolderIsTaken) {
    TempFolder tmp;
    std::ofstream(tmp / "q.ini") << CryptoSection();
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadSettingsFile(tmp / "q.ini", s, error)) << error;
    EXPECT_EQ(s.dataDir, "/srv/data/quenfold");
    ::unsetenv("XDG_DATA_HOME");
}

TEST(SettingsFile, ErrorsNameTheFileTheKeyAndTheLine) {
    struct Case {
        const char* content;
        // A part the error must contain, not the whole text; some cases leave out the line number.
        std::string expected;
    };
    // None of these contents has a [crypto] section, so each would be refused anyway for its
    // missing keys. The expected texts therefore also show that a fault in a line is reported
    // ahead of a missing key.
    const Case cases[] = {
        {"[storage]\ndata_dir = relative/path\n",
         "line 2: key [storage] data_dir: bad value \"relative/path\": must be an absolute path"},
        {"[storage]\ndata_dir =\n", "key [storage] data_dir: bad value \"\""},
        {"[storage]\ndata_folder = /x\n", "line 2: unknown key [storage] data_folder"},
        {"[paths]\ndata_dir = /x\n", "unknown key [paths] data_dir"},
        {"[storage]\ndata_dir = /x\ndata_dir = /y\n", "line 3: key [storage] data_dir is given twice"},
        {"[storage\n", "line 1: not a section header or key = value line"},
        {"just words\n", "line 1: not a section header"},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        std::ofstream(tmp / "q.ini") << c.content;
        Settings s;
        std::string error;
        EXPECT_FALSE(LoadSettingsFile(tmp / "q.ini", s, error)) << c.content;
        EXPECT_NE(error.find("Settings file " + (tmp / "q.ini")), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(SettingsFile, AMissingFileIsNamed) {
    Settings s;
    std::string error;
    EXPECT_FALSE(LoadSettingsFile("/nonexistent/quenfold.ini", s, error));
    EXPECT_NE(error.find("/nonexistent/quenfold.ini"), std::string::npos);
    // The system's own reason has to reach the error, so that a file that does not exist can be
    // told from one that cannot be opened for another reason.
    EXPECT_NE(error.find("No such file"), std::string::npos);
}

// QUENFOLD_CONFIG names the file itself, while XDG_CONFIG_HOME names a base folder to which
// /quenfold/quenfold.ini is added. The first is unset before the second is set, so the second
// result cannot come from it.
TEST(SettingsFile, PathComesFromTheEnvironment) {
    ::setenv("QUENFOLD_CONFIG", "/etc/q.ini", 1);
    EXPECT_EQ(platform::SettingsFilePath(), "/etc/q.ini");
    ::unsetenv("QUENFOLD_CONFIG");
    ::setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
    EXPECT_EQ(platform::SettingsFilePath(), "/home/u/.cfg/quenfold/quenfold.ini");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsFile, TheShippedSampleFileIsValid) {
    Settings s;
    std::string error;
    // QUENFOLD_SOURCE_DIR must expand to a string literal, because the compiler joins it to the
    // literal that follows. An edit of the sample that drops a required key or changes a key's
    // length fails here.
    ASSERT_TRUE(LoadSettingsFile(QUENFOLD_SOURCE_DIR "/config/quenfold.ini", s, error)) << error;
    EXPECT_EQ(s.crypto.keyMaterial[0].size(), 60u);
    EXPECT_EQ(s.crypto.keyMaterial[1].size(), 60u);
    EXPECT_EQ(s.crypto.keyMaterial[2].size(), 70u);
    EXPECT_EQ(s.crypto.exchangeKeyBits, 1024);
}

TEST(SettingsFile, ReadsTheCryptoKeys) {
    TempFolder tmp;
    std::ofstream(tmp / "q.ini") << CryptoSection() << "exchange_key_bits = 2048\n";
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadSettingsFile(tmp / "q.ini", s, error)) << error;
    const auto lines = CryptoLines();
    EXPECT_EQ(s.crypto.keyMaterial[0], lines[0].value);
    EXPECT_EQ(s.crypto.keyMaterial[1], lines[1].value);
    EXPECT_EQ(s.crypto.keyMaterial[2], lines[2].value);
    EXPECT_EQ(s.crypto.keyMask[0], lines[3].value);
    EXPECT_EQ(s.crypto.keyMask[1], lines[4].value);
    EXPECT_EQ(s.crypto.keyMask[2], lines[5].value);
    EXPECT_EQ(s.crypto.evenAddend, 0);
    EXPECT_EQ(s.crypto.oddAddend, 255);
    EXPECT_EQ(s.crypto.productText, "Quenfold Test");
    EXPECT_EQ(s.crypto.exchangeKeyBits, 2048);

    // This file has no exchange_key_bits, and s still holds 2048 from the first load. Getting 1024
    // shows that a load puts the default back instead of keeping what the caller's Settings held.
    std::ofstream(tmp / "d.ini") << CryptoSection();
    ASSERT_TRUE(LoadSettingsFile(tmp / "d.ini", s, error)) << error;
    EXPECT_EQ(s.crypto.exchangeKeyBits, 1024);
}

TEST(SettingsFile, EveryValueSharedWithThePeersIsRequired) {
    for (const auto& line : CryptoLines()) {
        TempFolder tmp;
        std::ofstream(tmp / "q.ini") << CryptoSection(line.key);
        Settings s;
        std::string error;
        EXPECT_FALSE(LoadSettingsFile(tmp / "q.ini", s, error)) << line.key;
        // The whole message can be compared because the other eight keys are good. A colon follows
        // the path and no line number is given, as a missing key has no line to point at.
        EXPECT_EQ(error, "Settings file " + (tmp / "q.ini") + ": missing key [crypto] " + line.key);
    }
    TempFolder tmp;
    std::ofstream(tmp / "q.ini") << "";
    Settings s;
    std::string error;
    EXPECT_FALSE(LoadSettingsFile(tmp / "q.ini", s, error));
    // All nine keys are missing here; the error names the first of the list.
    EXPECT_NE(error.find("missing key [crypto] key_material_1"), std::string::npos) << error;
}

TEST(SettingsFile, BadCryptoValuesAreNamedWithoutShowingSecrets) {
    struct Case {
        const char* key;
        std::string value;
        std::string expected;
    };
    // Several values have the right length and fail on their characters alone: 68 letters and the
    // two bytes C3 A9 make 70 bytes, and 59 zeros and a 2 make 60. The 60 zeros for key_mask_3
    // would suit the first two masks, but the third needs 70.
    const Case cases[] = {
        {"key_material_1", std::string(59, 'a'), "must be 60 printable ASCII characters"},
        {"key_material_2", std::string(61, 'b'), "must be 60 printable ASCII characters"},
        {"key_material_3", std::string(68, 'c') + "\xC3\xA9", "must be 70 printable ASCII characters"},
        {"key_material_3", std::string(69, 'c') + "\t", "must be 70 printable ASCII characters"},
        {"key_mask_1", std::string(59, '0') + "2", "must be 60 characters, each '0' or '1'"},
        {"key_mask_3", std::string(60, '0'), "must be 70 characters, each '0' or '1'"},
        {"even_addend", "256", "must be a whole number from 0 to 255"},
        {"even_addend", "-1", "must be a whole number from 0 to 255"},
        {"odd_addend", "1a", "must be a whole number from 0 to 255"},
        {"odd_addend", "", "must be a whole number from 0 to 255"},
        {"product_text", std::string(30, 'p'), "must be at most 29 printable ASCII characters"},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        std::string content = "[crypto]\n";
        for (const auto& line : CryptoLines()) {
            // Only the value under test is replaced, so the refusal cannot come from one of the
            // other eight.
            content += std::string(line.key) + " = " + (line.key == std::string(c.key) ? c.value : line.value) + "\n";
        }
        std::ofstream(tmp / "q.ini") << content;
        Settings s;
        std::string error;
        EXPECT_FALSE(LoadSettingsFile(tmp / "q.ini", s, error)) << c.key << " " << c.value;
        EXPECT_NE(error.find(std::string("key [crypto] ") + c.key + ": bad value (not shown): " + c.expected),
                  std::string::npos)
            << error;
        // Short values are left out because they prove nothing: an empty string is found in any
        // text, and two characters such as "1a" may stand in the temporary path by chance.
        if (c.value.size() > 2) {
            EXPECT_EQ(error.find(c.value), std::string::npos) << error;
        }
    }

    // 1016 is 127 * 8 but below 1024, 1028 is in range but no multiple of 8, and 4104 is 513 * 8
    // but above 4096. "+1024" shows that a sign is refused even before a good number. Unlike the
    // values above, this one is quoted in the error.
    const char* const bits[] = {"1016", "1028", "4104", "8192", "abc", "+1024"};
    for (const char* value : bits) {
        TempFolder tmp;
        std::ofstream(tmp / "q.ini") << CryptoSection() << "exchange_key_bits = " << value << "\n";
        Settings s;
        std::string error;
        EXPECT_FALSE(LoadSettingsFile(tmp / "q.ini", s, error)) << value;
        EXPECT_NE(error.find(std::string("key [crypto] exchange_key_bits: bad value \"") + value +
                             "\": must be a multiple of 8 from 1024 to 4096"),
                  std::string::npos)
            << error;
    }
}

namespace {

// Writes the bytes as they are (a NUL byte included) and loads them; error is empty on success.
bool LoadBytes(const TempFolder& tmp, const std::string& bytes, Settings& s, std::string& error) {
    // Writing a std::string puts out size() bytes, whereas a const char* would end at the first
    // NUL. Binary mode keeps line ends as given.
    std::ofstream(tmp / "q.ini", std::ios::binary) << bytes;
    error.clear();
    return LoadSettingsFile(tmp / "q.ini", s, error);
}

}  // namespace

TEST(SettingsFile, EveryLineIsReadWhole) {
    TempFolder tmp;
    // The tail would be a valid [crypto] line if a reader took the long line in pieces and treated
    // the rest as a new line; exchange_key_bits would then be 2048 and not 1024.
    const std::string longComment = "; " + std::string(300, 'c') + " exchange_key_bits = 2048";
    const std::string longNamespace = "http://" + std::string(193, 'n');
    const std::string text = CryptoSection() + longComment + "\n" + "    # " + std::string(500, '#') + "\n" +
                             "[processor]\nxml_namespace = " + longNamespace + "\n" +
                             // An indented line is a line of its own, not the continuation of the one before.
                             "primary_host = one.example\n    backup_host = two.example\n";
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadBytes(tmp, text, s, error)) << error;
    EXPECT_EQ(s.crypto.exchangeKeyBits, 1024) << "the tail of a comment is no key";
    EXPECT_EQ(s.processor.xmlNamespace, longNamespace);
    EXPECT_EQ(s.processor.primaryHost, "one.example");
    EXPECT_EQ(s.processor.backupHost, "two.example");
}

TEST(SettingsFile, ASemicolonInAValueIsPartOfIt) {
    // Only a line whose first character that is not a blank is ';' or '#' is a comment.
    TempFolder tmp;
    // 28 + 8 + 24 = 60 characters, the required length. A reader that cut the value at " ;" would
    // leave 28 and the load would fail.
    const std::string material = std::string(28, 'a') + " ; b #c;" + std::string(24, 'z');
    std::string text = "[crypto]\n";
    for (const auto& line : CryptoLines()) {
        std::string value = line.value;
        if (line.key == std::string("key_material_1")) value = material;
        if (line.key == std::string("product_text")) value = "Quen ;fold";
        text += std::string(line.key) + " = " + value + "\n";
    }
    // Both lines stand in [crypto], so either would change exchange_key_bits from 1024 if the
    // blanks or the tab before the sign hid the comment.
    text += "  ; exchange_key_bits = 2048\n\t# exchange_key_bits = 4096\n";
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadBytes(tmp, text, s, error)) << error;
    EXPECT_EQ(s.crypto.keyMaterial[0], material);
    EXPECT_EQ(s.crypto.productText, "Quen ;fold");
    EXPECT_EQ(s.crypto.exchangeKeyBits, 1024);
}

TEST(SettingsFile, WhatCannotBeReadWholeIsRefusedWithItsLine) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;  // after "Settings file <path>, "
    };
    const std::string tooLong(4097, 'x');
    const Case cases[] = {
        {"a NUL byte in a value", "[storage]\n; data\ndata_dir = /var/lib/q" + std::string(1, '\0') + "uenfold\n",
         "line 3: holds a NUL byte"},
        {"a NUL byte in a comment", "[storage]\n;" + std::string(1, '\0') + "\n", "line 2: holds a NUL byte"},
        {"a NUL byte on the last line", "[storage]\n\ndata_dir = /x" + std::string(1, '\0'),
         "line 3: holds a NUL byte"},
        {"a value line too long", "[processor]\n\nxml_namespace = " + tooLong + "\n",
         "line 3: longer than 4096 characters"},
        {"a comment line too long", "[storage]\n;" + tooLong + "\n", "line 2: longer than 4096 characters"},
        // The first fault ends the reading: its line and its reason go together.
        {"two faults", "[storage]\ndata_folder = /x\ndata_dir = relative\n",
         "line 2: unknown key [storage] data_folder"},
        {"a bad line after a long one", "[processor]\nxml_namespace = http://" + std::string(193, 'n') + "\nport = 0\n",
         "line 3: key [processor] port: bad value \"0\""},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        Settings s;
        std::string error;
        EXPECT_FALSE(LoadBytes(tmp, c.bytes, s, error)) << c.what;
        // rfind with position 0 matches only at the start, so the path, the line and the reason
        // must open the message in this order.
        EXPECT_EQ(error.rfind("Settings file " + (tmp / "q.ini") + ", " + c.expected, 0), 0u)
            << c.what << ": " << error;
    }
    // The longest line that is taken.
    TempFolder tmp;
    Settings s;
    std::string error;
    // 2 + 4094 = 4096, exactly the limit. Below, the first copy ends in "\r\n", which shows that
    // the carriage return does not count, and the second ends the file without a newline.
    const std::string longest = "; " + std::string(4094, 'x');
    ASSERT_EQ(longest.size(), 4096u);
    EXPECT_TRUE(LoadBytes(tmp, CryptoSection() + longest + "\r\n" + longest, s, error)) << error;
}
