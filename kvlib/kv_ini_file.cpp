#include "kvlib/kv_ini_file.h"

#include "kvlib/kv_exception.h"
#include "kvlib/kv_file.h"
#include "kvlib/kv_file_system.h"
#include "kvlib/kv_string_constants.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace {

// The comment markers of delimited values, made on first use.
const kvString& CommentOpen() {
    static const kvString text("/*");
    return text;
}
const kvString& CommentClose() {
    static const kvString text("*/");
    return text;
}

// The next line of file with its line end; false at the end of the file.
bool NextLine(kvFile& file, kvString& line) { return file.ReadLine(line, kvStrNewLine, kvString::npos) > 0; }

}  // namespace

// The argument checks come before the disk is asked, so an empty file name is not reported as a
// missing file. Writers pass mustExist false because they create a missing file.
void kvIniFile::CheckArguments(bool mustExist, const kvString* section, const kvString* key) const {
    if (m_FileName.empty()) throw kvException("Filename cannot be empty.");
    if (section != nullptr && section->empty()) throw kvException("Section name cannot be empty.");
    if (key != nullptr && key->empty()) throw kvException("Key name cannot be empty.");
    if (mustExist && !kvFileSystem::FileExists(m_FileName)) {
        throw kvException("Cannot find INI file: (%s)", m_FileName.c_str());
    }
}

// Changes the caller's line: on return it has lost its line end and outer blanks, and the readers
// rely on that when they cut keys and values out of it. A caller that still needs the raw text
// passes a copy, as ScanLines does.
bool kvIniFile::IsContentLine(kvString& line) {
    line.Trim();
    return !line.empty() && line[0] != ';' && line[0] != '#';
}

bool kvIniFile::IsSectionLine(const kvString& line) { return !line.empty() && line[0] == '['; }

// Works by moving the file position: on true the next read gives the line after the header. After
// false the caller must stop, because the line reader would begin again at the top of the file.
bool kvIniFile::FindSection(kvFile& file, const kvString& section) const {
    const kvString header = kvFsSectionOpen + section + kvFsSectionClose;
    kvString line;
    while (NextLine(file, line)) {
        if (IsContentLine(line) && line.Find(header) != kvString::npos) return true;
    }
    return false;
}

kvString kvIniFile::ReadValue(const kvString& section, const kvString& key, const kvString& defaultValue,
                              const kvString& delimiter) const {
    CheckArguments(true, &section, &key);
    kvFile file(m_FileName);
    if (!FindSection(file, section)) return defaultValue;
    kvString line;
    for (;;) {
        if (!NextLine(file, line)) return defaultValue;
        if (!IsContentLine(line)) continue;
        if (IsSectionLine(line)) return defaultValue;
        if (line.StartsWith(key)) break;
    }
    const std::size_t equals = line.find(kvFsKeyValueSeparator);
    if (equals == kvString::npos || equals + 1 == line.size()) return defaultValue;
    const kvString afterEquals = line.Mid(equals + 1);
    if (delimiter.empty()) return afterEquals;
    kvString value;
    if (!ScanLines(file, afterEquals, value, delimiter)) return defaultValue;
    return value;
}

void kvIniFile::ReadSection(const kvString& section, kvIniMap* map, kvIniEntryVector* list,
                            const kvString& delimiter) const {
    // This may throw before the output is emptied, so a missing file leaves map or list as it was,
    // while a missing section leaves it empty.
    CheckArguments(true, &section, nullptr);
    if (map != nullptr) {
        map->clear();
    } else if (list != nullptr) {
        list->clear();
    }
    kvFile file(m_FileName);
    if (!FindSection(file, section)) return;
    kvString line;
    while (NextLine(file, line)) {
        if (!IsContentLine(line)) continue;
        if (IsSectionLine(line)) return;
        const std::size_t equals = line.find(kvFsKeyValueSeparator);
        if (equals == kvString::npos) continue;
        kvString key = line.Left(equals);
        kvString value = line.Mid(equals + 1);
        if (value.empty()) continue;
        if (!delimiter.empty()) {
            const kvString afterEquals = value;
            // Only the end of the file leaves a delimited value open, and the section ends with the file:
            // reading on would start over at the top of the file (the line reader's rule after its end).
            if (!ScanLines(file, afterEquals, value, delimiter)) return;
        }
        if (map != nullptr) {
            map->emplace(std::move(key), std::move(value));
        } else if (list != nullptr) {
            list->push_back(kvIniEntry{std::move(key), std::move(value)});
        }
    }
}

