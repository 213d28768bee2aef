/*
 * Drives the timed wait box with a running event loop: RunTimed blocks its caller but lets timers
 * fire, and those timers watch the box, click its buttons, close it or quit the application. A
 * test that waits therefore sets up its watcher or delayed action first, then makes the blocking
 * call, then checks the answer and the state the box is left in. Tests of AskTimed and
 * ShowTimedMessage hold no pointer to the box and look for it among the top-level windows. The
 * length of a second, the main window hook and the operator messages are shared by the whole
 * process, so the fixture resets them after each test.
 */
#include "core/ui/wait_dlg.h"

#include "core/timed_message.h"
#include "core/ui/qt_operator_messages.h"

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kPleaseWait = QStringLiteral("Please Wait . . .");

// An unknown id gives null, and so does an id of another kind of widget, because qobject_cast
// passes null on and refuses other types.
QLabel* Label(const CWaitDlg& box, int id) { return qobject_cast<QLabel*>(box.Item(id)); }
QPushButton* Button(const CWaitDlg& box, int id) { return qobject_cast<QPushButton*>(box.Item(id)); }

// The name goes in as given, so callers include the quotes themselves: 3 and "\"No\"" give 3
// seconds until "No" is automatically selected.
QString Countdown(int seconds, const char* name) {
    return QStringLiteral("%1 seconds until %2 is automatically selected").arg(seconds).arg(QLatin1String(name));
}

// Runs a check every millisecond while it lives, so that a test can watch a box during its wait.
class CWatcher {
public:
    // The timer's slot holds this, which stays valid because the QTimer member keeps a watcher
    // from being copied. Declare a watcher after the locals its check captures: it is then
    // destroyed first, and no check can run on dead variables.
    explicit CWatcher(std::function<void()> check) : m_check(std::move(check)) {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_check(); });
        m_timer.start();
    }

private:
    std::function<void()> m_check;
    QTimer m_timer;
};

// Runs fn once after ms, on the user-interface thread's event loop.
void After(int ms, std::function<void()> fn) { QTimer::singleShot(ms, qApp, std::move(fn)); }

// The wait box among the top-level windows, or null.
CWaitDlg* FindBox() {
    // Checks call this on each tick, also before the box is made and after it is gone, so callers
    // must handle null.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = dynamic_cast<CWaitDlg*>(widget)) return box;
    }
    return nullptr;
}

// Records the distinct texts a label shows, in order.
void Record(std::vector<QString>& seen, const QString& text) {
    // Compares with the last entry only: a text polled many times is entered once, but a text that
    // returns after a different one is entered again.
    if (seen.empty() || seen.back() != text) seen.push_back(text);
}

class WaitDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMainWindowHook(nullptr);
        // 1000 ms is the real length of a second. Countdown tests shorten it after this point to
        // finish quickly.
        CWaitDlg::SetSecondLengthForTesting(1000);
    }
    void TearDown() override {
        // A hook may refer to a main window that was local to the test and is gone by now, so it
        // must not stay installed.
        SetMainWindowHook(nullptr);
        CWaitDlg::SetSecondLengthForTesting(1000);
        SetOperatorMessages(nullptr);
    }
};

}  // namespace

