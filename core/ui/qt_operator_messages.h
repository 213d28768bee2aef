#pragma once
// The operator-message backend of the desktop shell: each timed message or question is a wait box
// made without a parent, run until it is answered and destroyed again; the dialogs' message boxes are
// the standard message box of the window system, over the active window.

#include "core/timed_message.h"

class CQtOperatorMessages : public IOperatorMessages {
public:
    // Both return ANSWER_NONE without making anything when no window can be made here: there is no
    // QApplication, or the caller is not on the user-interface thread.
    int ShowMessage(const std::string& text, int timeoutMs) override;
    int Ask(const std::string& text, int defaultAnswer, int timeoutMs) override;
    int ShowBox(const std::string& text, int type, EBoxIcon icon) override;
    // Ends the wait of every wait box (with its time-out's answer) and closes every message box that
    // ShowBox shows (which then answers ANSWER_NONE).
    void EndWaits() override;
};
