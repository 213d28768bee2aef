// The setup command on a running server, end to end: the interfaces run in a view inside the main
// window (client listener on a free loopback port, processing thread against the processor-host
// simulator), a point-of-sale simulator's lane logs in and is served; the operator opens "&Setup
// Information" and closes the dialog. OK restarts the interfaces (the lane is told the server goes
// off line, no listener takes logins meanwhile, and afterwards lanes are served again, without a
// second start-up download); Cancel leaves everything running. Once the view is gone, no thread and
// no descriptor is left behind.

#include "shell/main_frame.h"
#include "shell/view.h"

#include "clientserver/client_listener.h"
#include "core/crypto_service.h"
#include "core/timed_message.h"
#include "deployment/ui/setup_params_dlg.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"
#include "tests/processor/processor_support.h"
#include "tests/support/process_counts.h"
#include "tests/support/scripted_messages.h"
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t PARAM_DOMAIN = 1;
constexpr std::uint32_t PARAM_NUMBER_OF_LANES = 10;

// The card of possim's transaction requests and its balance at the host when a test starts.
const std::string kCard = "6035710000001234";
constexpr long long kOpeningBalance = 5000;
// possim's requests carry Purchase=1.00.
constexpr long long kSaleCents = 100;

const char* const kOfflineTitle = "Quenfold (Brackmoore)      OFFLINE       OFFLINE";
const QRegularExpression kCountsTitle(
    "^  Quenfold XML 5\\.0 \\(Brackmoore\\) #Requests-> \\d+    #Sockets-> \\d+     \\d\\d:\\d\\d:\\d\\d$");

// Generous limits for a busy machine; none of them is waited out when everything works.
constexpr int kReplyMs = 10000;
constexpr int kQtWaitMs = 20000;

// The key material that the crypto service and the lanes share.
platform::CryptoKeySettings LaneKeys() {
    platform::CryptoKeySettings keys;
    keys.keyMaterial = {std::string(60, 'a'), std::string(60, 'b'), std::string(70, 'c')};
    keys.keyMask = {std::string(60, '0'), std::string(60, '0'), std::string(70, '0')};
    return keys;
}

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tests/fixtures/crypt/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// What the pieces were asked for, and the test's look-out inside the restart.
struct SPiecesRecord {
    int m_nDownloads = 0;
    int m_nListenersMade = 0;
    // The port of the next listener; 0 takes a free one.
    int m_nPort = 0;
    // Runs each time a listener is asked for, before it is made, with the number of listeners made
    // before this one. The restart's start asks only after the stop has run.
    std::function<void(int)> m_fnBeforeListener;
};

// The system's own reversal worker, processing thread and client listener, the processor reached
// through the test's link; a start-up download that only counts.
class CTestPieces : public CInterfacePieces {
public:
    CTestPieces(const SProcessorLink& processor, std::shared_ptr<SPiecesRecord> record)
        : CInterfacePieces(processor, SServiceLink{}), m_pRecord(std::move(record)) {}
    std::unique_ptr<CClientListener> MakeListener() override {
        if (m_pRecord->m_fnBeforeListener) m_pRecord->m_fnBeforeListener(m_pRecord->m_nListenersMade);
        ++m_pRecord->m_nListenersMade;
        return CInterfacePieces::MakeListener();
    }
    int ListenerPort() const override { return m_pRecord->m_nPort; }
    void DownloadParametersAtStart() override { ++m_pRecord->m_nDownloads; }

private:
    std::shared_ptr<SPiecesRecord> m_pRecord;
};

// Plays the operator at the setup dialog: once the dialog is shown, its own modal loop gets the
// answer, OK clicked with the mouse or the Escape key (the dialog's Cancel). A dialog still up after
// a long time is closed, so that a click that went nowhere fails the test instead of hanging it.
class CSetupDialogOperator : public QObject {
public:
    enum class EAnswer { Ok, Cancel };

    explicit CSetupDialogOperator(EAnswer answer) : m_eAnswer(answer) { qApp->installEventFilter(this); }
    ~CSetupDialogOperator() override { qApp->removeEventFilter(this); }
    CSetupDialogOperator(const CSetupDialogOperator&) = delete;
    CSetupDialogOperator& operator=(const CSetupDialogOperator&) = delete;

