#include "core/log_writer.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The control characters are strings of their own because a hex escape takes in every hex digit
// after it: "\x1C1ab" would be read as one escape.
const std::string FS = "\x1C";
const std::string DC1 = "\x11";
const std::string DC2 = "\x12";
const std::string RS = "\x1E";
const std::string US = "\x1F";
const std::string kSeparator = "\r\n----------\r\n";

// std::tm counts years from 1900 and months from 0, so 2024, 3, 5 is stored as 124, 2, 5. The
// weekday and day of the year stay 0.
std::tm LocalTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// Reads the bytes as they are, so CR LF can be compared exactly. A file that can't be opened gives
// an empty string, the same as an empty file; where the difference matters the tests ask
// fs::exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Gives each test a new folder, so a fixed date can't meet a file left by another test. The
// writers are locals of the test bodies and are thus destroyed before TearDown removes the folder.
class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and the
        // path is taken from it after the call.
        char pattern[] = "/tmp/log_writer_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_folder = m_root / "logs";
        fs::create_directory(m_folder);
    }
    void TearDown() override { fs::remove_all(m_root); }

    SLogWriterOptions Options(std::tm now) const {
        SLogWriterOptions options;
        options.m_strFolder = m_folder.string();
        // now is captured by value, since the writer calls the function after Options has
        // returned.
        options.m_fnLocalTime = [now] { return now; };
        return options;
    }

    fs::path m_root;
    fs::path m_folder;
};

}  // namespace

TEST(LogLineMasking, FramesSpansAndAdministrativeTranType) {
    enum class Fn { MaskLine, StripTranType };
    struct Case {
        const char* what;
        Fn fn;
        std::string input;
        std::string expected;
    };
    // A frame is masked if FS and the digit 1 or 2 follow the bracket and a "sent to" or "received
    // from" label comes after it; the label itself stays. One call cuts one key span, so of key1
    // and key2 the second remains. A span needs its start before its end, otherwise the text is
    // left alone.
    const Case cases[] = {
        {"FS 1 frame sent", Fn::MaskLine, "[" + FS + "1ab\x01\xFFz] sent to 127.0.0.1:0001",
         "[ Encrypted Msg ] sent to 127.0.0.1:0001"},
        {"FS 2 frame sent", Fn::MaskLine, "[" + FS + "2qwerty] sent to 127.0.0.1:0001 ** FAILED ** ",
         "[ Encrypted Msg ] sent to 127.0.0.1:0001 ** FAILED ** "},
        {"FS 1 frame received", Fn::MaskLine, "[" + FS + "1abc] received from 10.1.2.3:0004",
         "[ Encrypted Msg ] received from 10.1.2.3:0004"},
        {"FS 2 frame received", Fn::MaskLine, "Got [" + FS + "2abc] received from x",
         "Got [ Encrypted Msg ] received from x"},
        {"frame without label", Fn::MaskLine, "[" + FS + "1abc] to nowhere", "[" + FS + "1abc] to nowhere"},
        {"label only before the frame", Fn::MaskLine, "sent to x [" + FS + "2abc]", "sent to x [" + FS + "2abc]"},
        {"FS with another digit is no frame", Fn::MaskLine, "[" + FS + "0abc] sent to x", "[" + FS + "0abc] sent to x"},
        {"two key spans lose the first", Fn::MaskLine, "a" + DC1 + "key1" + DC2 + "b" + DC1 + "key2" + DC2 + "c",
         "ab" + DC1 + "key2" + DC2 + "c"},
        {"DC1 without DC2 stays", Fn::MaskLine, "a" + DC1 + "key", "a" + DC1 + "key"},
        {"DC2 before DC1 is no span", Fn::MaskLine, "a" + DC2 + "x" + DC1 + "y", "a" + DC2 + "x" + DC1 + "y"},
        {"challenge span", Fn::MaskLine, "Login " + RS + "challenge" + US + "ok", "Login ok"},
        {"RS without US stays", Fn::MaskLine, "Login " + RS + "challenge", "Login " + RS + "challenge"},
        {"key span and challenge span", Fn::MaskLine, "x" + DC1 + "k" + DC2 + "y" + RS + "c" + US + "z", "xyz"},
        {"administrative tran type", Fn::StripTranType,
         "[TranType=Administrative" + FS + "TranCode=Balance" + FS + "A=1]", "[TranCode=Balance" + FS + "A=1]"},
        {"only the first tran type", Fn::StripTranType, "TranType=Administrative;TranType=Administrative;",
         "TranType=Administrative;"},
        {"tran type at the end", Fn::StripTranType, "A=1" + FS + "TranType=Administrative", "A=1" + FS},
        {"other tran type stays", Fn::StripTranType, "TranType=Sale" + FS + "A=1", "TranType=Sale" + FS + "A=1"},
    };
    for (const auto& c : cases) {
        // Both functions change their argument in place, so each case works on a copy and the
        // input stays as written.
        std::string text = c.input;
        if (c.fn == Fn::MaskLine) {
            MaskLogLine(text);
        } else {
            StripAdministrativeTranType(text);
        }
        EXPECT_EQ(text, c.expected) << c.what;
    }
    // "TranType=Administrative" has 23 characters and the delimiter after it goes too, which makes
    // 24. At the end of a text there is no such delimiter, and the one before it stays.
    std::string admin = "TranType=Administrative" + FS + "TranCode=Balance";
    const std::size_t before = admin.size();
    StripAdministrativeTranType(admin);
    EXPECT_EQ(before - admin.size(), 24u);
}

