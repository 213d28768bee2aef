/*
 * Checks how a request text becomes a reply text, without a pipe or a window: a fake supplies the
 * caption, traffic lines, folders and snapshot result, and the tests compare what lands in the
 * reply buffer. Most tests go through Ask, which hands the request and a buffer of a chosen size
 * to AnswerVelmarRequest and reads the text back; the line-packing cases call TrafficLinesAnswer
 * directly. The fake also records each snapshot path it is given, so replies can be checked
 * against paths that differ on every call.
 */
#include "supervisor/velmar_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kReplySize = 4096;

// Answers from plain public fields, so a test changes the next reply by assigning one between two
// calls. It writes no snapshot file; a result of Written is only what it reports.
class CFakeAnswers : public IVelmarAnswers {
public:
    std::string MainWindowCaption() override { return m_strCaption; }
    std::vector<std::string> TrafficLines() override { return m_Lines; }
    std::string SnapshotFolder() override { return m_strFolder; }
    // The path is recorded before the result is returned, so failed snapshots leave their path
    // behind too; the NotWritten check relies on that.
    ESnapshotResult SaveSettingsSnapshot(const std::string& path) override {
        m_Paths.push_back(path);
        return m_Result;
    }
    std::string LogFolder() override { return m_strLogFolder; }

    std::string m_strCaption = "Quenfold - Requests: 0  Sockets: 0";
    std::vector<std::string> m_Lines;
    std::string m_strFolder;
    ESnapshotResult m_Result = ESnapshotResult::Written;
    std::vector<std::string> m_Paths;
    std::string m_strLogFolder = "/srv/quenfold/KORVANE_LOGS";
};

// The reply as the pipe sends it: the text up to its zero byte; the buffer must hold a zero byte.
std::string Ask(IVelmarAnswers& answers, const std::string& request, std::size_t size = kReplySize) {
    // Filled with a non-zero byte so that a missing terminator shows: a buffer of zeros would look
    // terminated whatever the call wrote.
    std::vector<char> reply(size, 'x');
    AnswerVelmarRequest(answers, request.c_str(), reply.data(), reply.size());
    const auto zero = std::find(reply.begin(), reply.end(), '\0');
    EXPECT_NE(zero, reply.end()) << "reply not terminated";
    // With no zero byte the expectation above has failed but does not return; zero is then the end
    // iterator, so the whole buffer comes back and nothing past it is read.
    return std::string(reply.begin(), zero);
}

std::string Question(const std::string& name) { return std::string("COMMAND\x1e") + name; }

TEST(VelmarRequest, QuestionsAreExactOthersGetTheEmptyReply) {
    CFakeAnswers answers;
    struct Case {
        std::string request;
        std::string reply;
    };
    // The near misses differ from a known question in one respect each, such as letter case, a
    // space before or after, an extra letter, or a space where the 0x1E byte belongs. Matching by
    // prefix or after trimming would fail here.
    const Case cases[] = {
        {Question("APP NAME"), "Quenfold 5.00 for Brackmoore"},
        {Question("APP CAPTION"), answers.m_strCaption},
        {Question("APP LOG LOCATION"), answers.m_strLogFolder},
        {Question("APP VIEW"), ""},  // no traffic lines yet
        {Question("app name"), ""},
        {Question("APP NAME "), ""},
        {Question("APP NAMEX"), ""},
        {Question(" APP NAME"), ""},
        {Question(""), ""},
        {"COMMAND APP NAME", ""},
        {"command\x1e" "APP NAME", ""},
        {"APP NAME", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(answers, c.request), c.reply) << c.request;
    EXPECT_TRUE(answers.m_Paths.empty());
}

TEST(VelmarRequest, MissingRequestOrBufferDoesNothing) {
    CFakeAnswers answers;
    char reply[8] = "untouch";
    AnswerVelmarRequest(answers, nullptr, reply, sizeof reply);
    EXPECT_STREQ(reply, "untouch");
    AnswerVelmarRequest(answers, Question("APP NAME").c_str(), nullptr, kReplySize);
    // A size of 0 leaves no room even for the terminator, so the buffer must keep its text.
    AnswerVelmarRequest(answers, Question("APP NAME").c_str(), reply, 0);
    EXPECT_STREQ(reply, "untouch");
}

TEST(VelmarRequest, EveryReplyIsCutToTheBufferLessOne) {
    CFakeAnswers answers;
    answers.m_strCaption = std::string(5000, 'C');
    EXPECT_EQ(Ask(answers, Question("APP CAPTION")), std::string(4095, 'C'));
    answers.m_strCaption = std::string(4095, 'D');
    EXPECT_EQ(Ask(answers, Question("APP CAPTION")), answers.m_strCaption);
    // Nine bytes hold eight characters and the zero, so the reply is cut just before the space
    // that follows the name.
    EXPECT_EQ(Ask(answers, Question("APP NAME"), 9), "Quenfold");
    answers.m_strLogFolder = std::string(4200, 'L');
    EXPECT_EQ(Ask(answers, Question("APP LOG LOCATION")).size(), 4095u);
    answers.m_strLogFolder.clear();  // the folder cannot be told: empty reply
    EXPECT_EQ(Ask(answers, Question("APP LOG LOCATION")), "");
}

TEST(VelmarRequest, TrafficLinesAreWholeNewestFirstAndNeverEndWithSeparator) {
    const std::string us(1, VELMAR_LINE_SEPARATOR);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::size_t size;
        std::string reply;
    };
    const Case cases[] = {
        {"none", {}, 16, ""},
        {"one", {"abc"}, 16, "abc"},
        {"all fit", {"new", "old"}, 16, "new" + us + "old"},
        // "abcdefg" US "hijklmn" is 15 characters: one below the buffer size fits.
        {"exactly fits", {"abcdefg", "hijklmn"}, 16, "abcdefg" + us + "hijklmn"},
        // One character more would reach the buffer size: the second line is dropped with its US.
        {"second line one too long", {"abcdefg", "hijklmno"}, 16, "abcdefg"},
        // After 14 characters the separator would bring the count to 15, the line after it to 16.
        {"room for the separator only", {"abcdefghijklmn", "x"}, 16, "abcdefghijklmn"},
        // 15 characters: one more character would bring the count to the buffer size.
        {"full", {"abcdefghijklmno", "x"}, 16, "abcdefghijklmno"},
        {"first line too long", {"abcdefghijklmnop", "x"}, 16, ""},
        {"an empty line", {"a", "", "b"}, 16, "a" + us + us + "b"},
    };
    for (const Case& c : cases) {
        const std::string reply = TrafficLinesAnswer(c.lines, c.size);
        EXPECT_EQ(reply, c.reply) << c.name;
        // Strictly less, because the terminating zero needs the last byte of the buffer.
        EXPECT_LT(reply.size(), c.size) << c.name;
    }
}

