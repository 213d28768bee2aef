/*
 * Keeps an installation number and a fixed number of optional text pieces in one file, edited in
 * memory between Open and Close. The outermost Open loads and parses the file into m_committed and
 * copies that to m_pending, which is what the read and write methods work on. The matching last
 * Close compares the two images and writes the file only if they differ. Opens may nest, and all
 * levels share the same pending image.
 */
#include "platform/file_store.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kHeader = "QUENFOLD-STORE 1\n";

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

// The path is built from m_strFolder because the parameter has already been moved from; this
// relies on m_strFolder being declared before m_strPath.
FileStore::FileStore(std::string folder, std::string fileName)
    : m_strFolder(std::move(folder)), m_strPath(JoinPath(m_strFolder, fileName)) {}

bool FileStore::Open() {
    if (m_nOpenDepth == 0) {
        std::string error;
        if (!MakePrivateFolder(m_strFolder, error)) {
            return Fail(FILE_STORE_ERR_FOLDER, "Cannot create the data folder " + m_strFolder + ": " + error);
        }
        // A failure here leaves the depth at 0, so a failed Open must not be paired with a Close.
        if (!Load()) return false;
        m_pending = m_committed;
    }
    ++m_nOpenDepth;
    return true;
}

bool FileStore::Close() {
    if (m_nOpenDepth == 0) return Fail(FILE_STORE_ERR_CLOSED, "The settings store " + m_strPath + " is not open");
    // An inner Close saves nothing: after two Opens the first Close takes the depth from 2 to 1
    // and returns true, and only the second can write.
    if (--m_nOpenDepth > 0) return true;
    if (m_pending == m_committed) return true;
    if (!Commit()) {
        // The depth is already 0, so a failed write ends the session and its edits are dropped;
        // the next Open reads the file again.
        m_pending = m_committed;
        return false;
    }
    m_committed = m_pending;
    return true;
}

// Drops the edits of every nesting level since the outermost Open. The depth stays as it is, so
// each Open still needs its Close.
void FileStore::Rollback() { m_pending = m_committed; }

bool FileStore::ReadPiece(int index, std::string& piece) {
    if (m_nOpenDepth == 0) return Fail(FILE_STORE_ERR_CLOSED, "The settings store " + m_strPath + " is not open");
    if (index < 0 || index >= STORE_PIECE_COUNT) return Fail(FILE_STORE_ERR_PIECE, "No piece " + std::to_string(index));
    const auto& stored = m_pending.pieces[static_cast<std::size_t>(index)];
    // An absent piece gives false without a call to Fail and leaves the caller's string untouched;
    // an empty piece counts as present.
    if (!stored) return false;
    piece = *stored;
    return true;
}

bool FileStore::WritePiece(int index, const std::string& piece) {
    if (m_nOpenDepth == 0) return Fail(FILE_STORE_ERR_CLOSED, "The settings store " + m_strPath + " is not open");
    if (index < 0 || index >= STORE_PIECE_COUNT || piece.size() > STORE_PIECE_LEN) {
        return Fail(FILE_STORE_ERR_PIECE, "Piece " + std::to_string(index) + " does not fit the settings store");
    }
    m_pending.pieces[static_cast<std::size_t>(index)] = piece;
    return true;
}

bool FileStore::ReadInstallationNumber(std::int32_t& number) {
    if (m_nOpenDepth == 0) return Fail(FILE_STORE_ERR_CLOSED, "The settings store " + m_strPath + " is not open");
    number = m_pending.installation;
    return true;
}

bool FileStore::WriteInstallationNumber(std::int32_t number) {
    if (m_nOpenDepth == 0) return Fail(FILE_STORE_ERR_CLOSED, "The settings store " + m_strPath + " is not open");
    m_pending.installation = number;
    return true;
}

bool FileStore::Load() {
    std::string content;
    int error = 0;
    if (!ReadWholeFile(m_strPath, content, error)) {
        // A missing file counts as a store with default values; it is first written by a Close
        // that finds a change.
        if (error == ENOENT) {
            m_committed = Image{};
            return true;
        }
        return Fail(FILE_STORE_ERR_READ, "Cannot read the settings store " + m_strPath + ": " + Reason(error));
    }
    Image image;
    if (!Parse(content, image)) {
        return Fail(FILE_STORE_ERR_DAMAGED, "The settings store " + m_strPath +
                                                " is damaged; move it away to start again from the default settings");
    }
    m_committed = image;
    return true;
}

// Each piece carries its length, so its text may hold spaces and newlines: "a\nb" at index 0
// becomes "piece 0 3 a\nb\n". Absent pieces are left out.
std::string FileStore::Serialise(const Image& image) {
    std::string out = kHeader;
    out += "installation " + std::to_string(image.installation) + "\n";
    for (std::size_t i = 0; i < image.pieces.size(); ++i) {
        if (!image.pieces[i]) continue;
        out += "piece " + std::to_string(i) + " " + std::to_string(image.pieces[i]->size()) + " ";
        out += *image.pieces[i];
        out += "\n";
    }
    out += "end\n";
    return out;
}

bool FileStore::Parse(const std::string& content, Image& image) {
    const std::string header = kHeader;
    if (content.compare(0, header.size(), header) != 0) return false;
    std::size_t at = header.size();
    // Reads a decimal number ending at the given delimiter.
    auto number = [&](char delimiter, long long low, long long high, long long& value) {
        std::size_t end = content.find(delimiter, at);
        // Eleven characters are enough for "-2147483648", the longest number accepted.
        if (end == std::string::npos || end == at || end - at > 11) return false;
        auto [ptr, ec] = std::from_chars(content.data() + at, content.data() + end, value);
        if (ec != std::errc() || ptr != content.data() + end || value < low || value > high) return false;
        at = end + 1;
        return true;
    };
    auto literal = [&](const std::string& word) {
        if (content.compare(at, word.size(), word) != 0) return false;
        at += word.size();
        return true;
    };
    long long value = 0;
    if (!literal("installation ") || !number('\n', INT32_MIN, INT32_MAX, value)) return false;
    image.installation = static_cast<std::int32_t>(value);
    // A literal that does not match leaves the position alone, so the text that ends this loop can
    // still be tested as "end".
    while (literal("piece ")) {
        long long index = 0, length = 0;
        if (!number(' ', 0, STORE_PIECE_COUNT - 1, index)) return false;
        if (!number(' ', 0, static_cast<long long>(STORE_PIECE_LEN), length)) return false;
        const auto len = static_cast<std::size_t>(length);
        // The size test comes first so that the newline after the piece is only looked up inside
        // the content.
        if (at + len + 1 > content.size() || content[at + len] != '\n') return false;
        auto& piece = image.pieces[static_cast<std::size_t>(index)];
        if (piece) return false;
        piece = content.substr(at, len);
        at += len + 1;
    }
    // Requiring the end mark as the very last text rejects both a truncated file and one with
    // trailing data.
    return literal("end\n") && at == content.size();
}

bool FileStore::Commit() {
    int error = 0;
    if (!WriteFileAtomically(m_strPath, Serialise(m_pending), error)) {
        return Fail(FILE_STORE_ERR_WRITE, "Cannot write the settings store " + m_strPath + ": " + Reason(error));
    }
    return true;
}

}  // namespace platform