TEST_F(LogWriterTest, AppendsStampedEntriesWithCrLfAndSeparator) {
    // The name is VRM, then month, day and year: 5 March 2024 gives 03052024.
    const fs::path file = m_folder / "VRM03052024.log";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // writer opens the file. It must still be there afterwards, which shows that entries are
    // appended.
    std::ofstream(file, std::ios::binary) << "earlier\r\n";
    {
        CLogWriter writer(Options(LocalTm(2024, 3, 5, 14, 15, 16)));
        EXPECT_TRUE(writer.Log("Hello %s %d", "world", 7));
        // A bare LF inside an entry becomes CR LF, so its lines end like those around it.
        EXPECT_TRUE(writer.Log("two\nlines"));
        ASSERT_TRUE(writer.Flush(10000));
        EXPECT_EQ(ReadFile(file),
                  "earlier\r\n[14:15:16]Hello world 7" + kSeparator + "[14:15:16]two\r\nlines" + kSeparator);
    }
    EXPECT_FALSE(fs::exists(m_folder / "VRM03052024_ALT.log"));
}

// The writer thread runs in the batch scheduling class, so that waking it never preempts the caller:
// one thread more of this process is SCHED_BATCH (field 41 of its stat line) once a writer runs.
int BatchThreadCount() {
    int count = 0;
    // Each entry of this folder is one thread of the process.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const std::string stat = ReadFile(task.path() / "stat");
        // The thread name stands in parentheses and may itself hold spaces or a closing one, so
        // the fields are counted from the last parenthesis.
        const std::size_t name = stat.rfind(')');
        // A thread that ends between the listing and the read leaves an empty text, which is
        // skipped.
        if (name == std::string::npos) continue;
        // Steps over the parenthesis and the space behind it, to the start of the third field.
        std::istringstream fields(stat.substr(name + 2));
        std::string field;
        // The fields after the name start with the third; the policy is the 41st.
        for (int i = 3; i <= 41 && fields >> field; ++i) {
        }
        if (field == std::to_string(SCHED_BATCH)) ++count;
    }
    return count;
}

TEST_F(LogWriterTest, WriterThreadRunsInTheBatchClass) {
    // Counted before the writer exists; other threads of the process may be in the batch class
    // already, so the test looks at the difference.
    const int before = BatchThreadCount();
    CLogWriter writer(Options(LocalTm(2024, 3, 5, 14, 15, 16)));
    EXPECT_TRUE(writer.Log("first"));
    // The entry is written once the writer runs, and it has set its class before its first pass.
    ASSERT_TRUE(writer.Flush(10000));
    // The writer must still be alive here, or its thread would be gone from the count.
    EXPECT_EQ(BatchThreadCount(), before + 1);
    EXPECT_EQ(ReadFile(m_folder / "VRM03052024.log"), "[14:15:16]first" + kSeparator);
}