TEST_F(WaitDlgTest, NewBoxIsThePleaseWaitWindow) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.size(), QSize(372, 132));
    EXPECT_TRUE(box.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(Label(box, IDC_WAIT_STATUS)->text(), kPleaseWait);
    EXPECT_TRUE(Label(box, IDC_WAIT_STATUS)->isVisible());
    // Masked because the alignment value also carries vertical flags.
    EXPECT_EQ(Label(box, IDC_WAIT_STATUS)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(Button(box, IDC_WAIT_YES)->isHidden());
    EXPECT_TRUE(Button(box, IDC_WAIT_NO)->isHidden());
    EXPECT_EQ(Button(box, IDC_WAIT_YES)->text(), QStringLiteral("Yes"));
    EXPECT_EQ(Button(box, IDC_WAIT_NO)->text(), QStringLiteral("No"));
    EXPECT_EQ(box.Item(1234), nullptr);
    EXPECT_TRUE(box.DestroyWindow());
    EXPECT_FALSE(box.isVisible());
    // The first call took the window down, so a second one has nothing to destroy and says so.
    EXPECT_FALSE(box.DestroyWindow());
}

TEST_F(WaitDlgTest, TenSecondsCountDownToOneAndAnswerOkAfterTenTicks) {
    // The time out is still given in real milliseconds: 10000 makes ten seconds of 40 ms each,
    // about 400 ms in all.
    CWaitDlg::SetSecondLengthForTesting(40);
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    box.SetMessage(QStringLiteral("Interfaces started"));
    QLabel* status = Label(box, IDC_WAIT_STATUS);
    QPushButton* yes = Button(box, IDC_WAIT_YES);
    // A box of type ANSWER_OK has no button of its own: it shows the No button with the caption
    // OK.
    QPushButton* ok = Button(box, IDC_WAIT_NO);

    std::vector<QString> seen;
    bool waiting = false;
    bool sawWaiting = false;
    bool buttonsRight = true;
    CWatcher watcher([&] {
        Record(seen, status->text());
        // The two flags gather in opposite ways: waiting has to be seen true at least once, while
        // the buttons have to be right at every check.
        sawWaiting = sawWaiting || waiting;
        buttonsRight = buttonsRight && ok->isVisible() && ok->text() == QStringLiteral("OK") && ok->isDefault() &&
                       yes->isHidden() && status->isVisible();
    });
    QElapsedTimer clock;
    clock.start();
    const int answer = box.RunTimed(10000, ANSWER_OK, nullptr, &waiting);
    const qint64 elapsed = clock.elapsed();

    EXPECT_EQ(answer, ANSWER_OK);
    std::vector<QString> expected;
    // The texts run from 10 down to 1. Zero is not shown, because the tenth tick already ends the
    // wait.
    for (int n = 10; n >= 1; --n) expected.push_back(Countdown(n, "\"OK\""));
    EXPECT_EQ(seen, expected);
    // The lower bound is 390 ms, which leaves 10 ms for timers that fire slightly early. The upper
    // bound is half of ten real seconds, so it fails if the shortened second is ignored.
    EXPECT_GE(elapsed, 10 * 40 - 10);
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(sawWaiting);
    EXPECT_FALSE(waiting);
    EXPECT_TRUE(buttonsRight);
    // Afterwards the box is the wait window again.
    EXPECT_EQ(status->text(), kPleaseWait);
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(yes->isHidden());
    EXPECT_TRUE(ok->isHidden());
}

TEST_F(WaitDlgTest, ACountdownSecondLastsOneSecond) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    QLabel* status = Label(box, IDC_WAIT_STATUS);
    std::vector<QString> seen;
    CWatcher watcher([&] { Record(seen, status->text()); });
    QElapsedTimer clock;
    clock.start();
    // Runs with the real second: 2000 ms shows 2, then 1, and answers after about two seconds.
    EXPECT_EQ(box.RunTimed(2000, ANSWER_YES, nullptr, nullptr), ANSWER_YES);
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(seen, (std::vector<QString>{Countdown(2, "\"Yes\""), Countdown(1, "\"Yes\"")}));
    EXPECT_GE(elapsed, 1990);
    EXPECT_LT(elapsed, 6000);
}

TEST_F(WaitDlgTest, FifteenHundredMsHidesTheStatusLineAndAnswersAfterTheTimeOut) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    QLabel* status = Label(box, IDC_WAIT_STATUS);
    bool statusShown = false;
    bool ticked = false;
    CWatcher watcher([&] {
        // Both flags stay set once raised, so a status line that appears or changes for a single
        // check is still caught.
        statusShown = statusShown || !status->isHidden();
        ticked = ticked || status->text() != kPleaseWait;
    });
    QElapsedTimer clock;
    clock.start();
    // 1500 ms brings no countdown, unlike the 2000 ms of the test before. The status line is
    // hidden with its text untouched, and the box still waits the full 1500 ms instead of rounding
    // to whole seconds.
    EXPECT_EQ(box.RunTimed(1500, ANSWER_OK, nullptr, nullptr), ANSWER_OK);
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 1490);
    EXPECT_LT(elapsed, 6000);
    EXPECT_FALSE(statusShown);
    EXPECT_FALSE(ticked);
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->text(), kPleaseWait);
}