    int Shown() const { return m_nShown; }
    // The dialog was the active modal window when it was answered.
    bool WasModal() const { return m_bModal; }
    bool FoundOk() const { return m_bFoundOk; }
    // Runs once the dialog is up, before the answer; the answer is given only if the dialog is still up.
    void WhileUp(std::function<void()> action) { m_fnWhileUp = std::move(action); }
    bool ClosedWhileUp() const { return m_bClosedWhileUp; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = dynamic_cast<CSetupParamsDlg*>(watched);
        if (!dialog) return false;
        ++m_nShown;
        QPointer<CSetupParamsDlg> shown = dialog;
        QTimer::singleShot(0, dialog, [this, shown] {
            if (shown) Answer(*shown);
        });
        QTimer::singleShot(kQtWaitMs, dialog, [shown] {
            if (!shown || !shown->isVisible()) return;
            ADD_FAILURE() << "the setup dialog stayed up after its answer";
            shown->done(QDialog::Rejected);
        });
        return false;
    }

private:
    void Answer(CSetupParamsDlg& dialog) {
        m_bModal = QApplication::activeModalWidget() == &dialog;
        if (m_fnWhileUp) {
            m_fnWhileUp();
            if (!dialog.isVisible()) {
                m_bClosedWhileUp = true;
                return;
            }
        }
        if (m_eAnswer == EAnswer::Cancel) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            return;
        }
        auto* ok = dialog.findChild<QPushButton*>("1");
        m_bFoundOk = ok != nullptr;
        if (ok) QTest::mouseClick(ok, Qt::LeftButton);
    }

    EAnswer m_eAnswer;
    int m_nShown = 0;
    bool m_bModal = false;
    bool m_bFoundOk = false;
    std::function<void()> m_fnWhileUp;
    bool m_bClosedWhileUp = false;
};

// The titles the main window is given, in order.
class CTitleRecorder {
public:
    explicit CTitleRecorder(CMainFrame& frame) {
        m_connection = QObject::connect(&frame, &QWidget::windowTitleChanged,
                                        [this](const QString& title) { m_titles.push_back(title.toStdString()); });
    }
    ~CTitleRecorder() { QObject::disconnect(m_connection); }
    CTitleRecorder(const CTitleRecorder&) = delete;
    CTitleRecorder& operator=(const CTitleRecorder&) = delete;

    const std::vector<std::string>& Titles() const { return m_titles; }
    std::string All() const {
        std::string all;
        for (const std::string& title : m_titles) all += "[" + title + "]";
        return all;
    }

private:
    QMetaObject::Connection m_connection;
    std::vector<std::string> m_titles;
};

bool IsCountsTitle(const std::string& title) { return kCountsTitle.match(QString::fromStdString(title)).hasMatch(); }

}  // namespace

class SetupCommandTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        std::ofstream(m_tmp / "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem")
            << Fixture("exchange_key.pem");
        const platform::CryptoKeySettings keys = LaneKeys();
        SCryptoSettings crypto;
        crypto.m_strDataFolder = m_tmp.Path();
        for (std::size_t i = 0; i < 3; ++i) {
            crypto.m_strKeyMaterial[i] = keys.keyMaterial[i];
            crypto.m_strKeyMask[i] = keys.keyMask[i];
        }
        g_CryptoService.Configure(crypto);
        ASSERT_TRUE(g_CryptoService.Init());
        // A configured set (not the defaults); the start tests the connection to the host; no
        // single-lane hold.
        SetMerchantParam(PARAM_DOMAIN, "MERCHANT1");
        SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "N");
        SetMerchantParam(PARAM_NUMBER_OF_LANES, "20");
        STimings timings = ShortTimings();
        timings.m_nLoginMs = 5000;
        timings.m_nReceiveCycleMs = 50;
        timings.m_nDrainMs = 2000;
        timings.m_nDrainStepMs = 10;
        timings.m_nClientSocketMs = 5000;
        timings.m_nHostReplyMs = 5000;
        timings.m_nConnectionsQuietMs = 50;
        timings.m_nConnectionsStepMs = 10;
        timings.m_nConnectionsEndMs = 10000;
        // Set before any thread of the server starts: the threads read the record without a lock.
        SetTimings(timings);
        StartSim();
        m_sim->Model().SetCard(kCard, kOpeningBalance);
    }
    void TearDown() override {
        m_lanes.clear();
        m_pFrame.reset();
        g_CryptoService.Release();
        ProcessorTest::TearDown();
    }

    // The main window with a view whose interfaces run, as the application builds them; the title
    // shows the counts once the status timer has run.
    void StartServer() {
        m_pRecord = std::make_shared<SPiecesRecord>();
        m_pFrame = std::make_unique<CMainFrame>();
        m_pView = new CVRMView(m_pFrame.get(), std::make_unique<CTestPieces>(m_link, m_pRecord));
        m_pFrame->setCentralWidget(m_pView);
        m_pFrame->show();
        m_pView->OnInitialUpdate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_pView->InterfacesRunning(); }, kQtWaitMs));
        // Restarts listen on the same port, as the product always listens on its one port.
        m_pRecord->m_nPort = m_pView->Listener()->GetPort();
        ASSERT_GT(m_pRecord->m_nPort, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return IsCountsTitle(Title()); }, kQtWaitMs)) << Title();
    }

    // Exit, as the operator closes the window (no lane is connected then, so nothing is asked), and
    // the window goes with its view.
    void StopServer() {
        m_pFrame->Exit();
        EXPECT_FALSE(m_pFrame->isVisible());
        m_pFrame.reset();
        m_pView = nullptr;
    }

    // A lane logged in on the server's port; null (and a failure) when it cannot.
    possim::Client* Lane() {
        auto lane = std::make_unique<possim::Client>(LaneKeys());
        std::string error;
        if (!lane->Connect("127.0.0.1", Port(), error)) {
            ADD_FAILURE() << "connect: " << error;
            return nullptr;
        }
        const possim::LoginResult login = lane->Login();
        if (!login.Verified()) {
            ADD_FAILURE() << "login: " << login.code << " " << login.text << " " << login.error;
            return nullptr;
        }
        m_lanes.push_back(std::move(lane));
        return m_lanes.back().get();
    }

    // The status of the lane's sale: "Approved" when it was served.
    static std::string Sale(possim::Client& lane) {
        const possim::Exchange exchange = lane.Transact(possim::TransactionRequest("Sale", "T-Sale"), kReplyMs);
        if (!exchange.Ok()) return "no reply: " + exchange.error;
        return exchange.reply->status.empty() ? exchange.reply->wireText : exchange.reply->status;
    }

    // The setup command as the operator gives it: the frame's command, the dialog answered.
    void Setup(CSetupDialogOperator::EAnswer answer, std::function<void()> whileUp = nullptr,
               bool* closedWhileUp = nullptr) {
        CSetupDialogOperator atDialog(answer);
        atDialog.WhileUp(std::move(whileUp));
        ASSERT_TRUE(m_pFrame->SetupAction()->isEnabled());
        m_pFrame->SetupAction()->trigger();
        EXPECT_EQ(atDialog.Shown(), 1);
        EXPECT_TRUE(atDialog.WasModal()) << "the dialog runs modally";
        if (closedWhileUp) *closedWhileUp = atDialog.ClosedWhileUp();
        if (answer == CSetupDialogOperator::EAnswer::Ok && !atDialog.ClosedWhileUp()) {
            EXPECT_TRUE(atDialog.FoundOk());
        }
    }

    // Waits until every lane has gone and the host and the transaction threads are idle.
    bool Quiet() const {
        const bool gone = QTest::qWaitFor(
            [&] {
                return g_RequestQueue.GetCount() == 0 && g_ReversalQueue.GetCount() == 0 &&
                       (!m_pView || !m_pView->Listener() || m_pView->Listener()->GetConnectionCount() == 0);
            },
            kQtWaitMs);
        return gone && m_sim->WaitForIdle(kQtWaitMs);
    }

    // A lane logs in and is served; OK in the setup dialog restarts the interfaces, checked from
    // inside the restart; afterwards a new lane is served on the same port. The lanes are closed.
    void RestartWithOk() {
        possim::Client* first = Lane();
        ASSERT_TRUE(first);
        ASSERT_EQ(Sale(*first), "Approved");

        bool lookedWhileDown = false;
        m_pRecord->m_fnBeforeListener = [&](int madeBefore) {
            if (madeBefore != 1) return;
            lookedWhileDown = true;
            // The stop has run: no listener, the old session was told and closed, logins are refused.
            EXPECT_EQ(m_pView->Listener(), nullptr);
            const std::optional<possim::Reply> offline = first->ReadReply(kReplyMs);
            ASSERT_TRUE(offline) << "the lane was told nothing";
            EXPECT_EQ(offline->Code(), 2003) << offline->wireText;
            EXPECT_EQ(offline->text, "System going off line - please try again later...");
            EXPECT_EQ(offline->mode, '0');
            const std::optional<possim::Reply> disconnecting = first->ReadReply(kReplyMs);
            ASSERT_TRUE(disconnecting) << "no ****Disconnecting****";
            EXPECT_EQ(disconnecting->Code(), 2004) << disconnecting->wireText;
            EXPECT_EQ(disconnecting->text, "****Disconnecting****");
            EXPECT_TRUE(first->WaitForClose(kReplyMs)) << "the old connection stays open";
            possim::Client refused(LaneKeys());
            std::string error;
            EXPECT_FALSE(refused.Connect("127.0.0.1", Port(), error, 2000)) << "a listener took the login";
            EXPECT_EQ(m_pRecord->m_nDownloads, 1);
        };

        const CTitleRecorder titles(*m_pFrame);
        Setup(CSetupDialogOperator::EAnswer::Ok);
        EXPECT_TRUE(lookedWhileDown) << "the interfaces were not restarted";
        m_pRecord->m_fnBeforeListener = nullptr;
        ASSERT_TRUE(m_pView->InterfacesRunning());
        EXPECT_TRUE(m_pView->StatusTimerRunning());
        EXPECT_EQ(m_pRecord->m_nListenersMade, 2);
        EXPECT_EQ(m_pRecord->m_nDownloads, 1) << "the restart downloads again";

        // The restart's title, once what it posted has arrived (no timer has run since it started).
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Title(), kOfflineTitle) << titles.All();
        ASSERT_TRUE(QTest::qWaitFor([&] { return IsCountsTitle(Title()); }, kQtWaitMs)) << titles.All();
        ASSERT_GE(titles.Titles().size(), 2u) << titles.All();
        EXPECT_EQ(titles.Titles()[0], kOfflineTitle) << "the stop keeps the title; the start's first: " << titles.All();
        EXPECT_TRUE(std::all_of(titles.Titles().begin() + 1, titles.Titles().end(), IsCountsTitle))
            << "OFFLINE until the status timer: " << titles.All();

        possim::Client* second = Lane();
        ASSERT_TRUE(second);
        EXPECT_EQ(Sale(*second), "Approved");
        m_lanes.clear();
        EXPECT_TRUE(Quiet());
    }

    // The counts once the host is idle and Qt has let go of its pooled worker threads (it keeps an
    // idle one for 30 s, each with its own event descriptor): the lowest of a few readings, since a
    // thread that has done its work may still be on its way out.
    test_support::ProcessCounts SettledCounts() const {
        EXPECT_TRUE(m_sim->WaitForIdle(kQtWaitMs));
        QApplication::processEvents();
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(kQtWaitMs));
        return test_support::LowestCounts();
    }

    std::string Title() const { return m_pFrame->windowTitle().toStdString(); }
    std::uint16_t Port() const { return static_cast<std::uint16_t>(m_pRecord->m_nPort); }

    std::shared_ptr<SPiecesRecord> m_pRecord;
    std::unique_ptr<CMainFrame> m_pFrame;
    // Owned by the frame.
    CVRMView* m_pView = nullptr;
    std::vector<std::unique_ptr<possim::Client>> m_lanes;
};

