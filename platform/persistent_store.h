#pragma once
// The persistent store behind the settings store: ten text pieces of at most 50 characters, which
// together hold the merchant parameter line, and one signed 32-bit installation number.
//
// Opens nest; writes made while the store is open are kept together and reach the medium only when
// the outermost Close succeeds, so a save is all or nothing. Failures keep a code and a text.

#include <cstdint>
#include <string>

namespace platform {

inline constexpr int STORE_PIECE_COUNT = 10;
inline constexpr std::size_t STORE_PIECE_LEN = 50;

class PersistentStore {
public:
    virtual ~PersistentStore() = default;

    // Opens the store, creating it empty when it does not exist; nests.
    virtual bool Open() = 0;
    // Closes one level; the outermost close writes what changed. False when that write failed, in
    // which case nothing of it reached the medium.
    virtual bool Close() = 0;
    // Forgets every write since the outermost Open (the nesting level stays).
    virtual void Rollback() = 0;

    // False when the piece was never written (it counts as missing).
    virtual bool ReadPiece(int index, std::string& piece) = 0;
    virtual bool WritePiece(int index, const std::string& piece) = 0;
    virtual bool ReadInstallationNumber(std::int32_t& number) = 0;
    virtual bool WriteInstallationNumber(std::int32_t number) = 0;

    std::int32_t LastErrorCode() const { return m_nErrorCode; }
    std::string LastErrorText() const { return m_strErrorText; }

protected:
    bool Fail(std::int32_t code, std::string text) {
        m_nErrorCode = code;
        m_strErrorText = std::move(text);
        return false;
    }

private:
    std::int32_t m_nErrorCode = 0;
    std::string m_strErrorText;
};

}  // namespace platform