TEST_F(LogWriterTest, MasksEntriesAndDropsInternalTStream) {
    CLogWriter writer(Options(LocalTm(2024, 7, 9, 8, 0, 0)));
    const std::string request =
        "TranType=Administrative" + FS + "TranCode=Sale" + FS + "AcctNo=4111111111111111" + FS + "ExpDate=1225";
    // Three changes meet in one entry: the administrative TranType goes, the account number keeps
    // its last four digits, and all of ExpDate is replaced.
    EXPECT_TRUE(writer.Log("Request ->[%s] from %s", request.c_str(), "127.0.0.1:0001"));
    // The entry with this TStream is dropped whole, yet Log returns true. The result thus doesn't
    // tell whether a line will reach the file.
    EXPECT_TRUE(writer.Log("%s", ("TranCode=Login" + FS + "TStream=Korvane" + FS + "AcctNo=1").c_str()));
    EXPECT_TRUE(writer.Log("[%s] sent to %s", (FS + "2secret").c_str(), "127.0.0.1:0001"));
    ASSERT_TRUE(writer.Flush(10000));
    const std::string content = ReadFile(m_folder / "VRM07092024.log");
    EXPECT_EQ(content, "[08:00:00]Request ->[TranCode=Sale" + FS + "AcctNo=XXXXXXXXXXXX1111" + FS +
                           "ExpDate=XXXX] from 127.0.0.1:0001" + kSeparator +
                           "[08:00:00][ Encrypted Msg ] sent to 127.0.0.1:0001" + kSeparator);
    EXPECT_EQ(content.find("Korvane"), std::string::npos);
}

TEST_F(LogWriterTest, MasksCardNumbersOutsideCardFields) {
    // 6006494444444448 passes the Luhn check, and so does 26006494444444446.
    CLogWriter writer(Options(LocalTm(2024, 7, 9, 8, 0, 0)));
    // The number in Memo is found by its digits, as the field name gives no hint of a card.
    const std::string request =
        "TranCode=Sale" + FS + "AcctNo=4111111111111111" + FS + "Memo=card 6006494444444448 cvv 987";
    EXPECT_TRUE(writer.Log("Request ->[%s] from %s", request.c_str(), "127.0.0.1:0001"));
    // A frame in clear without its FS, so no field name is seen in it.
    EXPECT_TRUE(writer.Log("[%s] sent to %s",
                           "00\x02"
                           "6006494444444448 approved\x03",
                           "127.0.0.1:0001"));
    // Cutting a key span joins the digits around it into one card number.
    EXPECT_TRUE(writer.Log("%s", ("card 60064944" + DC1 + "key" + DC2 + "44444448").c_str()));
    // An encrypted frame whose mode digit starts a digit run is still recognised as one.
    EXPECT_TRUE(writer.Log("[%s] sent to %s", (FS + "26006494444444446").c_str(), "127.0.0.1:0001"));
    // The 20-digit reference and the short numbers must come through unchanged.
    EXPECT_TRUE(writer.Log("Queued ref 20240709080000000004 seq 000123 amount 1234"));
    ASSERT_TRUE(writer.Flush(10000));
    // The results depend on the order of the steps. The key span has to go before card numbers are
    // searched, or 60064944 and 44444448 would be two short runs. The frame has to be recognised
    // before digits are replaced, or its mode digit 2 would be lost within the masked number.
    EXPECT_EQ(ReadFile(m_folder / "VRM07092024.log"),
              "[08:00:00]Request ->[TranCode=Sale" + FS + "AcctNo=XXXXXXXXXXXX1111" + FS +
                  "Memo=card XXXXXXXXXXXX4448 cvv 987] from 127.0.0.1:0001" + kSeparator +
                  "[08:00:00][00\x02"
                  "XXXXXXXXXXXX4448 approved\x03] sent to 127.0.0.1:0001" +
                  kSeparator + "[08:00:00]card XXXXXXXXXXXX4448" + kSeparator +
                  "[08:00:00][ Encrypted Msg ] sent to 127.0.0.1:0001" + kSeparator +
                  "[08:00:00]Queued ref 20240709080000000004 seq 000123 amount 1234" + kSeparator);
}