void kvIniFile::GetSectionNames(kvStringVector& names) const {
    CheckArguments(true, nullptr, nullptr);
    names.clear();
    kvFile file(m_FileName);
    kvString line;
    while (NextLine(file, line)) {
        if (!IsContentLine(line) || !IsSectionLine(line) || line.size() <= 1) continue;
        const std::size_t close = line.find(kvFsSectionClose);
        if (close == kvString::npos) continue;
        // For "[abc]" close is 4 and Mid(1, 3) gives "abc"; "[]" gives an empty name and is
        // dropped. Blanks inside the brackets stay, as FindSection needs the name exactly as it
        // stands in the file.
        kvString name = line.Mid(1, close - 1);
        if (!name.empty()) names.push_back(std::move(name));
    }
}

bool kvIniFile::ScanLines(kvFile& file, const kvString& afterEquals, kvString& value, const kvString& delimiter) {
    kvString line = afterEquals;
    bool open = false;
    bool inComment = false;
    value.clear();
    for (;;) {
        // Only the copy is trimmed; line keeps the blanks and line end that belong to a value
        // running over several lines. Blank and ';' or '#' lines are passed over before the
        // comment state is looked at, so a marker on them has no effect.
        kvString trimmed = line;
        if (IsContentLine(trimmed)) {
            bool skip = false;
            if (inComment) {
                const std::size_t close = line.find(CommentClose());
                if (close == kvString::npos) {
                    skip = true;
                } else {
                    line.erase(0, close + CommentClose().size());
                    inComment = false;
                }
            }
            if (!skip) {
                // Cut out the comments of this line; an unclosed one goes on in the next lines.
                std::size_t start = line.find(CommentOpen());
                while (start != kvString::npos) {
                    const std::size_t close = line.find(CommentClose());
                    if (close == kvString::npos) {
                        line.resize(start);
                        inComment = true;
                        break;
                    }
                    if (close <= start) break;
                    line = line.Left(start) + line.Mid(close + CommentClose().size());
                    start = line.find(CommentOpen());
                }
                std::size_t position = line.find(delimiter);
                if (position != kvString::npos) {
                    if (open) {
                        value += line.Left(position);
                        return true;
                    }
                    position += delimiter.size();
                    if (position < line.size()) {
                        open = true;
                        value = line.Mid(position);
                        const std::size_t end = value.find(delimiter);
                        if (end != kvString::npos) {
                            value.resize(end);
                            return true;
                        }
                    }
                } else if (open) {
                    value += line;
                }
            }
        }
        if (!NextLine(file, line)) return false;
    }
}

// ---- Writing -------------------------------------------------------------------------------------

namespace {

// One line of the file as it stands, its line end included (the last line may have none).
struct IniLine {
    // JoinLines writes m_Text alone, while the tests below look at m_Trimmed, so whoever replaces
    // a line's text must set both. A change to the line end needs only m_Text.
    kvString m_Text;
    kvString m_Trimmed;  // without line end and surrounding white space

