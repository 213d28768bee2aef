#include "core/ui/wait_dlg.h"

#include "core/timed_message.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

namespace {

// The layout is kept in dialog units; one unit is two pixels both ways.
constexpr int kPixelsPerUnit = 2;
constexpr int Px(int units) { return units * kPixelsPerUnit; }

constexpr int kBoxWidth = 186;
constexpr int kBoxHeight = 66;
// Longest message that is still centred.
constexpr qsizetype kCentredMessageLength = 40;
// Most characters of the status line that a timed wait puts back afterwards.
constexpr qsizetype kSavedStatusLength = 256;

std::atomic<int> g_secondLengthMs{1000};

std::mutex g_mainWindowLock;
MainWindowHook g_mainWindowHook;

const char* DefaultName(int type) {
    switch (type) {
        case ANSWER_OK: return "\"OK\"";
        case ANSWER_YES: return "\"Yes\"";
        case ANSWER_NO: return "\"No\"";
        default: return "UNKNOWN";
    }
}

// Fills a caller's countdown format with the seconds: the first "%d" becomes the number and "%%" a
// percent sign; everything else is copied as it stands, so a format can never read a missing argument.
QString FillSeconds(const char* format, int seconds) {
    std::string text;
    bool filled = false;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            text += '%';
            ++p;
        } else if (!filled && p[0] == '%' && p[1] == 'd') {
            text += std::to_string(seconds);
            filled = true;
            ++p;
        } else {
            text += *p;
        }
    }
    return QString::fromStdString(text);
}

QString CountdownText(const char* format, int seconds, int type) {
    if (format != nullptr) return FillSeconds(format, seconds);
    return QString::fromStdString(
        FormatString("%d seconds until %s is automatically selected", seconds, DefaultName(type)));
}

bool MainWindowHidden(const QWidget* box) {
    const QWidget* main = GetMainWindow();
    return main != nullptr && main != box && !main->isVisible();
}

QPushButton* MakeButton(QWidget* parent, const char* caption, int x, int y) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setGeometry(Px(x), Px(y), Px(25), Px(11));
    // The buttons never take the keyboard focus: only a mouse click answers.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->hide();
    return button;
}

}  // namespace

void SetMainWindowHook(MainWindowHook hook) {
    std::lock_guard<std::mutex> guard(g_mainWindowLock);
    g_mainWindowHook = std::move(hook);
}

QWidget* GetMainWindow() {
    MainWindowHook hook;
    {
        std::lock_guard<std::mutex> guard(g_mainWindowLock);
        hook = g_mainWindowHook;
    }
    return hook ? hook() : nullptr;
}

void CWaitDlg::SetSecondLengthForTesting(int ms) { g_secondLengthMs = ms > 0 ? ms : 1000; }

CWaitDlg::CWaitDlg(QWidget* parent) : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_pParent(parent) {
    setFixedSize(Px(kBoxWidth), Px(kBoxHeight));

    // The thin border of the borderless box.
    m_pFrame = new QFrame(this);
    m_pFrame->setFrameShape(QFrame::Box);
    m_pFrame->setLineWidth(1);
    m_pFrame->setGeometry(0, 0, Px(kBoxWidth), Px(kBoxHeight));

    m_pMessage = new QLabel(m_pFrame);
    m_pMessage->setTextFormat(Qt::PlainText);
    m_pMessage->setWordWrap(true);
    m_pMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pMessage->setGeometry(Px(6), Px(6), Px(171), Px(30));

    m_pStatus = new QLabel(QStringLiteral("Please Wait . . ."), m_pFrame);
    m_pStatus->setTextFormat(Qt::PlainText);
    m_pStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pStatus->setGeometry(Px(6), Px(39), Px(171), Px(10));

    m_pYes = MakeButton(m_pFrame, "Yes", 127, 52);
    m_pNo = MakeButton(m_pFrame, "No", 157, 52);
    m_pYes->installEventFilter(this);
    m_pNo->installEventFilter(this);
}

CWaitDlg::~CWaitDlg() {
    // A box deleted while it waits ends its wait; RunTimed touches nothing of it afterwards.
    if (m_pWaitLoop != nullptr) m_pWaitLoop->quit();
    if (m_bCreated) {
        CWaitDlg::DestroyWindow();
    } else {
        EnableOwner();
    }
}

bool CWaitDlg::Create(QWidget* parent) { return CreateBox(parent != nullptr ? parent : m_pParent.data(), false); }

bool CreateWaitWindow(CWaitDlg& box) { return box.CreateBox(nullptr, GetMainWindow() == nullptr); }

bool CWaitDlg::CreateBox(QWidget* parent, bool withCaption) {
    if (m_bCreated) return true;

    QWidget* owner = parent != nullptr ? parent->window() : GetMainWindow();
    if (owner == this) owner = nullptr;
    if (owner != nullptr && owner->isEnabled()) {
        owner->setEnabled(false);
        m_pOwner = owner;
        m_bOwnerDisabled = true;
    }

    // A caption bar adds to the window's frame outside the box, so the box keeps its size and place.
    if (withCaption) {
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        setWindowTitle(QGuiApplication::applicationDisplayName());
    } else {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    }
    create();
    QWindow* window = windowHandle();
    if (window == nullptr || window->handle() == nullptr) {
        EnableOwner();
        return false;
    }
    if (owner != nullptr) {
        if (QWindow* ownerWindow = owner->windowHandle()) window->setTransientParent(ownerWindow);
        if (owner->isVisible()) move(owner->geometry().center() - rect().center());
    }
    m_bCreated = true;
    show();
    return true;
}

