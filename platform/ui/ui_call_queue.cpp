#include "platform/ui/ui_call_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <utility>

namespace platform {

// Every event posted to it runs the queued calls. The event itself carries nothing, so no data of
// ours crosses threads through Qt.
class UiCallTarget::Receiver : public QObject {
public:
    explicit Receiver(UiCallTarget& target) : m_Target(target) {}

protected:
    void customEvent(QEvent*) override { m_Target.RunQueued(); }

private:
    UiCallTarget& m_Target;
};

bool UiCallTarget::Post(std::function<void()> call) {
    std::unique_lock hold(m_Lock);
    if (!m_pReceiver) {
        hold.unlock();
        call = nullptr;  // what it holds goes outside the lock
        return false;
    }
    const bool wake = m_Calls.empty();
    m_Calls.push_back(std::move(call));
    // Under the lock, so that the receiver cannot go meanwhile; one event serves every call queued
    // before it runs.
    if (wake) QCoreApplication::postEvent(m_pReceiver, new QEvent(QEvent::User));
    return true;
}

void UiCallTarget::RunQueued() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard hold(m_Lock);
        calls.swap(m_Calls);
    }
    // A call may run a nested event loop, which runs the calls queued meanwhile on its own.
    for (auto& call : calls) call();
}

UiCallQueue::UiCallQueue() : m_pTarget(std::make_shared<UiCallTarget>()) {
    m_pReceiver = std::make_unique<UiCallTarget::Receiver>(*m_pTarget);
    std::lock_guard hold(m_pTarget->m_Lock);
    m_pTarget->m_pReceiver = m_pReceiver.get();
}

UiCallQueue::~UiCallQueue() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard hold(m_pTarget->m_Lock);
        m_pTarget->m_pReceiver = nullptr;
        dropped.swap(m_pTarget->m_Calls);
    }
    dropped.clear();
    // Qt drops the wake-up events still posted to it.
    m_pReceiver.reset();
}

}  // namespace platform
