#include "shell/main_frame.h"
#include "shell/view.h"

#include "platform/notice_sink.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>

TEST(TrafficView, KeepsAtMostFiftyLinesNewestFirst) {
    CMainFrame frame;
    CVRMView view(&frame);
    for (int i = 1; i <= 50; ++i) view.AddTrafficLine("line " + std::to_string(i));
    EXPECT_EQ(view.LineCount(), 50);
    view.AddTrafficLine("line 51");
    ASSERT_EQ(view.LineCount(), 25) << "the 51st line cuts the list back to the newest 25";
    EXPECT_TRUE(QString::fromStdString(view.Line(0)).endsWith("] line 51"));
    EXPECT_TRUE(QString::fromStdString(view.Line(24)).endsWith("] line 27"));
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\] line 51$")
                    .match(QString::fromStdString(view.Line(0)))
                    .hasMatch())
        << view.Line(0);
}

TEST(TrafficView, WorkerNoticesBecomeTrafficLinesAndAreDroppedOnceTheViewIsGone) {
    // Parameters equal to the defaults keep the interfaces stopped.
    ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
    auto frame = std::make_unique<CMainFrame>();
    auto* view = new CVRMView(frame.get());
    frame->setCentralWidget(view);
    platform::ClearNoticeSink();
    view->OnInitialUpdate();
    EXPECT_TRUE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT));
    EXPECT_TRUE(platform::PostNotice(platform::WM_AUTH_RESPONSE_RECEIVED));
    QApplication::processEvents();
    ASSERT_GE(view->LineCount(), 2);
    EXPECT_TRUE(QString::fromStdString(view->Line(1)).endsWith("Sending Auth Request to Brackmoore."));
    EXPECT_TRUE(QString::fromStdString(view->Line(0)).endsWith("Auth Response Received from Brackmoore."));
    EXPECT_EQ(view->headerItem()->text(0), "Internet Traffic");
    frame.reset();  // the view goes with its window
    EXPECT_FALSE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT)) << "dropped, never a crash";
    QApplication::processEvents();
}

TEST(TrafficView, TheOfflineTitle) {
    CMainFrame frame;
    CVRMView view(&frame);
    view.SetOfflineTitle();
    EXPECT_EQ(frame.windowTitle(), "Quenfold (Brackmoore)      OFFLINE       OFFLINE");
    view.UpdateStatusText();  // without a listener the title keeps its text
    EXPECT_EQ(frame.windowTitle(), "Quenfold (Brackmoore)      OFFLINE       OFFLINE");
}