void CWaitDlg::EnableOwner() {
    if (!m_bOwnerDisabled) return;
    m_bOwnerDisabled = false;
    if (m_pOwner != nullptr) m_pOwner->setEnabled(true);
    m_pOwner = nullptr;
}

bool CWaitDlg::DestroyWindow() {
    EnableOwner();
    if (!m_bCreated) return false;
    // A box destroyed while it waits ends its wait: nobody could answer a window that is gone.
    if (m_pWaitLoop != nullptr) m_pWaitLoop->quit();
    m_bCreated = false;
    hide();
    destroy();
    return true;
}

void CWaitDlg::SetMessage(const QString& text) {
    m_pMessage->setText(text);
    const Qt::Alignment horizontal = text.size() <= kCentredMessageLength ? Qt::AlignHCenter : Qt::AlignLeft;
    m_pMessage->setAlignment(horizontal | Qt::AlignTop);
}

void CWaitDlg::EndWait() {
    if (m_pWaitLoop != nullptr) m_pWaitLoop->quit();
}

void CWaitDlg::EndAllWaits() {
    // Every box is a window of its own, without a parent.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = dynamic_cast<CWaitDlg*>(window)) box->EndWait();
    }
}

QWidget* CWaitDlg::Item(int id) const {
    switch (id) {
        case IDC_WAIT_MESSAGE: return m_pMessage;
        case IDC_WAIT_STATUS: return m_pStatus;
        case IDC_WAIT_YES: return m_pYes;
        case IDC_WAIT_NO: return m_pNo;
        default: return nullptr;
    }
}

void CWaitDlg::setVisible(bool visible) {
    if (visible && !m_bForce && MainWindowHidden(this)) return;
    QDialog::setVisible(visible);
}

void CWaitDlg::accept() {}

void CWaitDlg::reject() {}

void CWaitDlg::closeEvent(QCloseEvent* event) {
    // The operator closing the window (window-system close) does nothing, like Escape.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    // A close from the program - the application closes every window when it is asked to quit - ends a
    // wait with the answer as it stands, so that a waiting box never holds up the quit.
    if (m_pWaitLoop != nullptr) m_pWaitLoop->quit();
    event->accept();
}

void CWaitDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape: event->accept(); return;
        default: QDialog::keyPressEvent(event);
    }
}

bool CWaitDlg::eventFilter(QObject* watched, QEvent* event) {
    // A key that reaches a button anyway (Enter on the default button, Space) does not press it.
    if ((watched == m_pYes || watched == m_pNo) &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

int CWaitDlg::RunTimed(int timeoutMs, int type, const char* countdownFormat, bool* waiting) {
    if (waiting != nullptr) *waiting = false;
    // Without a window there is nothing to wait for: the answer is the one a time-out gives.
    if (!m_bCreated) return type;
    if (timeoutMs < 0) timeoutMs = 0;

    // A box that waits without limit must be seen, even while the main window is hidden.
    if (!isVisible() && timeoutMs == 0) {
        m_bForce = true;
        show();
        m_bForce = false;
    }

    const bool okBox = type == ANSWER_OK;
    QPushButton* defaultButton = (okBox || type == ANSWER_NO) ? m_pNo : m_pYes;
    (defaultButton == m_pNo ? m_pYes : m_pNo)->setDefault(false);
    defaultButton->setDefault(true);

    const int seconds = timeoutMs / 1000;
    const bool countdown = seconds > 1;
    const QString savedStatus = m_pStatus->text().left(kSavedStatusLength);

    if (okBox) {
        m_pNo->setText(QStringLiteral("OK"));
        m_pYes->hide();
    } else {
        m_pNo->setText(QStringLiteral("No"));
        m_pYes->show();
    }
    m_pNo->show();

    if (countdown) {
        m_pStatus->setText(CountdownText(countdownFormat, seconds, type));
    } else {
        m_pStatus->hide();
    }
    if (waiting != nullptr) *waiting = true;

    int answer = type;
    QPointer<CWaitDlg> self(this);
    QEventLoop loop;
    QTimer timer;
    int ticks = 0;
    if (timeoutMs != 0) {
        // A coarse timer may fire up to 5 % early; the operator's seconds should be whole ones.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(!countdown);
        timer.setInterval(countdown ? g_secondLengthMs.load() : timeoutMs);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            if (countdown) {
                ++ticks;
                if (ticks < seconds) {
                    if (self != nullptr) m_pStatus->setText(CountdownText(countdownFormat, seconds - ticks, type));
                    return;
                }
            }
            timer.stop();
            loop.quit();
        });
        timer.start();
    }
    const auto answerWith = [&](QPushButton* button, int value) {
        if (!button->isVisible()) return;
        answer = value;
        loop.quit();
    };
    QObject::connect(m_pYes, &QPushButton::clicked, &loop, [&] { answerWith(m_pYes, ANSWER_YES); });
    QObject::connect(m_pNo, &QPushButton::clicked, &loop, [&] { answerWith(m_pNo, okBox ? ANSWER_OK : ANSWER_NO); });
    // A quit of the application ends the wait at once with the answer as it stands; the quit itself
    // goes on to the application's own loop.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    }

    QEventLoop* const outerLoop = m_pWaitLoop;
    m_pWaitLoop = &loop;
    loop.exec();
    timer.stop();
    if (waiting != nullptr) *waiting = false;
    if (self == nullptr) return answer;
    m_pWaitLoop = outerLoop;

    m_pYes->hide();
    m_pNo->hide();
    if (countdown) {
        m_pStatus->setText(savedStatus);
    } else {
        m_pStatus->show();
    }
    return answer;
}