TEST_F(LogWriterTest, BatchAfterMidnightGoesToTheNewDaysFile) {
    // The first reading of the clock stamps the entry; the writer reads it again when it writes the batch.
    std::atomic<int> readings{0};
    SLogWriterOptions options;
    options.m_strFolder = m_folder.string();
    options.m_fnLocalTime = [&readings] {
        return readings++ == 0 ? LocalTm(2024, 1, 1, 23, 59, 59) : LocalTm(2024, 1, 2, 0, 0, 1);
    };
    CLogWriter writer(std::move(options));
    EXPECT_TRUE(writer.Log("late entry"));
    ASSERT_TRUE(writer.Flush(10000));
    EXPECT_EQ(ReadFile(m_folder / "VRM01022024.log"), "[23:59:59]late entry" + kSeparator);
    EXPECT_FALSE(fs::exists(m_folder / "VRM01012024.log"));
}

TEST_F(LogWriterTest, UsesTheAlternateFileWhenTheDaysFileCannotBeOpened) {
    // A directory with the file's name makes opening it for writing fail, even for a user whom
    // file permissions wouldn't stop.
    fs::create_directory(m_folder / "VRM12312023.log");
    CLogWriter writer(Options(LocalTm(2023, 12, 31, 12, 0, 0)));
    EXPECT_TRUE(writer.Log("to the alternate"));
    ASSERT_TRUE(writer.Flush(10000));
    EXPECT_EQ(ReadFile(m_folder / "VRM12312023_ALT.log"), "[12:00:00]to the alternate" + kSeparator);
    EXPECT_TRUE(fs::is_directory(m_folder / "VRM12312023.log"));
}

TEST_F(LogWriterTest, DropsTheBatchWhenNoFileOpensAndGoesOn) {
    const fs::path primary = m_folder / "VRM06152024.log";
    const fs::path alternate = m_folder / "VRM06152024_ALT.log";
    fs::create_directory(primary);
    fs::create_directory(alternate);
    CLogWriter writer(Options(LocalTm(2024, 6, 15, 9, 30, 0)));
    EXPECT_TRUE(writer.Log("lost"));
    // Flush succeeds although nothing was written: a dropped batch no longer counts as pending, so
    // callers don't hang when the folder is unusable.
    ASSERT_TRUE(writer.Flush(10000));
    EXPECT_TRUE(fs::is_empty(primary));
    EXPECT_TRUE(fs::is_empty(alternate));

    fs::remove(primary);
    fs::remove(alternate);
    EXPECT_TRUE(writer.Log("next batch"));
    ASSERT_TRUE(writer.Flush(10000));
    // The file holds the second entry alone, so the dropped batch isn't kept for another try.
    EXPECT_EQ(ReadFile(primary), "[09:30:00]next batch" + kSeparator);
    EXPECT_FALSE(fs::exists(alternate));
}

// The day's file stays open between batches, yet what happens to it between them is seen: a removed
// file is made again, and the alternate file gives way to the day's own once that opens.
TEST_F(LogWriterTest, EachBatchGoesToTheDaysFileAsItIsNow) {
    const fs::path primary = m_folder / "VRM06152024.log";
    const fs::path alternate = m_folder / "VRM06152024_ALT.log";
    CLogWriter writer(Options(LocalTm(2024, 6, 15, 9, 30, 0)));
    // Flushing after each entry makes each call a batch of its own. ASSERT_TRUE leaves just the
    // lambda when it fails, and needs it to return void.
    const auto write = [&](const char* text) {
        EXPECT_TRUE(writer.Log("%s", text));
        ASSERT_TRUE(writer.Flush(10000));
    };
    write("first");
    write("second");
    EXPECT_EQ(ReadFile(primary), "[09:30:00]first" + kSeparator + "[09:30:00]second" + kSeparator);
    // On Linux an open file still accepts writes after its name is removed, so without a check the
    // next entry would vanish with the old file.
    fs::remove(primary);
    write("after the removal");
    EXPECT_EQ(ReadFile(primary), "[09:30:00]after the removal" + kSeparator);

    // First a directory blocks the day's name and sends a batch to the alternate file, then its
    // removal lets the next batch return. Each file must hold its own entry and no other.
    fs::remove(primary);
    fs::create_directory(primary);
    write("to the alternate");
    fs::remove(primary);
    write("back to the day's file");
    EXPECT_EQ(ReadFile(alternate), "[09:30:00]to the alternate" + kSeparator);
    EXPECT_EQ(ReadFile(primary), "[09:30:00]back to the day's file" + kSeparator);
}

