#pragma once
// A persistent store that keeps its pieces and installation number in memory, for tests that need a
// settings store to hold a given parameter set, and for tests of the settings store itself: the
// medium can outlive the store (a restart reads what the last store left), and each failure a real
// medium can have can be switched on.

#include "core/merchant_params.h"
#include "core/settings_store.h"
#include "platform/persistent_store.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class MemoryStore : public platform::PersistentStore {
public:
    // What the store keeps; a piece never written has no value.
    struct Medium {
        std::array<std::optional<std::string>, platform::STORE_PIECE_COUNT> pieces;
        std::int32_t number = 0;
        int writesOfPieces = 0;
    };
    // A failure a switched-on call reports.
    struct Failure {
        std::int32_t code = 0;
        std::string text;
    };

    // A store with a medium of its own.
    MemoryStore() : m_owned(std::make_unique<Medium>()), m_medium(*m_owned) {}
    // A store on the caller's medium, which must outlive it.
    explicit MemoryStore(Medium& medium) : m_medium(medium) {}

    // Failure switches: Open fails with failOpen; writes of piece failWritesOfPiece fail with
    // writeFailure; with forgetNumbers every read of the installation number gives 0, as from a medium
    // that does not keep it.
    std::optional<Failure> failOpen;
    int failWritesOfPiece = -1;
    Failure writeFailure;
    bool forgetNumbers = false;

    Medium& GetMedium() { return m_medium; }

    bool Open() override { return failOpen ? Fail(failOpen->code, failOpen->text) : true; }
    bool Close() override { return true; }
    void Rollback() override {}
    bool ReadPiece(int index, std::string& piece) override {
        const std::optional<std::string>& stored = m_medium.pieces[static_cast<std::size_t>(index)];
        if (!stored) return false;
        piece = *stored;
        return true;
    }
    bool WritePiece(int index, const std::string& piece) override {
        if (index == failWritesOfPiece) return Fail(writeFailure.code, writeFailure.text);
        ++m_medium.writesOfPieces;
        m_medium.pieces[static_cast<std::size_t>(index)] = piece;
        return true;
    }
    bool ReadInstallationNumber(std::int32_t& number) override {
        number = forgetNumbers ? 0 : m_medium.number;
        return true;
    }
    bool WriteInstallationNumber(std::int32_t number) override {
        m_medium.number = number;
        return true;
    }

private:
    std::unique_ptr<Medium> m_owned;
    Medium& m_medium;
};

// Gives g_SettingsStore a fresh in-memory medium and makes the set current; true when it was taken.
inline bool UseParamsInGlobalStore(const CMerchantParams& params) {
    g_SettingsStore.AttachPersistentStore(std::make_unique<MemoryStore>());
    return g_SettingsStore.SetParams(params);
}