    bool IsBlankOrComment() const { return m_Trimmed.empty() || m_Trimmed[0] == ';' || m_Trimmed[0] == '#'; }
    bool IsHeader() const { return !m_Trimmed.empty() && m_Trimmed[0] == '['; }
    // Meant for header lines only, since the first character is dropped unseen. For "[ Main ] x"
    // close is 7, Mid(1, 6) gives " Main " and the name is "Main".
    kvString HeaderName() const {
        const std::size_t close = m_Trimmed.find(']');
        return kvString::TrimCopy(m_Trimmed.Mid(1, close == kvString::npos ? kvString::npos : close - 1));
    }
    kvString KeyName() const { return kvString::TrimCopy(m_Trimmed.Left(m_Trimmed.find('='))); }
    bool HasLineEnd() const { return !m_Text.empty() && m_Text.back() == '\n'; }
    // The line's own line end (CR LF, LF or none).
    kvString LineEnd() const {
        if (!HasLineEnd()) return kvString();
        return m_Text.size() >= 2 && m_Text[m_Text.size() - 2] == '\r' ? kvStrCRLF : kvStrLF;
    }
};

// Joining the m_Text of the result gives the content back byte for byte, which keeps untouched
// lines unchanged. Splitting at LF covers both line ends, as a CR before it stays in m_Text. Empty
// content gives no lines.
std::vector<IniLine> SplitLines(const kvString& content) {
    std::vector<IniLine> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        const std::size_t next = end == kvString::npos ? content.size() : end + 1;
        IniLine line;
        line.m_Text = content.Mid(start, next - start);
        line.m_Trimmed = kvString::TrimCopy(line.m_Text);
        lines.push_back(std::move(line));
        start = next;
    }
    return lines;
}

kvString JoinLines(const std::vector<IniLine>& lines) {
    kvString content;
    for (const auto& line : lines) content += line.m_Text;
    return content;
}

IniLine MakeLine(const kvString& text) {
    IniLine line;
    line.m_Text = text + kvStrCRLF;
    line.m_Trimmed = kvString::TrimCopy(text);
    return line;
}

// Where a section lies: its header and its last key line (the header itself when it has none).
struct SectionPlace {
    std::size_t m_Header = 0;
    std::size_t m_LastKey = 0;
    std::size_t m_End = 0;  // the next header, or the number of lines
};

// For the lines "[a]", "x=1", "; c", an empty one and "[b]", section "a" gives header 0, last key
// 1 and end 4. Trailing comments and blanks do not move m_LastKey.
std::optional<SectionPlace> FindWrittenSection(const std::vector<IniLine>& lines, const kvString& section) {
    const kvString wanted = kvString::TrimCopy(section);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].IsHeader() || lines[i].HeaderName().Compare(wanted, false) != 0) continue;
        SectionPlace place{i, i, lines.size()};
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            if (lines[j].IsHeader()) {
                place.m_End = j;
                break;
            }
            if (!lines[j].IsBlankOrComment()) place.m_LastKey = j;
        }
        return place;
    }
    return std::nullopt;
}

// Makes sure the line before an inserted one ends with a line end.
void EndLine(std::vector<IniLine>& lines, std::size_t index) {
    // The range test matters for an empty file: the callers' lines.size() - 1 then wraps to the
    // largest index, the test fails and nothing is touched.
    if (index < lines.size() && !lines[index].HasLineEnd()) lines[index].m_Text += kvStrCRLF;
}

// The length 3 is given because the set contains a zero byte; taken as a plain C string it would
// end before that byte.
bool HasBreak(const kvString& text) { return text.find_first_of(kvString("\r\n\0", 3)) != kvString::npos; }

bool IsWritableSection(const kvString& section) { return !HasBreak(section) && section.find(']') == kvString::npos; }

bool IsWritableKey(const kvString& key) {
    return !HasBreak(key) && key.find('=') == kvString::npos && !kvString::TrimCopy(key).StartsWith("[");
}

// Unlinks a temporary file unless it was handed on.
class PendingFile {
public:
    explicit PendingFile(kvString path) : m_Path(std::move(path)) {}
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (!m_Path.empty()) (void)::unlink(m_Path.c_str());
    }
    const kvString& Path() const { return m_Path; }
    void Release() { m_Path.clear(); }

