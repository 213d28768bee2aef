#pragma once
// An operator-message backend for tests: it records every message and question and answers the
// questions from a script (then with a fixed answer), so that a test can play the operator.

#include "core/timed_message.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CScriptedMessages : public IOperatorMessages {
public:
    struct CQuestion {
        std::string m_strText;
        int m_nDefault;
        int m_nTimeoutMs;
    };

    // Questions take the answers in order; once they are used up, every question gets the last resort.
    explicit CScriptedMessages(std::vector<int> answers = {}, int lastResort = ANSWER_NO)
        : m_answers(answers.begin(), answers.end()), m_nLastResort(lastResort) {}

    int ShowMessage(const std::string& text, int /*timeoutMs*/) override {
        m_messages.push_back(text);
        return ANSWER_OK;
    }
    int Ask(const std::string& text, int defaultAnswer, int timeoutMs) override {
        m_questions.push_back({text, defaultAnswer, timeoutMs});
        return NextAnswer();
    }
    // A message box with OK is recorded and answered OK; one with Yes and No takes the next answer.
    int ShowBox(const std::string& text, int type, EBoxIcon icon) override {
        m_boxes.push_back({text, type, icon});
        if (m_fnOnBox) m_fnOnBox(text);
        return type == ANSWER_OK ? ANSWER_OK : NextAnswer();
    }

    struct CBox {
        std::string m_strText;
        int m_nType;
        EBoxIcon m_eIcon;
    };

    std::vector<std::string> m_messages;
    std::vector<CQuestion> m_questions;
    std::vector<CBox> m_boxes;
    // Runs while a message box is up, before it is answered (a test looks around then).
    std::function<void(const std::string&)> m_fnOnBox;

private:
    int NextAnswer() {
        if (m_answers.empty()) return m_nLastResort;
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

    std::deque<int> m_answers;
    int m_nLastResort;
};

// Installs a scripted backend for as long as the object lives, then puts the silent one back.
class CScriptedOperator {
public:
    explicit CScriptedOperator(std::vector<int> answers = {}, int lastResort = ANSWER_NO)
        : m_pBackend(std::make_shared<CScriptedMessages>(std::move(answers), lastResort)) {
        SetOperatorMessages(m_pBackend);
    }
    ~CScriptedOperator() { SetOperatorMessages(nullptr); }
    CScriptedOperator(const CScriptedOperator&) = delete;
    CScriptedOperator& operator=(const CScriptedOperator&) = delete;
    CScriptedMessages* operator->() const { return m_pBackend.get(); }

private:
    std::shared_ptr<CScriptedMessages> m_pBackend;
};
