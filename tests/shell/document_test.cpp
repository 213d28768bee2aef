// The document of the window, the document strings and the application's names.

#include "shell/document.h"

#include "channel/sspi_provider.h"
#include "core/app_mode.h"
#include "core/timed_message.h"
#include "core/ui/wait_dlg.h"
#include "platform/named_mutex.h"
#include "resources/resources.h"
#include "shell/app.h"
#include "shell/main_frame.h"
#include "tests/shell/loopback_settings.h"
#include "tests/support/current_folder.h"
#include "tests/support/refused_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <string>

// One buffer serves both directions. Serialize runs first on a stream for saving, then on one for
// loading, and the buffer's size and position show whether either call touched it.
TEST(Document, ANewDocumentIsEmptyAndNothingIsSavedOrLoaded) {
    const auto document = CVRMBrackmooreIP_Card50Doc::CreateObject();
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->OnNewDocument());
    EXPECT_EQ(document->GetTitle().toStdString(), "Untitled") << "the document strings name no document";

    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    QDataStream saving(&buffer);
    document->Serialize(saving);
    EXPECT_EQ(buffer.size(), 0) << "saving writes nothing";
    buffer.seek(0);
    QDataStream loading(&buffer);
    document->Serialize(loading);
    EXPECT_EQ(buffer.pos(), 0) << "loading reads nothing";
}

TEST(Document, TheDocumentStringsAndTheWindowsCaption) {
    using resources::EDocString;
    const std::pair<EDocString, const char*> fields[] = {
        {EDocString::WindowTitle, "Quenfold"},          {EDocString::DocName, ""},
        {EDocString::FileNewName, "Quenfold"},          {EDocString::FilterName, ""},
        {EDocString::FilterExt, ""},                    {EDocString::RegFileTypeId, "Quenfold.Document"},
        {EDocString::RegFileTypeName, "Quenfold Document"},
    };
    for (const auto& [field, text] : fields) {
        EXPECT_EQ(resources::DocString(field).toStdString(), text) << static_cast<int>(field);
    }
    const CMainFrame frame;
    EXPECT_EQ(frame.windowTitle().toStdString(), "Quenfold") << "the document strings' window title";
}

// From the first box on the application is named by its title: a box that comes up before the main
// window has it as its caption. A start that gets past the single-instance lock also names the
// maker's settings key.
TEST(Document, TheApplicationIsNamedByItsTitleAndItsMakersKey) {
    // Both names are process-wide in Qt and may still hold what an earlier test's start set. Other
    // values go in first, so that a match further down comes from the starts made here.
    QCoreApplication::setApplicationName("quenfold_test");
    QCoreApplication::setOrganizationName("");
    {
        TempFolder locks;
        platform::NamedMutex running;
        std::string problem;
        // The test takes the desktop lock itself and holds it through running until the end of
        // this block. The app's start uses the same lock folder, so it is refused and shows the
        // box to be inspected.
        ASSERT_EQ(TakeInstanceLock(false, locks.Path(), running, problem), EInstanceCheck::Acquired);
        const InTempCurrentFolder folder;
        CVRMBrackmooreIP_Card50App app(locks.Path());
        QString caption;
        auto* timer = new QTimer;
        timer->setInterval(10);
        QElapsedTimer started;
        started.start();
        // InitInstance does not return until the box is answered, so a timer that fires while the
        // box is up has to find and click it. What is captured by reference outlives that call.
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            CWaitDlg* box = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* candidate = dynamic_cast<CWaitDlg*>(window);
                // A CWaitDlg whose IDC_WAIT_NO item is hidden offers nothing to click, so the
                // search passes over it.
                if (candidate != nullptr && candidate->isVisible() && candidate->Item(IDC_WAIT_NO)->isVisible()) {
                    box = candidate;
                }
            }
            // Ticks come 10 ms apart and do nothing until the box is found or 10 seconds have
            // passed. At the limit the timer ends itself and the assertion below fails; it returns
            // from this lambda only, not from the test.
            if (box == nullptr && started.elapsed() < 10000) return;
            timer->stop();
            timer->deleteLater();
            ASSERT_NE(box, nullptr) << "the refusal's box never came up";
            // Copied before the click, because the click ends the box and it may be gone
            // afterwards.
            caption = box->windowTitle();
            QTest::mouseClick(static_cast<QAbstractButton*>(box->Item(IDC_WAIT_NO)), Qt::LeftButton);
        });
        timer->start();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(app.InitInstance("quenfold"));
        app.ExitInstance();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(caption.toStdString(), "VRMBrackmooreIP_Card50");
        EXPECT_EQ(QCoreApplication::organizationName().toStdString(), "") << "a refused start names no settings key";
    }
    {
        TempFolder locks;
        const InTempCurrentFolder folder;
        // The missing settings file ends this start too, but only after it holds the lock, which
        // is free in this new folder. That is far enough for the organization name to be set.
        const CScopedEnv config("QUENFOLD_CONFIG", folder.Folder() / "missing.ini");
        CVRMBrackmooreIP_Card50App app(locks.Path());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(app.InitInstance("quenfold /started_as_service"));
        app.ExitInstance();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "VRMBrackmooreIP_Card50");
        EXPECT_EQ(QCoreApplication::organizationName().toStdString(), "Korvane Applications");
    }
    // The mode is process-wide, so the second start's service mode would otherwise carry over into
    // later tests.
    SetAppMode(SAppMode{});
}

// A start that succeeds makes the document with the window: a new, empty document.
TEST(Document, TheStartMakesTheWindowAsANewDocument) {
    const InTempCurrentFolder folder;
    const test_support::RefusedPort nobody;
    // Every peer on a refused port.
    WriteLoopbackSettings(folder.Folder() / "quenfold.ini", folder.Folder() / "data", nobody.Port());
    const CScopedEnv config("QUENFOLD_CONFIG", folder.Folder() / "quenfold.ini");
    TempFolder locks;
    // The start acquires the security provider's credential itself.
    g_SspiProvider.Release();
    CVRMBrackmooreIP_Card50App app(locks.Path());
    testing::internal::CaptureStderr();
    const bool started = app.InitInstance("quenfold /started_as_service");
    // The capture ends before the assertion, because a failing assertion leaves the test at once
    // and needs the captured text as its explanation.
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << errors;
    ASSERT_NE(app.Document(), nullptr);
    EXPECT_EQ(app.Document()->GetTitle().toStdString(), "Untitled");
    ASSERT_NE(app.MainFrame(), nullptr);
    EXPECT_EQ(app.MainFrame()->windowTitle().toStdString(), "Quenfold");
    // Ended before the event loop runs: the interfaces never start.
    app.ExitInstance();
    // After ExitInstance the app hands out no document, so a pointer taken from Document() earlier
    // must not be used any more.
    EXPECT_EQ(app.Document(), nullptr);
    SetAppMode(SAppMode{});
}