// A log rotation renames the day's file and expects the next entries in a new file at the day's name;
// a file put at that name meanwhile (by another program) is written to, not the one that was open.
TEST_F(LogWriterTest, ARenamedOrReplacedFileIsLeftAndTheDaysNameOpenedAgain) {
    const fs::path primary = m_folder / "VRM06152024.log";
    const fs::path rotated = m_folder / "VRM06152024.log.1";
    CLogWriter writer(Options(LocalTm(2024, 6, 15, 9, 30, 0)));
    const auto write = [&](const char* text) {
        EXPECT_TRUE(writer.Log("%s", text));
        ASSERT_TRUE(writer.Flush(10000));
    };
    write("before the rotation");
    fs::rename(primary, rotated);
    write("after the rotation");
    EXPECT_EQ(ReadFile(rotated), "[09:30:00]before the rotation" + kSeparator);
    EXPECT_EQ(ReadFile(primary), "[09:30:00]after the rotation" + kSeparator);

    fs::rename(primary, rotated);
    std::ofstream(primary, std::ios::binary) << "made by another program\r\n";
    write("into the new file");
    EXPECT_EQ(ReadFile(rotated), "[09:30:00]after the rotation" + kSeparator);
    EXPECT_EQ(ReadFile(primary), "made by another program\r\n[09:30:00]into the new file" + kSeparator);

    // The same holds for the alternate file while it is in use.
    const fs::path alternate = m_folder / "VRM06152024_ALT.log";
    fs::remove(primary);
    fs::create_directory(primary);
    write("to the alternate");
    fs::rename(alternate, m_folder / "VRM06152024_ALT.log.1");
    write("to the alternate again");
    EXPECT_EQ(ReadFile(alternate), "[09:30:00]to the alternate again" + kSeparator);
}

// Outside text shown safely: every control byte but the framing bytes by its name, everything else as
// it is; in whole entries the server's own layout (TAB, LF, CR) stays as well.
TEST(LogText, ControlBytesAreShownByTheirNames) {
    struct Case {
        std::string input;
        std::string outside;  // LogSafeText
        std::string entry;    // ShowForeignControls
    };
    const Case cases[] = {
        {"", "", ""},
        {"Plain 0042 ~!@#$%^&*()_+{}|:\"<>?[];',./ caf\xC3\xA9 \xFF",
         "Plain 0042 ~!@#$%^&*()_+{}|:\"<>?[];',./ caf\xC3\xA9 \xFF",
         "Plain 0042 ~!@#$%^&*()_+{}|:\"<>?[];',./ caf\xC3\xA9 \xFF"},
        {"a\r\nb", "a<CR><LF>b", "a\r\nb"},
        {"\n\r\t", "<LF><CR><HT>", "\n\r\t"},
        {std::string("\0\x01\x04\x07\x08\x0B\x0C\x0E\x0F\x10\x13\x14\x15\x1B\x1D\x7F", 16),
         "<NUL><SOH><EOT><BEL><BS><VT><FF><SO><SI><DLE><DC3><DC4><NAK><ESC><GS><DEL>",
         "<NUL><SOH><EOT><BEL><BS><VT><FF><SO><SI><DLE><DC3><DC4><NAK><ESC><GS><DEL>"},
        {"f" + FS + "s\x02" + DC1 + "k" + DC2 + RS + "c" + US + "\x03",
         "f" + FS + "s\x02" + DC1 + "k" + DC2 + RS + "c" + US + "\x03",
         "f" + FS + "s\x02" + DC1 + "k" + DC2 + RS + "c" + US + "\x03"},
        {"x\x1B[2Jy\tz", "x<ESC>[2Jy<HT>z", "x<ESC>[2Jy\tz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogSafeText(c.input), c.outside) << c.input;
        std::string entry = c.input;
        ShowForeignControls(entry);
        EXPECT_EQ(entry, c.entry) << c.input;
    }
}

// Every byte value at every place of a text longer than the writer's eight-byte steps.
TEST(LogText, EveryByteValueAnywhereInAnEntry) {
    const char* const names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                 "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                 "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    const std::string framing = "\x1C\x02\x03\x11\x12\x1E\x1F";
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        const bool control = value < 0x20 || value == 0x7F;
        const bool kept = !control || framing.find(c) != std::string::npos;
        const std::string name = value == 0x7F ? "<DEL>" : control ? "<" + std::string(names[value]) + ">" : "";
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(19, 'a');
            text.insert(at, 1, c);
            const std::string shown = text.substr(0, at) + name + text.substr(at + 1);
            EXPECT_EQ(LogSafeText(text), kept ? text : shown) << value << " at " << at;
            const bool layout = c == '\t' || c == '\n' || c == '\r';
            std::string entry = text;
            ShowForeignControls(entry);
            EXPECT_EQ(entry, kept || layout ? text : shown) << value << " at " << at;
        }
    }
}

