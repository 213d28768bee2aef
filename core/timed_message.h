#pragma once
// Timed messages and questions for the operator. Every message box of the system goes through here:
// the text may be logged, in service mode nothing is shown and a question takes its default answer at
// once, and otherwise the installed operator-message backend shows the box. The transaction path
// runs headless, so this file knows no window system: the shell installs a backend at start-up, and
// until it does the silent backend answers every box by itself.

#include <memory>
#include <string>

// Answers, numbered as the standard dialog results.
constexpr int ANSWER_NONE = 0;  // a backend could not make its window
constexpr int ANSWER_OK = 1;
constexpr int ANSWER_YES = 6;
constexpr int ANSWER_NO = 7;

// The icon of a standard message box.
enum class EBoxIcon { None, Question };

// What the shell provides to show boxes to the operator. Every call runs on the user-interface thread
// and returns when the box is answered: by a click, or by the time running out (time-out in ms, 0 for
// no limit). A call that cannot make its window returns ANSWER_NONE.
class IOperatorMessages {
public:
    virtual ~IOperatorMessages() = default;

    // Shows the text with an OK button; returns ANSWER_OK.
    virtual int ShowMessage(const std::string& text, int timeoutMs) = 0;
    // Shows the text with Yes and No; returns the button clicked, or defaultAnswer (ANSWER_YES or
    // ANSWER_NO) when the time runs out.
    virtual int Ask(const std::string& text, int defaultAnswer, int timeoutMs) = 0;
    // The dialogs' standard message box, without a time limit: the text with an OK button (type
    // ANSWER_OK) or with Yes and No (type ANSWER_YES or ANSWER_NO, the button that Enter presses), and
    // the icon. Returns the button clicked.
    virtual int ShowBox(const std::string& text, int type, EBoxIcon icon) = 0;
    // The process is asked to end: every box that waits now ends its wait at once, answered as its
    // time running out would answer it (or ANSWER_NONE for a box without a time-out's answer).
    virtual void EndWaits() {}
};

// Shows nothing and answers at once: ANSWER_OK for a message, the default for a question.
class CSilentOperatorMessages : public IOperatorMessages {
public:
    int ShowMessage(const std::string& text, int timeoutMs) override;
    int Ask(const std::string& text, int defaultAnswer, int timeoutMs) override;
    // ANSWER_OK, or the type of a Yes and No box.
    int ShowBox(const std::string& text, int type, EBoxIcon icon) override;
};

// Installs the process-wide backend; null puts the silent one back. Safe from any thread: a box that
// is up keeps its backend alive until it is answered.
void SetOperatorMessages(std::shared_ptr<IOperatorMessages> backend);
// The installed backend, never null; the silent one until another is installed.
std::shared_ptr<IOperatorMessages> GetOperatorMessages();

// Once the process is asked to end (a termination signal), no box may hold the end up: every box that
// waits now is answered with its default at once, and from then on every message and question takes
// its default answer without a box, as in service mode (a logged message is still logged). Called on
// the user-interface thread.
void EndOperatorWaits();
// True once EndOperatorWaits was called.
bool OperatorWaitsEnded();
// Shows boxes again after EndOperatorWaits (for tests, which go on after a simulated end).
void ResumeOperatorWaitsForTesting();

// Logs the text when log is set (as a text: a '%' in it is no format); when silent is set does nothing
// more; otherwise shows it with an OK button until the operator clicks OK or the time runs out.
void ShowTimedMessage(const std::string& text, bool log, bool silent, int timeoutMs);
// Returns defaultAnswer at once when silent is set; otherwise asks the question with Yes and No and
// returns the button clicked, or defaultAnswer when the time runs out or no box can be shown.
// Logs nothing.
int AskTimed(const std::string& text, bool silent, int defaultAnswer, int timeoutMs);

// The dialogs' standard message box (see IOperatorMessages::ShowBox). In service mode nothing is shown
// and silentAnswer is returned at once; it is also the answer when no box can be shown. Logs nothing.
int ShowMessageBox(const std::string& text, int type, EBoxIcon icon, int silentAnswer);

// Styles of AppMessageBox, numbered as the standard message box's: one button set, an icon and the
// default button, or-ed together.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_DEFBUTTON1 = 0x0;
constexpr unsigned MB_DEFBUTTON2 = 0x100;

// The application's standard message box: the text with the style's buttons (OK, or Yes and No with
// Yes as the default unless MB_DEFBUTTON2 makes it No) and its icon (the question mark, or none).
// Returns the button clicked. In service mode nothing is shown and the default button is the answer
// at once; it is also the answer when no box can be shown. A button set that the operator messages do
// not offer gives ANSWER_NONE without a box. There is no help system: the help id is not used.
int AppMessageBox(const std::string& text, unsigned type = MB_OK, unsigned helpId = 0);

// Returns the printf-formatted text; empty for a null format or a formatting error.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
