/*
 * Keeps one merchant parameter set both in memory and on a medium, where it lies as a single text
 * line cut into fixed-size pieces, and reads or creates the installation number beside it. The
 * public methods take m_Lock, and the private helpers count on it being held. Work on the medium
 * runs between OpenStore and CloseStore, and a failure that ends an operation leaves its code and
 * text in m_LastError. SetParams and ResetParams write first and replace m_Current only after the
 * save succeeded.
 */
#include "core/settings_store.h"

#include "core/log_writer.h"
#include "core/text_fields.h"

#include <random>

CSettingsStore g_SettingsStore;

namespace {

std::int32_t RandomInstallationNumber() {
    std::random_device source;
    // Both ends are inclusive. The range starts at 1 because InitInstallationNumber takes 0 to
    // mean that no number is stored yet.
    std::uniform_int_distribution<std::int32_t> pick(1, INT32_MAX);
    return pick(source);
}

}  // namespace

void CSettingsStore::AttachPersistentStore(std::unique_ptr<platform::PersistentStore> store) {
    std::lock_guard lock(m_Lock);
    m_pStore = std::move(store);
}

void CSettingsStore::SetNumberSource(std::function<std::int32_t()> source) {
    std::lock_guard lock(m_Lock);
    m_NumberSource = std::move(source);
}

// Returns false so that callers can chain it after a failed store call with ||. It needs an
// attached store and must run before further store calls, which could replace the error it copies.
bool CSettingsStore::RecordStoreError() {
    m_LastError.Set(m_pStore->LastErrorCode(), m_pStore->LastErrorText());
    return false;
}

bool CSettingsStore::OpenStore() {
    if (!m_pStore) {
        m_LastError.Set(ERR_STORE_NOT_ATTACHED, ERR_STORE_NOT_ATTACHED_TEXT);
        return false;
    }
    return m_pStore->Open() || RecordStoreError();
}

// Uses m_pStore without a null check, so it may only follow an OpenStore that returned true.
bool CSettingsStore::CloseStore() { return m_pStore->Close() || RecordStoreError(); }

int CSettingsStore::Open() {
    std::lock_guard lock(m_Lock);
    // The defaults go in first, so a store that cannot be opened leaves them in force instead of
    // an earlier set.
    m_Current.SetDefaults();
    if (!LoadParams()) return SETTINGS_OPEN_FAILED;
    // The dump holds the password values masked; it goes in as an argument, never as the format.
    GetLog().Log("%s", m_Current.Dump().c_str());
    return SETTINGS_OPEN_READY;
}

bool CSettingsStore::LoadParams() {
    if (!OpenStore()) return false;
    std::string line, piece;
    for (int i = 0; i < platform::STORE_PIECE_COUNT; ++i) {
        // A piece that cannot be read adds nothing and is no error here; FromString then accepts
        // or rejects the joined line.
        if (m_pStore->ReadPiece(i, piece)) line += piece;
    }
    if (!m_Current.FromString(line)) ClearStoredParams();
    // The defaults saved by ClearStoredParams reach the medium here, with the outermost close.
    return CloseStore();
}

bool CSettingsStore::SaveParams(const CMerchantParams& params) {
    const std::string line = params.ToString();
    // Checked before the store is opened, so a line that is too long leaves the medium untouched.
    // A line of exactly PARAM_LINE_MAX still fits.
    if (line.size() > PARAM_LINE_MAX) {
        m_LastError.Set(ERR_STORE_LINE_TOO_LONG, ERR_STORE_LINE_TOO_LONG_TEXT);
        return false;
    }
    if (!OpenStore()) return false;
    for (int i = 0; i < platform::STORE_PIECE_COUNT; ++i) {
        // Were the piece length 100, a line of 250 characters would give pieces of 100, 100 and 50
        // from positions 0, 100 and 200, and an empty one at 300.
        const std::string piece = MidRange(line, static_cast<std::int64_t>(i * PARAM_PIECE_LEN), PARAM_PIECE_LEN);
        // Pieces after the end of the line keep what they held: the line's final ';' ends what is read.
        if (piece.empty()) break;
        if (!m_pStore->WritePiece(i, piece)) {
            RecordStoreError();
            // A save is all or nothing: the pieces already written would mix the new line with the old.
            m_pStore->Rollback();
            m_pStore->Close();
            return false;
        }
    }
    return CloseStore();
}

bool CSettingsStore::ClearStoredParams() {
    // Blanks the pieces first because SaveParams leaves those beyond its line as they were. A
    // failed write only ends the loop; the save below decides the result.
    for (int i = 0; i < platform::STORE_PIECE_COUNT; ++i) {
        if (!m_pStore->WritePiece(i, "")) break;
    }
    CMerchantParams defaults;
    defaults.SetDefaults();
    const bool saved = SaveParams(defaults);
    if (saved) m_Current = defaults;
    return saved;
}

bool CSettingsStore::SetParams(const CMerchantParams& params) {
    std::lock_guard lock(m_Lock);
    const bool saved = SaveParams(params);
    if (saved && &params != &m_Current) m_Current = params;
    return saved;
}

bool CSettingsStore::ResetParams() {
    std::lock_guard lock(m_Lock);
    CMerchantParams defaults;
    defaults.SetDefaults();
    const bool saved = SaveParams(defaults);
    if (saved) m_Current = defaults;
    return saved;
}

CMerchantParams CSettingsStore::GetParams() const {
    std::lock_guard lock(m_Lock);
    return m_Current;
}

bool CSettingsStore::InitInstallationNumber() {
    std::lock_guard lock(m_Lock);
    // Cleared before anything can fail, so after a failure GetInstallationNumber returns empty
    // text and not an older number.
    m_strInstallationNumber.clear();
    if (!OpenStore()) return false;
    std::int32_t number = 0;
    if (!m_pStore->ReadInstallationNumber(number)) {
        RecordStoreError();
        m_pStore->Close();
        return false;
    }
    if (number == 0) {
        const std::int32_t chosen = m_NumberSource ? m_NumberSource() : RandomInstallationNumber();
        m_pStore->WriteInstallationNumber(chosen);
        // The write's own result is not looked at: reading the number back shows whether it was
        // stored, and the value read is the one used. A source that returns 0 ends in the failure
        // below too.
        if (!m_pStore->ReadInstallationNumber(number)) number = 0;
        if (number == 0) {
            m_pStore->WriteInstallationNumber(0);
            m_LastError.Set(ERR_STORE_NO_INSTALLATION_NUMBER, ERR_STORE_NO_INSTALLATION_NUMBER_TEXT);
            m_pStore->Close();
            return false;
        }
    }
    // A new number that did not reach the medium would change at the next start: that is a failure.
    if (!CloseStore()) return false;
    m_strInstallationNumber = FormatInt(number);
    return true;
}

std::string CSettingsStore::GetInstallationNumber() const {
    std::lock_guard lock(m_Lock);
    return m_strInstallationNumber;
}

CErrorInfo CSettingsStore::GetLastError() const {
    std::lock_guard lock(m_Lock);
    return m_LastError;
}
