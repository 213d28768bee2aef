#pragma once
// What the dialog tests share: a store that holds a chosen set, finding a dialog's controls by their
// ids, and playing the operator in a modal dialog once it is up.

#include "core/merchant_params.h"
#include "platform/ui/dialog_units.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

namespace dialog_test {

// The default set with the given values; a value the definitions refuse is put in all the same, as a
// damaged store could hold it.
inline CMerchantParams ParamsWith(const std::map<std::uint32_t, std::string>& values) {
    CMerchantParams params = DefaultParams();
    for (const auto& [key, value] : values) {
        CParam* param = params.Entries().Find(key);
        if (!param->SetValue(value)) *param = CParam(param->GetDef(), param->GetName(), value);
    }
    return params;
}

// The store of g_SettingsStore for one test: it holds the set, and counts its writes.
class CStoredSet {
public:
    explicit CStoredSet(const CMerchantParams& params) {
        auto store = std::make_unique<MemoryStore>(m_medium);
        g_SettingsStore.AttachPersistentStore(std::move(store));
        EXPECT_TRUE(g_SettingsStore.SetParams(params));
        m_nWritesAtStart = m_medium.writesOfPieces;
    }
    int WritesSinceStart() const { return m_medium.writesOfPieces - m_nWritesAtStart; }

private:
    MemoryStore::Medium m_medium;
    int m_nWritesAtStart = 0;
};

template <class TControl>
TControl* Control(const QWidget* dialog, int id) {
    return dialog->findChild<TControl*>(ControlName(id), Qt::FindDirectChildrenOnly);
}

inline void Click(const QWidget* dialog, int id) {
    QAbstractButton* button = Control<QAbstractButton>(dialog, id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Runs the action on the first modal dialog of the type once it is up (checked every 10 ms, for at
// most 10 s), from inside the event loop that the modal dialog runs.
template <class TDialog>
void WhenModal(std::function<void(TDialog*)> action) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, started, action] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* wanted = dynamic_cast<TDialog*>(dialog);
        if (!wanted && started->elapsed() < 10000) return;
        timer->stop();
        timer->deleteLater();
        if (wanted) {
            action(wanted);
        } else {
            ADD_FAILURE() << "no modal dialog came up";
        }
    });
    timer->start();
}

}  // namespace dialog_test
