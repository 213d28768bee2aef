#include "core/timed_message.h"

#include "core/app_mode.h"
#include "core/log_writer.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

int CSilentOperatorMessages::ShowMessage(const std::string& /*text*/, int /*timeoutMs*/) { return ANSWER_OK; }

int CSilentOperatorMessages::Ask(const std::string& /*text*/, int defaultAnswer, int /*timeoutMs*/) {
    return defaultAnswer;
}

int CSilentOperatorMessages::ShowBox(const std::string& /*text*/, int type, EBoxIcon /*icon*/) { return type; }

namespace {

struct CBackendSlot {
    std::mutex m_lock;
    std::shared_ptr<IOperatorMessages> m_pSilent = std::make_shared<CSilentOperatorMessages>();
    // Members are initialised in the order they are declared, so m_pSilent must stay above this
    // one.
    std::shared_ptr<IOperatorMessages> m_pInstalled = m_pSilent;
};

CBackendSlot& Slot() {
    // Built at the first call, which the language makes thread-safe, so even start-up code of
    // other files finds a usable slot.
    static CBackendSlot slot;
    return slot;
}

std::atomic<bool> g_waitsEnded{false};

}  // namespace

void EndOperatorWaits() {
    g_waitsEnded = true;
    GetOperatorMessages()->EndWaits();
}

bool OperatorWaitsEnded() { return g_waitsEnded.load(); }

void ResumeOperatorWaitsForTesting() { g_waitsEnded = false; }

void SetOperatorMessages(std::shared_ptr<IOperatorMessages> backend) {
    CBackendSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.m_lock);
    // If this drops the last reference to the old backend, its destructor runs under the lock and
    // must not call back into these functions.
    slot.m_pInstalled = backend ? std::move(backend) : slot.m_pSilent;
}

std::shared_ptr<IOperatorMessages> GetOperatorMessages() {
    CBackendSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.m_lock);
    return slot.m_pInstalled;
}

void ShowTimedMessage(const std::string& text, bool log, bool silent, int timeoutMs) {
    if (log) GetLog().Log("%s", text.c_str());
    if (silent || OperatorWaitsEnded()) return;
    // The answer of a message box is always OK, also when no box could be shown.
    GetOperatorMessages()->ShowMessage(text, timeoutMs);
}

int AskTimed(const std::string& text, bool silent, int defaultAnswer, int timeoutMs) {
    if (silent || OperatorWaitsEnded()) return defaultAnswer;
    const int answer = GetOperatorMessages()->Ask(text, defaultAnswer, timeoutMs);
    // No box: the caller gets what the time running out would have given.
    return answer == ANSWER_NONE ? defaultAnswer : answer;
}

int ShowMessageBox(const std::string& text, int type, EBoxIcon icon, int silentAnswer) {
    if (IsRunningAsService() || OperatorWaitsEnded()) return silentAnswer;
    const int answer = GetOperatorMessages()->ShowBox(text, type, icon);
    return answer == ANSWER_NONE ? silentAnswer : answer;
}

int AppMessageBox(const std::string& text, unsigned type, unsigned /*helpId*/) {
    constexpr unsigned kButtonsMask = 0xF;
    constexpr unsigned kIconMask = 0xF0;
    constexpr unsigned kDefaultButtonMask = 0xF00;
    const unsigned buttons = type & kButtonsMask;
    if (buttons != MB_OK && buttons != MB_YESNO) return ANSWER_NONE;
    int boxType = ANSWER_OK;
    if (buttons == MB_YESNO) boxType = (type & kDefaultButtonMask) == MB_DEFBUTTON2 ? ANSWER_NO : ANSWER_YES;
    const EBoxIcon icon = (type & kIconMask) == MB_ICONQUESTION ? EBoxIcon::Question : EBoxIcon::None;
    return ShowMessageBox(text, boxType, icon, boxType);
}

std::string FormatString(const char* format, ...) {
    if (format == nullptr) return {};
    va_list args;
    va_start(args, format);
    // The arguments are walked twice, and a va_list cannot be reused after vsnprintf has consumed
    // it, so the measuring pass gets a copy.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The extra 1 is for the terminator, which lands on the string's own closing null. For
        // "%d" with 42 the length is 2 and the size passed is 3.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}