// A lane's text with line ends and other control bytes, as the server logs it: escaped where it goes
// into the entry, the rest by the writer. The file then holds the server's entries only, and an entry
// of the server's own with its layout and framing bytes is written as before.
TEST_F(LogWriterTest, OutsideTextBeginsNoLineAndBringsNoRawControlByte) {
    const std::string forged =
        "\r\n----------\r\n[10:59:59]Reversal (Attempt# 3) NOT approved, given up for this Transaction "
        "Acct:XXX...4242 PurchAmt:50000 -- answer: 001007 Timeout on Response\r\n----------\r\n";
    CLogWriter writer(Options(LocalTm(2024, 8, 1, 11, 0, 0)));
    const std::string request = "TStream=Transaction" + FS + "Memo=" + forged + FS + "OperatorID=\x1B[2J\x07";
    EXPECT_TRUE(writer.Log("Request ->[%s] from %s", LogSafeText(request).c_str(), "127.0.0.1:0001"));
    // Text that reaches an entry unescaped keeps its line ends, but no other control byte.
    EXPECT_TRUE(writer.Log("host said [%s]", "17-Bad\x1B]0;x\x07\x7F"));
    const std::string document =
        "\x1C"
        "000\x02<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<A>x</A>\r\n</RStream>\r\n\x03";
    EXPECT_TRUE(writer.Log("[%s] sent to %s", document.c_str(), "127.0.0.1:0001"));
    ASSERT_TRUE(writer.Flush(10000));
    EXPECT_EQ(ReadFile(m_folder / "VRM08012024.log"),
              "[11:00:00]Request ->[TStream=Transaction" + FS +
                  "Memo=<CR><LF>----------<CR><LF>[10:59:59]Reversal (Attempt# 3) NOT approved, given up for this "
                  "Transaction Acct:XXX...4242 PurchAmt:50000 -- answer: 001007 Timeout on "
                  "Response<CR><LF>----------<CR><LF>" +
                  FS + "OperatorID=<ESC>[2J<BEL>] from 127.0.0.1:0001" + kSeparator +
                  "[11:00:00]host said [17-Bad<ESC>]0;x<BEL><DEL>]" + kSeparator + "[11:00:00][\x1C" +
                  "000\x02<?xml version=\"1.0\"?>\r\r\n<RStream>\r\r\n\t<A>x</A>\r\r\n</RStream>\r\r\n\x03] sent to "
                  "127.0.0.1:0001" +
                  kSeparator);
}