TEST_F(SetupCommandTest, OkRestartsTheInterfacesAndLanesAreServedAgainWithoutASecondDownload) {
    CScriptedOperator atDesk;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(RestartWithOk());
    EXPECT_TRUE(atDesk->m_messages.empty()) << (atDesk->m_messages.empty() ? "" : atDesk->m_messages.front());
    EXPECT_TRUE(atDesk->m_questions.empty());
    hostsim::CardModel::Card card;
    ASSERT_TRUE(m_sim->Model().GetCard(kCard, card));
    EXPECT_EQ(card.balance, kOpeningBalance - 2 * kSaleCents) << "each sale charged once";
    EXPECT_TRUE(m_sim->Model().ReversedRequestIds().empty());
    StopServer();
    const std::string log = LogText();
    const auto stopped = log.find("]Interfaces Stopped.");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(log.find("]Interfaces initialized successfully.", stopped), std::string::npos)
        << "the restart after the stop";
}

TEST_F(SetupCommandTest, CancelLeavesTheRunningInterfacesAndTheConnectionAlone) {
    CScriptedOperator atDesk;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    possim::Client* lane = Lane();
    ASSERT_TRUE(lane);
    ASSERT_EQ(Sale(*lane), "Approved");
    CClientListener* listener = m_pView->Listener();

    {
        const CTitleRecorder titles(*m_pFrame);
        Setup(CSetupDialogOperator::EAnswer::Cancel);
        QApplication::processEvents();
        EXPECT_TRUE(std::none_of(titles.Titles().begin(), titles.Titles().end(), [](const std::string& title) {
            return title == kOfflineTitle;
        })) << titles.All();
    }
    EXPECT_TRUE(m_pView->InterfacesRunning());
    ASSERT_EQ(m_pView->Listener(), listener) << "the same listener";
    EXPECT_TRUE(m_pView->Controller().ReverseWorker().IsRunning());
    EXPECT_TRUE(m_pView->Controller().ProcessingThread().IsRunning());
    EXPECT_TRUE(m_pView->StatusTimerRunning());
    EXPECT_EQ(m_pRecord->m_nListenersMade, 1);
    EXPECT_EQ(m_pView->Listener()->GetConnectionCount(), 1);
    EXPECT_EQ(Sale(*lane), "Approved") << "the same connection is served";
    EXPECT_TRUE(atDesk->m_messages.empty());
    EXPECT_EQ(LogText().find("]Interfaces Stopped."), std::string::npos);

    m_lanes.clear();
    EXPECT_TRUE(Quiet());
    StopServer();
}

