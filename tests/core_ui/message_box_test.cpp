// The dialogs' standard message boxes, shown by the desktop backend on Qt's offscreen platform.

#include "core/ui/qt_operator_messages.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <thread>

namespace {

// Copied while the box is up, so that the test can compare it after ShowBox has returned.
struct SShownBox {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Once a message box is up, notes what it shows and clicks the button.
void AnswerBox(SShownBox& shown, QMessageBox::StandardButton click) {
    // ShowBox blocks until the box is answered, so the click has to come from a timer armed
    // beforehand that fires while the box waits. The timer writes to shown, which must outlive it.
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, started, &shown, click] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a box the next tick tries again. After 10 s the code goes on with null, so that
        // the assertion reports it.
        if (!box && started->elapsed() < 10000) return;
        // Stopped before the click, so that this timer can't answer a later box. Deletion is
        // deferred because the timer is still emitting its signal here.
        timer->stop();
        timer->deleteLater();
        ASSERT_NE(box, nullptr) << "no message box came up";
        shown.text = box->text();
        shown.icon = box->icon();
        shown.buttons = box->standardButtons();
        if (QAbstractButton* button = box->defaultButton()) shown.defaultButton = box->standardButton(button);
        QTest::mouseClick(box->button(click), Qt::LeftButton);
    });
    timer->start();
}

}  // namespace

TEST(QtMessageBox, ShowsTheTextWithItsButtonsAndIconAndAnswersTheClick) {
    CQtOperatorMessages backend;
    struct SCase {
        int type;
        EBoxIcon icon;
        QMessageBox::StandardButton click;
        int answer;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };
    // The type picks both the button set and the default: ANSWER_YES and ANSWER_NO each give Yes
    // and No, with the named one as default.
    const SCase cases[] = {
        {ANSWER_OK, EBoxIcon::None, QMessageBox::Ok, ANSWER_OK, QMessageBox::Ok, QMessageBox::NoButton},
        {ANSWER_YES, EBoxIcon::Question, QMessageBox::No, ANSWER_NO, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes},
        {ANSWER_YES, EBoxIcon::Question, QMessageBox::Yes, ANSWER_YES, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes},
        {ANSWER_NO, EBoxIcon::None, QMessageBox::Yes, ANSWER_YES, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
    };
    for (const SCase& c : cases) {
        SShownBox shown;
        AnswerBox(shown, c.click);
        EXPECT_EQ(backend.ShowBox("Parameter Load Failed - down\r\n\r\n  Try Again?", c.type, c.icon), c.answer);
        EXPECT_EQ(shown.text, "Parameter Load Failed - down\n\n  Try Again?") << "CR LF breaks the line";
        EXPECT_EQ(shown.icon, c.icon == EBoxIcon::Question ? QMessageBox::Question : QMessageBox::NoIcon);
        EXPECT_EQ(shown.buttons, c.buttons);
        // NoButton in a case means that the default is not compared, as for the box with OK alone.
        if (c.defaultButton != QMessageBox::NoButton) {
            EXPECT_EQ(shown.defaultButton, c.defaultButton);
        }
    }
}

TEST(QtMessageBox, OffTheUserInterfaceThreadNoBoxIsMade) {
    CQtOperatorMessages backend;
    int answer = ANSWER_OK;
    // The answer starts as ANSWER_OK, so ANSWER_NONE can only come from the call. It is read after
    // the join, when the thread can no longer write it.
    std::thread other([&] { answer = backend.ShowBox("text", ANSWER_YES, EBoxIcon::Question); });
    other.join();
    EXPECT_EQ(answer, ANSWER_NONE);
}

// The process is asked to end: the message box that is up closes at once, answered by nobody, and the
// wait box that waits ends with its time-out's answer.
TEST(QtMessageBox, EndingTheWaitsClosesTheBoxThatIsUp) {
    auto backend = std::make_shared<CQtOperatorMessages>();
    SetOperatorMessages(backend);
    auto* timer = new QTimer;
    timer->setInterval(10);
    QElapsedTimer started;
    started.start();
    QObject::connect(timer, &QTimer::timeout, [timer, &started] {
        const bool up = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        if (!up && started.elapsed() < 10000) return;
        timer->stop();
        timer->deleteLater();
        EndOperatorWaits();
    });
    timer->start();
    EXPECT_EQ(backend->ShowBox("Try Again?", ANSWER_YES, EBoxIcon::Question), ANSWER_NONE);
    EXPECT_LT(started.elapsed(), 10000) << "no box came up";
    EXPECT_EQ(ShowMessageBox("Try Again?", ANSWER_YES, EBoxIcon::Question, ANSWER_NO), ANSWER_NO)
        << "after the end every box takes the silent answer at once";
    ResumeOperatorWaitsForTesting();
    SetOperatorMessages(nullptr);
}
