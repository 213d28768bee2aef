#pragma once
// The current merchant parameter set and the installation number, kept across restarts in the
// persistent store and handed to every thread as whole copies under one re-entrant lock.

#include "core/error_info.h"
#include "core/merchant_params.h"
#include "platform/persistent_store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

inline constexpr int SETTINGS_OPEN_READY = 0;
inline constexpr int SETTINGS_OPEN_FAILED = 1;

inline constexpr std::int32_t ERR_STORE_NO_INSTALLATION_NUMBER = 10001;
inline constexpr const char* ERR_STORE_NO_INSTALLATION_NUMBER_TEXT = "Crypto Not Setup Properly -  ! LF !";
inline constexpr std::int32_t ERR_STORE_LINE_TOO_LONG = 10002;
inline constexpr const char* ERR_STORE_LINE_TOO_LONG_TEXT = "Param Settings would overflow";
// No persistent store was attached before the store was used.
inline constexpr std::int32_t ERR_STORE_NOT_ATTACHED = 10003;
inline constexpr const char* ERR_STORE_NOT_ATTACHED_TEXT = "No settings store is configured";

inline constexpr std::size_t PARAM_PIECE_LEN = platform::STORE_PIECE_LEN;
inline constexpr std::size_t PARAM_LINE_MAX = PARAM_PIECE_LEN * platform::STORE_PIECE_COUNT;

class CSettingsStore {
public:
    CSettingsStore() = default;
    virtual ~CSettingsStore() = default;
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    // Hands the store its medium (the file store in the data folder); done once before Open.
    void AttachPersistentStore(std::unique_ptr<platform::PersistentStore> store);
    // The source of new installation numbers (by default the system's random source).
    void SetNumberSource(std::function<std::int32_t()> source);

    // Puts the stored set, or the saved defaults, in force and logs the masked dump.
    int Open();
    // Makes sure an installation number exists and loads it.
    bool InitInstallationNumber();
    std::string GetInstallationNumber() const;
    CMerchantParams GetParams() const;
    // Saves the set; only a saved set becomes current.
    bool SetParams(const CMerchantParams& params);
    bool ResetParams();
    CErrorInfo GetLastError() const;

private:
    bool LoadParams();
    bool SaveParams(const CMerchantParams& params);
    bool ClearStoredParams();
    bool OpenStore();
    bool CloseStore();
    bool RecordStoreError();

    mutable std::recursive_mutex m_Lock;
    CErrorInfo m_LastError;
    CMerchantParams m_Current;
    std::string m_strInstallationNumber;
    std::unique_ptr<platform::PersistentStore> m_pStore;
    std::function<std::int32_t()> m_NumberSource;
};

// The process-wide settings store.
extern CSettingsStore g_SettingsStore;