TEST_F(WaitDlgTest, NoTimeOutWaitsForAClick) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    QLabel* status = Label(box, IDC_WAIT_STATUS);
    QPushButton* yes = Button(box, IDC_WAIT_YES);
    bool statusShown = false;
    bool bothShown = true;
    CWatcher watcher([&] {
        statusShown = statusShown || !status->isHidden();
        bothShown = bothShown && yes->isVisible() && Button(box, IDC_WAIT_NO)->isVisible();
    });
    // With no time out this click is what ends the wait. It goes to Yes while the default is No,
    // so the answer can't be mistaken for the default.
    After(300, [yes] { QTest::mouseClick(yes, Qt::LeftButton); });
    QElapsedTimer clock;
    clock.start();
    bool waiting = false;
    EXPECT_EQ(box.RunTimed(0, ANSWER_NO, nullptr, &waiting), ANSWER_YES);
    // The click comes after 300 ms; 20 ms are allowed for a timer that fires early.
    EXPECT_GE(clock.elapsed(), 280);
    EXPECT_FALSE(waiting);
    EXPECT_FALSE(statusShown);
    EXPECT_TRUE(bothShown);
    EXPECT_FALSE(status->isHidden());
}

TEST_F(WaitDlgTest, OkBoxAnswersOkOnlyFromTheVisibleButton) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    QPushButton* yes = Button(box, IDC_WAIT_YES);
    QPushButton* ok = Button(box, IDC_WAIT_NO);
    bool waitingAfterHiddenClick = false;
    bool waiting = false;
    // The hidden Yes button of an OK box gives no answer, even when clicked from code.
    After(50, [&] {
        yes->click();
        // The second delay gives RunTimed time to return if the hidden click had counted, so that
        // the flag is read after its effect would show.
        After(50, [&] {
            waitingAfterHiddenClick = waiting;
            QTest::mouseClick(ok, Qt::LeftButton);
        });
    });
    EXPECT_EQ(box.RunTimed(0, ANSWER_OK, nullptr, &waiting), ANSWER_OK);
    EXPECT_TRUE(waitingAfterHiddenClick);
}

TEST_F(WaitDlgTest, ClickOnNoAnswersNo) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    // Each click is armed for the RunTimed call right after it. One box serves all three waits, so
    // a caption or answer left over from one would show up in the next.
    After(50, [&] { QTest::mouseClick(Button(box, IDC_WAIT_NO), Qt::LeftButton); });
    EXPECT_EQ(box.RunTimed(0, ANSWER_YES, nullptr, nullptr), ANSWER_NO);
    // The caption of the No button comes back after an OK box.
    After(50, [&] { QTest::mouseClick(Button(box, IDC_WAIT_NO), Qt::LeftButton); });
    EXPECT_EQ(box.RunTimed(0, ANSWER_OK, nullptr, nullptr), ANSWER_OK);
    After(50, [&] {
        EXPECT_EQ(Button(box, IDC_WAIT_NO)->text(), QStringLiteral("No"));
        QTest::mouseClick(Button(box, IDC_WAIT_NO), Qt::LeftButton);
    });
    EXPECT_EQ(box.RunTimed(0, ANSWER_YES, nullptr, nullptr), ANSWER_NO);
}

TEST_F(WaitDlgTest, CallersCountdownFormatIsFilledWithTheSecondsOnly) {
    CWaitDlg::SetSecondLengthForTesting(30);
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    QLabel* status = Label(box, IDC_WAIT_STATUS);
    std::vector<QString> seen;
    CWatcher watcher([&] { Record(seen, status->text()); });
    // Only the first %d takes the seconds, and %% becomes one percent sign; %s and the second %d
    // stay as written. Handing such a format to printf with one number would read arguments that
    // were never passed. At 30 ms a second, 3000 ms gives the texts for 3, 2 and 1.
    EXPECT_EQ(box.RunTimed(3000, ANSWER_NO, "%s: closing in %d s (100%%) %d", nullptr), ANSWER_NO);
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("%s: closing in 3 s (100%) %d"),
                                          QStringLiteral("%s: closing in 2 s (100%) %d"),
                                          QStringLiteral("%s: closing in 1 s (100%) %d")}));
    EXPECT_EQ(status->text(), kPleaseWait);
}