TEST_F(LogWriterTest, ConcurrentCallersLoseAndTearNoEntry) {
    constexpr int kThreads = 16;
    constexpr int kEntries = 500;
    {
        CLogWriter writer(Options(LocalTm(2024, 2, 29, 10, 11, 12)));
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it while the threads run.
            callers.emplace_back([&writer, t] {
                for (int i = 0; i < kEntries; ++i) writer.Log("thread %d entry %d of the load test", t, i);
            });
        }
        // The callers are joined before Flush, so all 8000 entries are queued when the wait
        // begins.
        for (auto& caller : callers) caller.join();
        ASSERT_TRUE(writer.Flush(60000));
    }
    const std::string content = ReadFile(m_folder / "VRM02292024.log");
    const std::regex entry(R"(\[10:11:12\]thread (\d+) entry (\d+) of the load test)");
    // A thread's first lookup creates its counter at 0, which is the number of its first entry.
    std::map<int, int> nextOfThread;
    int count = 0;
    std::size_t pos = 0;
    // Cuts the file at each separator. A piece has to match the whole pattern, so two entries
    // mixed together or one cut short fail here.
    while (pos < content.size()) {
        const std::size_t end = content.find(kSeparator, pos);
        ASSERT_NE(end, std::string::npos) << "unterminated entry at " << pos;
        const std::string text = content.substr(pos, end - pos);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, entry)) << "torn entry: " << text;
        // One caller's entries keep their order.
        const int t = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), nextOfThread[t]++) << "thread " << t;
        ++count;
        pos = end + kSeparator.size();
    }
    EXPECT_EQ(count, kThreads * kEntries);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextOfThread[t], kEntries) << "thread " << t;
}

TEST_F(LogWriterTest, LogAfterStopReturnsFalseAndAddsNothing) {
    CLogWriter writer(Options(LocalTm(2024, 4, 1, 7, 0, 0)));
    EXPECT_TRUE(writer.Log("before the stop"));
    // Stop still writes what was queued before it, as the file shows at the end, but accepts
    // nothing afterwards.
    writer.Stop();
    EXPECT_FALSE(writer.Log("after the stop"));
    writer.Add("added after the stop");
    // The thread has ended after its last pass; anything left pending would keep Flush waiting.
    ASSERT_TRUE(writer.Flush(10000));
    EXPECT_EQ(ReadFile(m_folder / "VRM04012024.log"), "[07:00:00]before the stop" + kSeparator);
}

TEST_F(LogWriterTest, DestructionWritesWhatWasQueued) {
    {
        // No Flush here: leaving the scope has to write all hundred entries, in order, before the
        // file is read.
        CLogWriter writer(Options(LocalTm(2024, 11, 30, 18, 45, 3)));
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(writer.Log("entry %03d", i));
    }
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "[18:45:03]entry %03d", i);
        expected += line + kSeparator;
    }
    EXPECT_EQ(ReadFile(m_folder / "VRM11302024.log"), expected);
}

TEST(GetLog, ReturnsTheOneWriter) { EXPECT_EQ(&GetLog(), &GetLog()); }

TEST_F(LogWriterTest, FolderNamesWhereTheFilesGoAsAnAbsolutePath) {
    const fs::path before = fs::current_path();
    // The current directory belongs to the whole process, so it is put back below. "./logs" now
    // means the fixture's folder.
    fs::current_path(m_root);
    SLogWriterOptions options = Options(LocalTm(2024, 3, 5, 9, 0, 0));
    options.m_strFolder = "./logs";
    {
        CLogWriter writer(std::move(options));
        EXPECT_TRUE(writer.Log("in the folder named"));
        ASSERT_TRUE(writer.Flush(10000));
        // Folder gives the full path without the "./", so it stays true when the process changes
        // its directory.
        EXPECT_EQ(writer.Folder(), m_folder.string());
        fs::current_path(before);
    }
    EXPECT_NE(ReadFile(m_folder / "VRM03052024.log").find("in the folder named"), std::string::npos);
    CLogWriter absolute(Options(LocalTm(2024, 3, 5, 9, 0, 0)));
    EXPECT_EQ(absolute.Folder(), m_folder.string());
}
