#include "core/timed_message.h"

#include "core/app_mode.h"

#include "core/log_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Records every call and answers as told.
class CRecordingMessages : public IOperatorMessages {
public:
    struct CCall {
        bool m_bQuestion;
        std::string m_strText;
        int m_nDefault;
        int m_nTimeoutMs;
        // The default lets the message and question calls leave out the icon in their braces.
        EBoxIcon m_eIcon = EBoxIcon::None;
    };

    int ShowMessage(const std::string& text, int timeoutMs) override {
        m_calls.push_back({false, text, ANSWER_OK, timeoutMs});
        return m_nAnswer;
    }
    int Ask(const std::string& text, int defaultAnswer, int timeoutMs) override {
        m_calls.push_back({true, text, defaultAnswer, timeoutMs});
        return m_nAnswer;
    }
    int ShowBox(const std::string& text, int type, EBoxIcon icon) override {
        // A box has no default answer, so its type is recorded in m_nDefault, and tests of boxes
        // read it there. Any type other than ANSWER_OK counts as a question.
        m_calls.push_back({type != ANSWER_OK, text, type, 0, icon});
        return m_nAnswer;
    }

    int m_nAnswer = ANSWER_OK;
    std::vector<CCall> m_calls;
};

// Installs a recording backend for one test and puts the silent one back afterwards.
class TimedMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test and the installed backend share ownership, so the recorded calls stay readable
        // here.
        m_pBackend = std::make_shared<CRecordingMessages>();
        SetOperatorMessages(m_pBackend);
    }
    void TearDown() override { SetOperatorMessages(nullptr); }

    std::shared_ptr<CRecordingMessages> m_pBackend;
};

// Joins the files in whatever order the folder lists them, so the result suits searching but not
// comparing the order of entries.
std::string ReadFolder(const fs::path& folder) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        all += content.str();
    }
    return all;
}

}  // namespace

TEST(OperatorMessagesBackend, SilentUntilOneIsInstalledAndAfterReset) {
    SetOperatorMessages(nullptr);
    // Passing nullptr installs no null backend but brings back the silent one, and the last check
    // expects the very same object again.
    const auto silent = GetOperatorMessages();
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->ShowMessage("text", 0), ANSWER_OK);
    EXPECT_EQ(silent->Ask("text", ANSWER_YES, 0), ANSWER_YES);
    EXPECT_EQ(silent->Ask("text", ANSWER_NO, 5000), ANSWER_NO);

    auto installed = std::make_shared<CRecordingMessages>();
    SetOperatorMessages(installed);
    EXPECT_EQ(GetOperatorMessages(), installed);
    SetOperatorMessages(nullptr);
    EXPECT_EQ(GetOperatorMessages(), silent);
}

TEST(OperatorMessagesBackend, DefaultBackendAnswersAtOnceWithoutSilentFlag) {
    SetOperatorMessages(nullptr);
    EXPECT_EQ(AskTimed("Continue?", false, ANSWER_NO, 0), ANSWER_NO);
    EXPECT_EQ(AskTimed("Continue?", false, ANSWER_YES, 0), ANSWER_YES);
    ShowTimedMessage("Nothing to see", false, false, 0);
}