private:
    kvString m_Path;
};

// The file's content, empty for a missing file; nothing when it cannot be read.
std::optional<kvString> LoadContent(const kvString& path, struct stat& data, bool& exists) {
    // errno is read right after the failed stat. Only ENOENT counts as an empty file to be
    // created; any other error gives nullopt, so content that could not be seen is not replaced as
    // if it were empty.
    exists = ::stat(path.c_str(), &data) == 0;
    if (!exists) {
        if (errno == ENOENT) return kvString();
        return std::nullopt;
    }
    if (!S_ISREG(data.st_mode)) return std::nullopt;
    try {
        kvFile file(path);
        kvString content;
        (void)file.Read(content, kvString::npos, true);
        return content;
    } catch (const kvException&) {
        return std::nullopt;
    }
}

// Whether the caller could write the file in place: the rename below needs only the folder's
// permission, so it must not replace a file that the caller may not open for writing.
bool MayWriteInPlace(const kvString& path) {
    const kvFileHandle handle(kvOpenRegularFile(path.c_str(), O_WRONLY));
    return handle.Get() >= 0;
}

// Replaces path by a new file holding content: a temporary file beside it, flushed to disk, renamed
// over it, and the folder flushed after the rename. An existing file must be one the caller may write.
bool ReplaceFile(const kvString& path, const kvString& content, const struct stat* existing) {
    if (existing != nullptr && !MayWriteInPlace(path)) return false;
    const std::size_t slash = path.rfind('/');
    const kvString folder = slash == kvString::npos ? kvString(".") : (slash == 0 ? kvString("/") : path.Left(slash));
    const kvString base = slash == kvString::npos ? path : path.Mid(slash + 1);
    // New files take 0666 less the umask as any new file does; a replaced file keeps its bits below.
    const mode_t mode = existing != nullptr ? 0600 : 0666;
    std::optional<PendingFile> pending;
    kvFileHandle handle;
    for (int attempt = 0; attempt < 100 && !pending; ++attempt) {
        std::uint32_t unique = 0;
        if (::getrandom(&unique, sizeof unique, 0) != static_cast<ssize_t>(sizeof unique)) continue;
        const kvString candidate = kvString::Formatted("%s/.%s.%08X.tmp", folder.c_str(), base.c_str(), unique);
        handle = kvFileHandle(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (handle.Get() >= 0) {
            pending.emplace(candidate);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (!pending) return false;
    if (existing != nullptr && ::fchmod(handle.Get(), existing->st_mode & 07777) != 0) return false;
    const char* bytes = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(handle.Get(), bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(handle.Get()) != 0) return false;
    const int fd = handle.Get();
    (void)handle.Release();
    if (::close(fd) != 0) return false;
    if (::rename(pending->Path().c_str(), path.c_str()) != 0) return false;
    pending->Release();
    const kvFileHandle folderHandle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderHandle.Get() >= 0) (void)::fsync(folderHandle.Get());
    return true;
}

// Reads the file, lets edit change its lines, and writes it back whole; false on any failure.
template <class Edit>
bool RewriteFile(const kvString& path, Edit edit) {
    // data is handed on only when the file existed, as a new file has no earlier permission bits
    // to copy. The file is rewritten even when edit changes nothing.
    struct stat data {};
    bool exists = false;
    const std::optional<kvString> content = LoadContent(path, data, exists);
    if (!content) return false;
    std::vector<IniLine> lines = SplitLines(*content);
    edit(lines);
    return ReplaceFile(path, JoinLines(lines), exists ? &data : nullptr);
}

// Stands in for the platform's one-key profile writer.
bool WriteProfileString(const kvString& path, const kvString& section, const kvString& key, const kvString& value) {
    if (!IsWritableSection(section) || !IsWritableKey(key) || HasBreak(value)) return false;
    return RewriteFile(path, [&](std::vector<IniLine>& lines) {
        const kvString text = key + kvFsKeyValueSeparator + value;
        const std::optional<SectionPlace> place = FindWrittenSection(lines, section);
        if (!place) {
            EndLine(lines, lines.size() - 1);
            lines.push_back(MakeLine(kvFsSectionOpen + section + kvFsSectionClose));
            lines.push_back(MakeLine(text));
            return;
        }
        const kvString wanted = kvString::TrimCopy(key);
        for (std::size_t i = place->m_Header + 1; i < place->m_End; ++i) {
            if (lines[i].IsBlankOrComment() || lines[i].KeyName().Compare(wanted, false) != 0) continue;
            IniLine replaced;
            replaced.m_Text = text + lines[i].LineEnd();
            replaced.m_Trimmed = kvString::TrimCopy(text);
            lines[i] = std::move(replaced);
            return;
        }
        // Without this, a last line lacking its end would run together with the new one, as in
        // "x=1y=2".
        EndLine(lines, place->m_LastKey);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place->m_LastKey + 1), MakeLine(text));
    });
}

