#pragma once
// A persistent store that keeps its pieces and installation number in memory, for tests that need the
// process-wide settings store to hold a given parameter set.

#include "core/merchant_params.h"
#include "core/settings_store.h"
#include "platform/persistent_store.h"

#include <array>
#include <memory>
#include <string>

class MemoryStore : public platform::PersistentStore {
public:
    bool Open() override { return true; }
    bool Close() override { return true; }
    void Rollback() override {}
    bool ReadPiece(int index, std::string& piece) override {
        piece = m_pieces[static_cast<std::size_t>(index)];
        return true;
    }
    bool WritePiece(int index, const std::string& piece) override {
        m_pieces[static_cast<std::size_t>(index)] = piece;
        return true;
    }
    bool ReadInstallationNumber(std::int32_t& number) override {
        number = m_number;
        return true;
    }
    bool WriteInstallationNumber(std::int32_t number) override {
        m_number = number;
        return true;
    }

private:
    std::array<std::string, platform::STORE_PIECE_COUNT> m_pieces{};
    std::int32_t m_number = 0;
};

// Gives g_SettingsStore a fresh in-memory medium and makes the set current; true when it was taken.
inline bool UseParamsInGlobalStore(const CMerchantParams& params) {
    g_SettingsStore.AttachPersistentStore(std::make_unique<MemoryStore>());
    return g_SettingsStore.SetParams(params);
}