TEST_F(WaitDlgTest, UnknownTypeCountsDownToItself) {
    CWaitDlg::SetSecondLengthForTesting(30);
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    QLabel* status = Label(box, IDC_WAIT_STATUS);
    std::vector<QString> seen;
    bool yesDefault = false;
    CWatcher watcher([&] {
        Record(seen, status->text());
        yesDefault = yesDefault || Button(box, IDC_WAIT_YES)->isDefault();
    });
    // 2 is a type the box has no name for. It counts down under UNKNOWN, makes Yes the default
    // button and returns the type itself on time out.
    EXPECT_EQ(box.RunTimed(2000, 2, nullptr, nullptr), 2);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), Countdown(2, "UNKNOWN"));
    EXPECT_TRUE(yesDefault);
}

TEST_F(WaitDlgTest, AskTimedWithDefaultNoMakesNoTheDefaultAndAnswersItOnTimeOut) {
    CWaitDlg::SetSecondLengthForTesting(30);
    SetOperatorMessages(std::make_shared<CQtOperatorMessages>());
    // Taken before the call and compared at the end, to show that AskTimed leaves no window
    // behind.
    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    bool noDefault = false;
    bool yesDefault = false;
    bool sawBox = false;
    std::vector<QString> seen;
    CWatcher watcher([&] {
        CWaitDlg* box = FindBox();
        if (box == nullptr) return;
        sawBox = sawBox ||
                 (box->isVisible() && Label(*box, IDC_WAIT_MESSAGE)->text() == QStringLiteral("Stop the interfaces?"));
        // The default is noted at each tick: No has to hold it at some point, and Yes must not
        // hold it even briefly.
        noDefault = noDefault || Button(*box, IDC_WAIT_NO)->isDefault();
        yesDefault = yesDefault || Button(*box, IDC_WAIT_YES)->isDefault();
        Record(seen, Label(*box, IDC_WAIT_STATUS)->text());
    });
    // 3000 ms divided by the nominal 1000 ms gives a first text of 3, whatever the shortened
    // second is.
    EXPECT_EQ(AskTimed("Stop the interfaces?", false, ANSWER_NO, 3000), ANSWER_NO);
    EXPECT_TRUE(sawBox);
    EXPECT_TRUE(noDefault);
    EXPECT_FALSE(yesDefault);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), Countdown(3, "\"No\""));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
}

TEST_F(WaitDlgTest, AskTimedWithDefaultYesAnswersYesOnTimeOutAndTheClickOtherwise) {
    SetOperatorMessages(std::make_shared<CQtOperatorMessages>());
    // The first question runs out after 1500 ms and gives its default. The second has the same
    // default but no time out, so its No can only come from the click.
    EXPECT_EQ(AskTimed("Reload?", false, ANSWER_YES, 1500), ANSWER_YES);
    After(100, [] {
        if (CWaitDlg* box = FindBox()) QTest::mouseClick(Button(*box, IDC_WAIT_NO), Qt::LeftButton);
    });
    EXPECT_EQ(AskTimed("Reload?", false, ANSWER_YES, 0), ANSWER_NO);
}

TEST_F(WaitDlgTest, ShowTimedMessageShowsTheTextWithOk) {
    CWaitDlg::SetSecondLengthForTesting(20);
    SetOperatorMessages(std::make_shared<CQtOperatorMessages>());
    QApplication::setApplicationDisplayName(QStringLiteral("Card Server Test"));
    bool sawBox = false;
    CWatcher watcher([&] {
        CWaitDlg* box = FindBox();
        if (box == nullptr || !box->isVisible()) return;
        // Assigned and not gathered, so the last check made while the box is visible decides:
        // text, caption and title must all hold together then.
        sawBox = Label(*box, IDC_WAIT_MESSAGE)->text() == QStringLiteral("Server started") &&
                 Button(*box, IDC_WAIT_NO)->text() == QStringLiteral("OK") &&
                 box->windowTitle() == QStringLiteral("Card Server Test");
    });
    ShowTimedMessage("Server started", false, false, 2000);
    EXPECT_TRUE(sawBox);
}