// Stands in for the platform's section writer: block holds "key=value" texts, each ended by a zero
// byte, and one more zero byte at its end.
bool WriteProfileSection(const kvString& path, const kvString& section, const kvString& block) {
    if (!IsWritableSection(section)) return false;
    std::vector<IniLine> entries;
    // For "a=1", zero, "b=2", zero, zero the texts start at 0 and 4, and the zero byte at 8 stops
    // the loop. These checks finish before the file is read, so an entry refused here leaves it
    // untouched.
    for (std::size_t start = 0; start < block.size() && block[start] != '\0';) {
        const std::size_t end = block.find('\0', start);
        if (end == kvString::npos) return false;
        const kvString text = block.Mid(start, end - start);
        if (HasBreak(text) || !IsWritableKey(text.Left(text.find('=')))) return false;
        entries.push_back(MakeLine(text));
        start = end + 1;
    }
    return RewriteFile(path, [&](std::vector<IniLine>& lines) {
        const std::optional<SectionPlace> place = FindWrittenSection(lines, section);
        if (!place) {
            EndLine(lines, lines.size() - 1);
            lines.push_back(MakeLine(kvFsSectionOpen + section + kvFsSectionClose));
            lines.insert(lines.end(), entries.begin(), entries.end());
            return;
        }
        EndLine(lines, place->m_Header);
        const auto first = lines.begin() + static_cast<std::ptrdiff_t>(place->m_Header + 1);
        const auto last = lines.begin() + static_cast<std::ptrdiff_t>(place->m_LastKey + 1);
        // Without key lines m_LastKey equals m_Header, so first equals last and nothing is erased.
        // erase invalidates the iterators from first on, so the insertion uses the one it returns.
        const auto at = lines.erase(first, last);
        lines.insert(at, entries.begin(), entries.end());
    });
}

}  // namespace

int kvIniFile::WriteValue(const kvString& section, const kvString& key, const kvString& value) const {
    CheckArguments(false, &section, nullptr);
    if (!WriteProfileString(m_FileName, section, key, value)) {
        throw kvException("Failed to write: %s, into INI file: %s", value.c_str(), m_FileName.c_str());
    }
    return 1;
}

void kvIniFile::WriteSection(const kvString& section, const kvIniEntryVector& entries) const {
    CheckArguments(false, &section, nullptr);
    kvString block;
    for (const auto& entry : entries) {
        if (entry.m_Key.empty()) continue;
        block += entry.m_Key + kvFsKeyValueSeparator + entry.m_Value;
        block += '\0';
    }
    block += '\0';
    if (block.size() == 1) block += '\0';  // no entry: an empty section
    if (!WriteProfileSection(m_FileName, section, block)) {
        throw kvException("Failed to write section: %s, into INI file: %s", section.c_str(), m_FileName.c_str());
    }
}
