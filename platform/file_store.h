#pragma once
// The persistent store as one file in the data folder (folder 0700, file 0600). Every commit writes
// the whole file to a temporary file, syncs it and renames it over the old one, so a crash leaves
// either the old file or the new one, never half of either.
//
// File layout (text, one record per line):
//   QUENFOLD-STORE 1
//   installation <decimal number>
//   piece <index> <length> <bytes>        (only pieces that were written)
//   end

#include "platform/persistent_store.h"

#include <array>
#include <optional>

namespace platform {

// Error codes of the file store; the texts name the file and the system's reason.
inline constexpr std::int32_t FILE_STORE_ERR_FOLDER = 10101;   // the data folder cannot be made
inline constexpr std::int32_t FILE_STORE_ERR_READ = 10102;     // the file cannot be read
inline constexpr std::int32_t FILE_STORE_ERR_DAMAGED = 10103;  // the file is not a store file
inline constexpr std::int32_t FILE_STORE_ERR_WRITE = 10104;    // the new file cannot be written
inline constexpr std::int32_t FILE_STORE_ERR_PIECE = 10105;    // a piece is too long or out of range
inline constexpr std::int32_t FILE_STORE_ERR_CLOSED = 10106;   // used while not open

// The store file's name in the data folder.
inline constexpr const char* FILE_STORE_FILE_NAME = "settings.store";

class FileStore : public PersistentStore {
public:
    // The store file is <folder>/<fileName>; the folder is made (0700) on the first Open.
    explicit FileStore(std::string folder, std::string fileName = FILE_STORE_FILE_NAME);

    bool Open() override;
    bool Close() override;
    void Rollback() override;
    bool ReadPiece(int index, std::string& piece) override;
    bool WritePiece(int index, const std::string& piece) override;
    bool ReadInstallationNumber(std::int32_t& number) override;
    bool WriteInstallationNumber(std::int32_t number) override;

    std::string Path() const { return m_strPath; }

private:
    struct Image {
        std::int32_t installation = 0;
        std::array<std::optional<std::string>, STORE_PIECE_COUNT> pieces;
        bool operator==(const Image&) const = default;
    };

    bool Load();
    bool Commit();
    static std::string Serialise(const Image& image);
    bool Parse(const std::string& content, Image& image);

    std::string m_strFolder;
    std::string m_strPath;
    int m_nOpenDepth = 0;
    Image m_committed;
    Image m_pending;
};

}  // namespace platform