TEST_F(WaitDlgTest, MessagesUpToFortyCharactersAreCentredLongerOnesLeftAligned) {
    CWaitDlg box;
    // The labels exist from the constructor on, so a message can be set and inspected without
    // Create.
    QLabel* message = Label(box, IDC_WAIT_MESSAGE);
    box.SetMessage(QString(40, QLatin1Char('m')));
    EXPECT_EQ(message->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(message->text(), QString(40, QLatin1Char('m')));
    box.SetMessage(QString(41, QLatin1Char('m')));
    EXPECT_EQ(message->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    // A short text after a long one shows that the alignment is chosen anew for each message and
    // does not stay left.
    box.SetMessage(QStringLiteral("short"));
    EXPECT_EQ(message->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The message is plain text: markup is shown as written.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
}

TEST_F(WaitDlgTest, EnterAndEscapeChangeNothing) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    QPushButton* yes = Button(box, IDC_WAIT_YES);
    bool waiting = false;
    bool stillWaiting = false;
    bool stillVisible = false;
    After(50, [&] {
        // In a plain Qt dialog Enter presses the default button and Escape rejects. Keys go to the
        // box and to Yes, the default here, because either may be the one that receives them.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(&box, key);
            QTest::keyClick(yes, key);
        }
        // Space normally presses a focused Qt button, so it must be ignored as well.
        QTest::keyClick(yes, Qt::Key_Space);
        box.accept();
        box.reject();
        // The operator closing the window through the window system (sent as QTest sends its input).
        QCloseEvent close;
        // The spontaneous flag is what sets a close from the window system apart from a call of
        // close(), which does end the wait.
        QSpontaneKeyEvent::setSpontaneous(&close);
        // Calls notify directly because sendEvent would clear the spontaneous flag first.
        qApp->notify(&box, &close);
        // The delay lets a wait that was wrongly ended unwind before the state is read. The click
        // on No then gives an answer other than the default Yes, so none of the earlier input can
        // have produced it.
        After(50, [&] {
            stillWaiting = waiting;
            stillVisible = box.isVisible() && yes->isVisible();
            QTest::mouseClick(Button(box, IDC_WAIT_NO), Qt::LeftButton);
        });
    });
    EXPECT_EQ(box.RunTimed(0, ANSWER_YES, nullptr, &waiting), ANSWER_NO);
    EXPECT_TRUE(stillWaiting);
    EXPECT_TRUE(stillVisible);
}

TEST_F(WaitDlgTest, CloseFromTheProgramEndsTheWaitWithTheCurrentAnswer) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    bool waiting = false;
    After(50, [&box] { box.close(); });
    // Until a button is clicked the current answer is the default, so this close returns Yes.
    EXPECT_EQ(box.RunTimed(0, ANSWER_YES, nullptr, &waiting), ANSWER_YES);
    EXPECT_FALSE(waiting);
    EXPECT_FALSE(box.isVisible());
}