TEST(VelmarRequest, TrafficViewOfMoreLinesThanFit) {
    CFakeAnswers answers;
    for (int i = 0; i < 60; ++i) answers.m_Lines.push_back("[12/19/26 13:00:" + std::to_string(i) + "] " + std::string(90, 'T'));
    const std::string reply = Ask(answers, Question("APP VIEW"));
    ASSERT_FALSE(reply.empty());
    EXPECT_NE(reply.back(), VELMAR_LINE_SEPARATOR);
    // Whole lines only, the newest first, as many as fit.
    std::vector<std::string> sent;
    std::size_t start = 0;
    for (std::size_t end; (end = reply.find(VELMAR_LINE_SEPARATOR, start)) != std::string::npos; start = end + 1)
        sent.push_back(reply.substr(start, end - start));
    // The last line has no separator after it, so the loop leaves it over.
    sent.push_back(reply.substr(start));
    // Must hold before the last check, which indexes the first line that was not sent.
    ASSERT_LT(sent.size(), answers.m_Lines.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], answers.m_Lines[i]);
    // Proves that no line was dropped too early: the next one with its separator would have
    // reached the buffer size.
    EXPECT_GE(reply.size() + 1 + answers.m_Lines[sent.size()].size(), kReplySize);
}

TEST(VelmarRequest, SettingsFormNamesANewFileEachTimeOrTheFailure) {
    // The process id keeps test runs that happen at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmar_request_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    CFakeAnswers answers;
    answers.m_strFolder = (folder / "state").string();  // made when missing

    const std::string first = Ask(answers, Question("APP SETTINGS FORM"));
    const std::string second = Ask(answers, Question("APP SETTINGS FORM"));
    // The fake creates nothing, so the folder and its missing parent must come from answering the
    // request.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "state"));
    ASSERT_EQ(answers.m_Paths.size(), 2u);
    EXPECT_EQ(first, answers.m_Paths[0]);
    EXPECT_EQ(second, answers.m_Paths[1]);
    EXPECT_NE(first, second);
    const std::string prefix = answers.m_strFolder + "/";
    for (const std::string& path : answers.m_Paths) {
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
        const std::string name = path.substr(prefix.size());
        EXPECT_EQ(name.size(), 36u + 4u) << name;  // a UUID and ".tmp"
        EXPECT_EQ(name.substr(36), ".tmp");
    }
    // The prefix was built before this change and still has a single separator, so the new path
    // must start with the same text.
    answers.m_strFolder += "/";  // a folder that ends with its separator gets no second one
    Ask(answers, Question("APP SETTINGS FORM"));
    EXPECT_EQ(answers.m_Paths.back().rfind(prefix, 0), 0u);
    EXPECT_EQ(answers.m_Paths.back().find("//"), std::string::npos);

    const std::string error = "ERROR\x1e";
    struct Case {
        ESnapshotResult result;
        std::string reply;
    };
    const Case cases[] = {
        {ESnapshotResult::NoDialog, error + "Failed to create dialog window."},
        {ESnapshotResult::NotFrozen, error + "Failed to prepare dialog for conversion to BMP file."},
    };
    for (const Case& c : cases) {
        answers.m_Result = c.result;
        EXPECT_EQ(Ask(answers, Question("APP SETTINGS FORM")), c.reply);
    }
    // Kept out of the table because the reply quotes a path made during the call; the expected
    // text can be built only afterwards, from the recorded path.
    answers.m_Result = ESnapshotResult::NotWritten;
    const std::string failed = Ask(answers, Question("APP SETTINGS FORM"));
    EXPECT_EQ(failed, error + "Failed to create BMP file: \"" + answers.m_Paths.back() + "\"");

    answers.m_strFolder.clear();
    // An unchanged count shows that without a folder the request fails before a snapshot is asked
    // for.
    const std::size_t asked = answers.m_Paths.size();
    EXPECT_EQ(Ask(answers, Question("APP SETTINGS FORM")), error + "Cannot determine common documents folder for BMP file.");
    EXPECT_EQ(answers.m_Paths.size(), asked);
    std::filesystem::remove_all(folder);
}

}  // namespace