TEST(OperatorMessagesBackend, SettingAndGettingFromManyThreads) {
    auto installed = std::make_shared<CRecordingMessages>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. Even threads switch the
        // backend while odd ones read it, and no reader may see null in between.
        threads.emplace_back([t, &installed] {
            for (int i = 0; i < 500; ++i) {
                if (t % 2 == 0) {
                    SetOperatorMessages(i % 2 == 0 ? installed : nullptr);
                } else {
                    EXPECT_NE(GetOperatorMessages(), nullptr);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    SetOperatorMessages(nullptr);
    EXPECT_NE(GetOperatorMessages(), installed);
}

TEST_F(TimedMessageTest, SilentAnswersTheDefaultWithoutTheBackend) {
    // The preset answer differs from the default used first, so an answer taken from the backend
    // by mistake would show.
    m_pBackend->m_nAnswer = ANSWER_YES;
    EXPECT_EQ(AskTimed("Shut down?", true, ANSWER_NO, 0), ANSWER_NO);
    EXPECT_EQ(AskTimed("Shut down?", true, ANSWER_YES, 10000), ANSWER_YES);
    // The first flag asks for logging and the second for silence, whereas AskTimed takes only the
    // silent flag.
    ShowTimedMessage("Started", false, true, 0);
    EXPECT_TRUE(m_pBackend->m_calls.empty());
}

TEST_F(TimedMessageTest, NotSilentGoesToTheBackend) {
    m_pBackend->m_nAnswer = ANSWER_YES;
    // The backend's answer wins over the default ANSWER_NO.
    EXPECT_EQ(AskTimed("Stop the interfaces?", false, ANSWER_NO, 10000), ANSWER_YES);
    ShowTimedMessage("Interfaces stopped", false, false, 0);

    ASSERT_EQ(m_pBackend->m_calls.size(), 2u);
    EXPECT_TRUE(m_pBackend->m_calls[0].m_bQuestion);
    EXPECT_EQ(m_pBackend->m_calls[0].m_strText, "Stop the interfaces?");
    EXPECT_EQ(m_pBackend->m_calls[0].m_nDefault, ANSWER_NO);
    EXPECT_EQ(m_pBackend->m_calls[0].m_nTimeoutMs, 10000);
    EXPECT_FALSE(m_pBackend->m_calls[1].m_bQuestion);
    EXPECT_EQ(m_pBackend->m_calls[1].m_strText, "Interfaces stopped");
    EXPECT_EQ(m_pBackend->m_calls[1].m_nTimeoutMs, 0);
}

TEST_F(TimedMessageTest, NoWindowGivesTheTimeOutAnswer) {
    // ANSWER_NONE means that nobody could be asked, so the caller's default is returned although
    // the backend was called.
    m_pBackend->m_nAnswer = ANSWER_NONE;
    EXPECT_EQ(AskTimed("Question", false, ANSWER_NO, 0), ANSWER_NO);
    EXPECT_EQ(AskTimed("Question", false, ANSWER_YES, 0), ANSWER_YES);
    ShowTimedMessage("Message", false, false, 0);
    EXPECT_EQ(m_pBackend->m_calls.size(), 3u);
}

TEST_F(TimedMessageTest, MessageBoxesAreSilentInServiceModeAndTakeTheSilentAnswerWithoutAWindow) {
    struct SCase {
        bool service;
        int backendAnswer;
        int expected;
        std::size_t calls;
    };
    const SCase cases[] = {
        {false, ANSWER_NO, ANSWER_NO, 1},    // the operator's answer
        {false, ANSWER_YES, ANSWER_YES, 1},  // the operator's answer
        {false, ANSWER_NONE, ANSWER_NO, 1},  // no window: the silent answer
        {true, ANSWER_YES, ANSWER_NO, 0},    // service mode: nothing shown
    };
    for (const SCase& c : cases) {
        // One backend serves all rows, so calls left from the row before would spoil the count.
        m_pBackend->m_calls.clear();
        m_pBackend->m_nAnswer = c.backendAnswer;
        SAppMode mode;
        mode.m_bRunningAsService = c.service;
        SetAppMode(mode);
        EXPECT_EQ(ShowMessageBox("Try Again?", ANSWER_YES, EBoxIcon::Question, ANSWER_NO), c.expected);
        // Must hold before the first call is read, or the index could point past the end.
        ASSERT_EQ(m_pBackend->m_calls.size(), c.calls);
        if (c.calls == 1) {
            EXPECT_EQ(m_pBackend->m_calls[0].m_strText, "Try Again?");
            EXPECT_EQ(m_pBackend->m_calls[0].m_nDefault, ANSWER_YES);
            EXPECT_EQ(m_pBackend->m_calls[0].m_eIcon, EBoxIcon::Question);
        }
    }
    // The mode outlives this test, and service mode would silence the boxes of later ones.
    SetAppMode(SAppMode{});
}

// Once the process is asked to end no box comes up: questions take their default at once and a logged
// message is still logged.
TEST_F(TimedMessageTest, OnceTheWaitsAreEndedNothingIsShown) {
    EndOperatorWaits();
    EXPECT_TRUE(OperatorWaitsEnded());
    m_pBackend->m_nAnswer = ANSWER_NO;
    EXPECT_EQ(AskTimed("Retry?", false, ANSWER_YES, 0), ANSWER_YES);
    ShowTimedMessage("Message", false, false, 0);
    EXPECT_EQ(ShowMessageBox("Try Again?", ANSWER_YES, EBoxIcon::Question, ANSWER_NO), ANSWER_NO);
    EXPECT_EQ(AppMessageBox("Really?", MB_YESNO), ANSWER_YES);
    EXPECT_TRUE(m_pBackend->m_calls.empty());
    ResumeOperatorWaitsForTesting();
    EXPECT_FALSE(OperatorWaitsEnded());
    EXPECT_EQ(AskTimed("Retry?", false, ANSWER_YES, 0), ANSWER_NO);
}

// The style's buttons, icon and default button reach the box; service mode and a box that cannot be
// shown answer with the default button.
TEST_F(TimedMessageTest, TheApplicationsMessageBoxShowsItsStyleAndIsSilentInServiceMode) {
    struct SCase {
        const char* name;
        unsigned style;
        bool service;
        int backendAnswer;
        int expected;
        bool shown;
        int boxType;
        EBoxIcon icon;
    };
    const SCase cases[] = {
        {"OK", MB_OK, false, ANSWER_OK, ANSWER_OK, true, ANSWER_OK, EBoxIcon::None},
        {"Yes and No, answered No", MB_YESNO | MB_ICONQUESTION, false, ANSWER_NO, ANSWER_NO, true, ANSWER_YES,
         EBoxIcon::Question},
        {"No as the default", MB_YESNO | MB_DEFBUTTON2, false, ANSWER_YES, ANSWER_YES, true, ANSWER_NO,
         EBoxIcon::None},
        {"no window: the default button", MB_YESNO | MB_DEFBUTTON2, false, ANSWER_NONE, ANSWER_NO, true, ANSWER_NO,
         EBoxIcon::None},
        {"service, OK", MB_OK, true, ANSWER_NONE, ANSWER_OK, false, 0, EBoxIcon::None},
        {"service, Yes as the default", MB_YESNO | MB_DEFBUTTON1, true, ANSWER_NO, ANSWER_YES, false, 0,
         EBoxIcon::None},
        {"service, No as the default", MB_YESNO | MB_DEFBUTTON2, true, ANSWER_YES, ANSWER_NO, false, 0,
         EBoxIcon::None},
        {"OK and Cancel are not offered", 0x1, false, ANSWER_OK, ANSWER_NONE, false, 0, EBoxIcon::None},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_pBackend->m_calls.clear();
        m_pBackend->m_nAnswer = c.backendAnswer;
        SAppMode mode;
        mode.m_bRunningAsService = c.service;
        SetAppMode(mode);
        EXPECT_EQ(AppMessageBox("Really?", c.style, 4711), c.expected);
        ASSERT_EQ(m_pBackend->m_calls.size(), c.shown ? 1u : 0u);
        if (!c.shown) continue;
        EXPECT_EQ(m_pBackend->m_calls[0].m_strText, "Really?");
        EXPECT_EQ(m_pBackend->m_calls[0].m_nDefault, c.boxType);
        EXPECT_EQ(m_pBackend->m_calls[0].m_eIcon, c.icon);
    }
    SetAppMode(SAppMode{});
}

namespace {

// Changes into a folder and back again, also when a test ends early.
class CCurrentFolder {
public:
    // The old folder is stored before the change, since afterwards it could no longer be asked
    // for.
    explicit CCurrentFolder(const std::string& folder) : m_before(fs::current_path()) { fs::current_path(folder); }
    ~CCurrentFolder() { fs::current_path(m_before); }
    CCurrentFolder(const CCurrentFolder&) = delete;
    CCurrentFolder& operator=(const CCurrentFolder&) = delete;

private:
    fs::path m_before;
};

}  // namespace

TEST_F(TimedMessageTest, LogsTheTextAsTextOnlyWhenAsked) {
    const fs::path before = fs::current_path();
    {
        TempFolder temp;
        // Declared after temp and so destroyed before it, which moves the process out of the
        // folder first.
        CCurrentFolder inTemp(temp.Path());
        fs::create_directory("KORVANE_LOGS");

        // The percent signs must reach the log unchanged, so the text may not be used as a format.
        ShowTimedMessage("Value %d stays %s as written", true, true, 0);
        ShowTimedMessage("Shown and logged", true, false, 0);
        ShowTimedMessage("Not logged at all", false, true, 0);
        AskTimed("Questions are not logged", true, ANSWER_YES, 0);
        ASSERT_TRUE(GetLog().Flush(10000));

        const std::string log = ReadFolder(fs::path(temp.Path()) / "KORVANE_LOGS");
        // The bracket in the search text shows that the message follows directly on the closing
        // bracket of the line's prefix.
        EXPECT_NE(log.find("]Value %d stays %s as written"), std::string::npos) << log;
        EXPECT_NE(log.find("]Shown and logged"), std::string::npos) << log;
        EXPECT_EQ(log.find("Not logged at all"), std::string::npos) << log;
        EXPECT_EQ(log.find("Questions are not logged"), std::string::npos) << log;
    }
    EXPECT_EQ(fs::current_path(), before);
    // Three messages and a question were issued, but only "Shown and logged" was not silent.
    ASSERT_EQ(m_pBackend->m_calls.size(), 1u);
    EXPECT_EQ(m_pBackend->m_calls[0].m_strText, "Shown and logged");
}

TEST(FormatString, FormatsLikePrintf) {
    EXPECT_EQ(FormatString("%d seconds until %s", 10, "\"OK\""), "10 seconds until \"OK\"");
    EXPECT_EQ(FormatString("%05d|%-3s|%%", 42, "a"), "00042|a  |%");
    EXPECT_EQ(FormatString("%s", ""), "");
    // A null format gives an empty text instead of being passed on to the formatting.
    EXPECT_EQ(FormatString(nullptr), "");
    // The result has 5002 characters with its brackets, so a small fixed buffer would cut it.
    const std::string longText(5000, 'x');
    EXPECT_EQ(FormatString("[%s]", longText.c_str()), "[" + longText + "]");
}