TEST_F(WaitDlgTest, HiddenMainWindowKeepsATimedBoxInvisibleButNotAnEndlessOne) {
    QWidget mainWindow;  // exists, never shown: as in the tray
    SetMainWindowHook([&mainWindow] { return &mainWindow; });
    CWaitDlg box;
    // Creation succeeds although nothing appears: callers can't take a true result to mean that
    // the box is visible.
    ASSERT_TRUE(CreateWaitWindow(box));
    EXPECT_FALSE(box.isVisible());
    // With a main window there is no caption.
    EXPECT_TRUE(box.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Even an explicit show is refused while the main window is hidden.
    box.show();
    EXPECT_FALSE(box.isVisible());

    bool everVisible = false;
    {
        // The block ends the watcher before everVisible is used again below, where a later check
        // could otherwise overwrite its meaning.
        CWatcher watcher([&] { everVisible = everVisible || box.isVisible(); });
        EXPECT_EQ(box.RunTimed(300, ANSWER_OK, nullptr, nullptr), ANSWER_OK);
    }
    EXPECT_FALSE(everVisible);
    EXPECT_FALSE(box.isVisible());

    After(100, [&] {
        // Read before the click, since the box may hide itself again once it is answered.
        everVisible = box.isVisible();
        QTest::mouseClick(Button(box, IDC_WAIT_YES), Qt::LeftButton);
    });
    // Without a time out an invisible box could never be answered, so it has to show itself in
    // spite of the hidden main window.
    EXPECT_EQ(box.RunTimed(0, ANSWER_NO, nullptr, nullptr), ANSWER_YES);
    EXPECT_TRUE(everVisible);
}

TEST_F(WaitDlgTest, VisibleMainWindowLetsTheBoxShow) {
    QWidget mainWindow;
    mainWindow.show();
    SetMainWindowHook([&mainWindow] { return &mainWindow; });
    CWaitDlg box;
    ASSERT_TRUE(CreateWaitWindow(box));
    EXPECT_TRUE(box.isVisible());
    // The main window is the owner of a box without a parent.
    EXPECT_FALSE(mainWindow.isEnabled());
    EXPECT_TRUE(box.isEnabled());
    // Called explicitly, so that the main window can be checked while the box object still exists.
    box.DestroyWindow();
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST_F(WaitDlgTest, WithoutMainWindowTheBoxGetsACaptionWithTheApplicationTitle) {
    QApplication::setApplicationDisplayName(QStringLiteral("Card Server Test"));
    CWaitDlg box;
    // No hook is installed, so there is no main window to own the box, and it needs a title of its
    // own.
    ASSERT_TRUE(CreateWaitWindow(box));
    EXPECT_TRUE(box.isVisible());
    EXPECT_FALSE(box.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(box.windowFlags().testFlag(Qt::WindowTitleHint));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Card Server Test"));
    // The caption is added outside the box.
    EXPECT_EQ(box.size(), QSize(372, 132));
}

TEST_F(WaitDlgTest, OwnerIsDisabledWhileTheBoxIsUpAndEnabledAfter) {
    QWidget owner;
    auto* child = new QWidget(&owner);
    owner.show();
    {
        // The parent is only a child widget; it is the top-level window around it that gets
        // disabled.
        CWaitDlg box(child);
        ASSERT_TRUE(box.Create());
        EXPECT_FALSE(owner.isEnabled());
        // In Qt, disabling a widget does not reach child windows, so the box stays usable inside
        // its disabled owner.
        EXPECT_TRUE(box.isEnabled());
        // The box's own buttons still answer.
        After(50, [&] { QTest::mouseClick(Button(box, IDC_WAIT_NO), Qt::LeftButton); });
        EXPECT_EQ(box.RunTimed(0, ANSWER_YES, nullptr, nullptr), ANSWER_NO);
        // The end of a wait does not free the owner. That happens when the window is destroyed, so
        // one box can ask several times without letting input through in between.
        EXPECT_FALSE(owner.isEnabled());
        box.DestroyWindow();
        EXPECT_TRUE(owner.isEnabled());
    }
    {
        // The destructor enables the owner too.
        CWaitDlg box;
        // Here the owner comes through Create, not through the constructor, and is treated alike.
        ASSERT_TRUE(box.Create(&owner));
        EXPECT_FALSE(owner.isEnabled());
    }
    EXPECT_TRUE(owner.isEnabled());
    {
        // An owner that was disabled already stays disabled.
        owner.setEnabled(false);
        // The box has to remember whether it did the disabling itself; enabling the owner
        // regardless would undo the caller's own setting.
        CWaitDlg box;
        ASSERT_TRUE(box.Create(&owner));
        box.DestroyWindow();
        EXPECT_FALSE(owner.isEnabled());
        owner.setEnabled(true);
    }
}

TEST_F(WaitDlgTest, BoxDeletedDuringItsWaitEndsTheWait) {
    QWidget owner;
    owner.show();
    auto* box = new CWaitDlg(&owner);
    ASSERT_TRUE(box->Create());
    // The pointer is captured by reference, so that setting it to null shows the test that the
    // deletion took place during the wait.
    After(50, [&box] {
        delete box;
        box = nullptr;
    });
    bool waiting = false;
    // The box no longer exists when RunTimed returns, so neither the answer nor the clearing of
    // the flag may depend on its members after the wait.
    EXPECT_EQ(box->RunTimed(0, ANSWER_YES, nullptr, &waiting), ANSWER_YES);
    EXPECT_EQ(box, nullptr);
    EXPECT_FALSE(waiting);
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(WaitDlgTest, DestroyWindowDuringItsWaitEndsTheWait) {
    QWidget owner;
    owner.show();
    CWaitDlg box(&owner);
    ASSERT_TRUE(box.Create());
    // Unlike a deletion, this leaves the object alive; only its window goes, and that is enough to
    // end the wait and free the owner.
    After(50, [&box] { box.DestroyWindow(); });
    EXPECT_EQ(box.RunTimed(0, ANSWER_NO, nullptr, nullptr), ANSWER_NO);
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(WaitDlgTest, QuitDuringTheWaitEndsItAtOnceWithTheCurrentAnswer) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    int answer = -1;
    // Starts as true, so that false afterwards proves that RunTimed cleared it.
    bool waiting = true;
    qint64 waited = -1;
    // RunTimed has to start inside exec, so that the quit meets a wait nested in the application's
    // own loop. The zero delay runs it as soon as that loop turns.
    After(0, [&] {
        QElapsedTimer clock;
        clock.start();
        answer = box.RunTimed(0, ANSWER_NO, nullptr, &waiting);
        waited = clock.elapsed();
    });
    After(100, [] { QCoreApplication::quit(); });
    QElapsedTimer total;
    total.start();
    // exec can't return before the nested wait does, so a wait that ignored the quit would hang
    // here.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(answer, ANSWER_NO);
    EXPECT_FALSE(waiting);
    // The quit comes after 100 ms; at least 80 ms of waiting show that the wait lasted until then
    // and did not return at once.
    EXPECT_GE(waited, 80);
    EXPECT_LT(total.elapsed(), 3000);
    // The box is the wait window again.
    EXPECT_TRUE(Button(box, IDC_WAIT_YES)->isHidden());
    EXPECT_FALSE(Label(box, IDC_WAIT_STATUS)->isHidden());
}

TEST_F(WaitDlgTest, ExitDuringACountdownEndsItWithTheDefault) {
    CWaitDlg box;
    ASSERT_TRUE(box.Create());
    int answer = -1;
    After(0, [&] { answer = box.RunTimed(10000, ANSWER_OK, nullptr, nullptr); });
    After(100, [] { QCoreApplication::exit(3); });
    QElapsedTimer total;
    total.start();
    // The exit code must pass through the nested wait unchanged. The 3000 ms limit below shows
    // that the rest of the 10 s countdown is dropped.
    EXPECT_EQ(QCoreApplication::exec(), 3);
    EXPECT_EQ(answer, ANSWER_OK);
    EXPECT_LT(total.elapsed(), 3000);
    EXPECT_EQ(Label(box, IDC_WAIT_STATUS)->text(), kPleaseWait);
}

TEST_F(WaitDlgTest, RunTimedWithoutWindowAnswersAsATimeOut) {
    CWaitDlg box;
    bool waiting = true;
    // Create was not called, so there is nothing to click. Even a time out of 0, otherwise
    // endless, returns the default at once.
    EXPECT_EQ(box.RunTimed(0, ANSWER_NO, nullptr, &waiting), ANSWER_NO);
    EXPECT_FALSE(waiting);
    EXPECT_FALSE(box.isVisible());
}

TEST_F(WaitDlgTest, SilentModeCreatesNoWidget) {
    SetOperatorMessages(std::make_shared<CQtOperatorMessages>());
    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    // Counts child and hidden widgets too, so a box that was made but not shown would be noticed.
    const qsizetype widgetsBefore = QApplication::allWidgets().size();
    QElapsedTimer clock;
    clock.start();
    // Silent mode skips the wait as well as the window: neither the endless 0 here nor the 10000
    // ms below may hold up the caller.
    EXPECT_EQ(AskTimed("Shut down?", true, ANSWER_NO, 0), ANSWER_NO);
    EXPECT_EQ(AskTimed("Shut down?", true, ANSWER_YES, 10000), ANSWER_YES);
    ShowTimedMessage("Started", false, true, 0);
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
    EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore);
}

TEST_F(WaitDlgTest, OffTheUserInterfaceThreadNoBoxIsMadeAndTheDefaultAnswers) {
    SetOperatorMessages(std::make_shared<CQtOperatorMessages>());
    const qsizetype widgetsBefore = QApplication::allWidgets().size();
    int answer = -1;
    int direct = -1;
    std::thread worker([&] {
        answer = AskTimed("From a worker", false, ANSWER_NO, 0);
        // The backend itself reports ANSWER_NONE when it can't show a box; AskTimed turns that
        // into the caller's default.
        direct = CQtOperatorMessages().ShowMessage("From a worker", 0);
        ShowTimedMessage("From a worker", false, false, 0);
    });
    // The main thread handles no events during the join, so a call that handed its box to this
    // thread and waited for it would hang here.
    worker.join();
    EXPECT_EQ(answer, ANSWER_NO);
    EXPECT_EQ(direct, ANSWER_NONE);
    EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore);
}