// The main window closes while the setup dialog is up (a termination signal closes it as its Exit
// does): the interfaces stop, the dialog goes with the window, and nothing starts again afterwards.
TEST_F(SetupCommandTest, AnExitWhileTheDialogIsUpStopsTheServerForGood) {
    CScriptedOperator atDesk;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    bool stoppedByExit = false;
    bool dialogWent = false;
    Setup(
        CSetupDialogOperator::EAnswer::Ok,
        [&] {
            m_pFrame->Exit();
            stoppedByExit = !m_pView->InterfacesRunning();
        },
        &dialogWent);
    EXPECT_TRUE(stoppedByExit);
    EXPECT_FALSE(m_pFrame->isVisible());
    EXPECT_TRUE(dialogWent) << "the dialog stayed up after the window closed";
    EXPECT_FALSE(m_pView->InterfacesRunning()) << "the interfaces started again after the window closed";
    EXPECT_FALSE(m_pView->StatusTimerRunning());
    EXPECT_EQ(m_pRecord->m_nListenersMade, 1);
    possim::Client refused(LaneKeys());
    std::string error;
    EXPECT_FALSE(refused.Connect("127.0.0.1", Port(), error, 2000)) << "a listener takes logins";
}

TEST_F(SetupCommandTest, NoThreadOrDescriptorIsLeftOnceTheViewIsGone) {
    CScriptedOperator atDesk;
    // A first run creates what stays for the process once used (the log writer, the TLS library's
    // state, Qt's windows and fonts); the counts are taken after it.
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(RestartWithOk());
    StopServer();
    const test_support::ProcessCounts before = SettledCounts();
    ASSERT_GE(before.threads, 1);
    ASSERT_GE(before.descriptors, 1);

    ASSERT_NO_FATAL_FAILURE(StartServer());
    const test_support::ProcessCounts running = test_support::CountProcess();
    EXPECT_GT(running.threads, before.threads) << "the interfaces' threads run";
    ASSERT_NO_FATAL_FAILURE(RestartWithOk());
    StopServer();
    const test_support::ProcessCounts after = SettledCounts();
    EXPECT_TRUE(after.NotAbove(before)) << "before the server: " << before << "; after it: " << after;
}
