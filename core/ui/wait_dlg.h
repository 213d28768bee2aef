#pragma once
// The one small box through which the system talks to the operator: a borderless window with a
// message, a status line and two buttons that stay hidden until needed. Without buttons it is the
// "Please Wait . . ." window shown while a longer task runs; as a timed message box it shows OK, or
// Yes and No, counts down to an automatic answer and keeps the rest of the user interface running
// while it waits. A box belongs to the user-interface thread: it is made, run and destroyed there.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QCloseEvent;
class QEventLoop;
class QFrame;
class QKeyEvent;
class QLabel;
class QPushButton;

// Ids of the box's controls, as Item() takes them. The button ids are the answers they give.
constexpr int IDC_WAIT_STATUS = 1000;
constexpr int IDC_WAIT_MESSAGE = 1005;
constexpr int IDC_WAIT_YES = 6;
constexpr int IDC_WAIT_NO = 7;

class CWaitDlg : public QDialog {
public:
    // The parent is remembered for Create; the box itself is always a window of its own.
    explicit CWaitDlg(QWidget* parent = nullptr);
    // Destroys the window when it still exists, enabling the owner again.
    ~CWaitDlg() override;

    // Makes the window and shows it (see setVisible for when it stays hidden). The owner - the top-level
    // window of the parent (of the constructor's parent when none is given), or the main window when
    // there is no parent - is disabled while the box is up, when it was enabled. Returns true when the
    // window exists; on failure the owner is enabled again.
    bool Create(QWidget* parent = nullptr);
    // Enables the owner again, then hides the box and frees its native window; a wait in progress
    // ends with the answer as it stands. Returns false when there was no window.
    virtual bool DestroyWindow();

    // Shows the text: centred when it has at most 40 characters, left-aligned when longer.
    void SetMessage(const QString& text);

    // Shows the buttons for type (ANSWER_OK: an OK button; ANSWER_YES or ANSWER_NO: Yes and No with that
    // default) and waits, running the event loop, until a visible button is clicked, the time-out (ms,
    // 0: no limit) runs out or the application quits. A wait of more than one whole second counts the
    // seconds down in the status line, with countdownFormat ("%d" for the seconds) or the standard
    // text when it is null; a shorter one hides the status line. A quit of the application, or a
    // close of the box from the program, cuts the wait short. *waiting (when given) is true while the
    // box waits. Returns the button clicked (ANSWER_OK for the OK button), else type itself.
    int RunTimed(int timeoutMs, int type, const char* countdownFormat, bool* waiting);

    // Ends a wait in progress, with the answer as it stands (the one its time running out gives).
    void EndWait();
    // Ends the wait of every box of the application that waits now.
    static void EndAllWaits();

    // The control with the given id; null for an unknown id.
    QWidget* Item(int id) const;

    // While the main window exists and is hidden (in the tray, or never shown), the box does not make
    // itself visible unless RunTimed forces it for a wait without time limit.
    void setVisible(bool visible) override;
    // Enter, Escape and the window system's close do nothing: only a mouse click on a visible button
    // answers.
    void accept() override;
    void reject() override;

    // Length of one countdown second in ms, 1000 unless a test shortens it. Process-wide.
    static void SetSecondLengthForTesting(int ms);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend bool CreateWaitWindow(CWaitDlg& box);

    bool CreateBox(QWidget* parent, bool withCaption);
    void EnableOwner();

    QPointer<QWidget> m_pParent;
    QPointer<QWidget> m_pOwner;  // the owner this box disabled
    bool m_bOwnerDisabled = false;
    bool m_bForce = false;
    bool m_bCreated = false;
    QEventLoop* m_pWaitLoop = nullptr;

    QFrame* m_pFrame;
    QLabel* m_pMessage;
    QLabel* m_pStatus;
    QPushButton* m_pYes;
    QPushButton* m_pNo;
};

// Makes the box without a parent. While the application has no main window yet the box gets a
// caption bar with the application's title, so that it can be found on the desktop.
bool CreateWaitWindow(CWaitDlg& box);

// The shell's answer to "which is the main window?": null while there is none. Boxes ask it whenever
// they decide whether they may show themselves and which window they disable. Without a hook there
// is no main window. Set and asked on the user-interface thread.
using MainWindowHook = std::function<QWidget*()>;
void SetMainWindowHook(MainWindowHook hook);
QWidget* GetMainWindow();
