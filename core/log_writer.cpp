#include "core/log_writer.h"

#include "core/card_mask.h"
#include "core/client_frame.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

// ---------------------------------------------------------------------------------------------------------
// CLogQueue

void CLogQueue::CStore::TakeAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_arrBatch.insert(m_arrBatch.end(), m_arrPending.begin(), m_arrPending.end());
    m_arrPending.clear();
}

CLogQueue::CLogQueue() : m_pStore(std::make_shared<CStore>()) {}

CLogQueue::~CLogQueue() = default;

void CLogQueue::Add(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_pStore->m_lock);
    m_pStore->m_arrPending.push_back(text);
}

void CLogQueue::TakeAll() { m_pStore->TakeAll(); }

// ---------------------------------------------------------------------------------------------------------
// Masking of log entries

namespace {

constexpr char kFS = '\x1C';
constexpr char kDC1 = '\x11';
constexpr char kDC2 = '\x12';
constexpr char kRS = '\x1E';
constexpr char kUS = '\x1F';

// Removes the first opening character together with everything up to and including the first closing
// character after it; an opening character without a later closing one stays.
void CutFirstSpan(std::string& text, char open, char close) {
    const std::size_t from = text.find(open);
    if (from == std::string::npos) return;
    const std::size_t to = text.find(close, from + 1);
    if (to == std::string::npos) return;
    text.erase(from, to - from + 1);
}

}  // namespace

void MaskLogLine(std::string& text) {
    // FS '1' and FS '2' open a client frame in one of its encrypted forms.
    std::size_t frame = text.find(std::string{kFS, '1'});
    if (frame == std::string::npos) frame = text.find(std::string{kFS, '2'});
    if (frame != std::string::npos) {
        // The label is looked for behind the frame's start only, so that no part of the frame is kept.
        std::size_t label = text.find("sent to", frame);
        if (label == std::string::npos) label = text.find("received from", frame);
        if (label != std::string::npos) text = text.substr(0, frame) + " Encrypted Msg ] " + text.substr(label);
        return;
    }
    // Public-key text and client challenges, then challenges and their answers.
    CutFirstSpan(text, kDC1, kDC2);
    CutFirstSpan(text, kRS, kUS);
}

namespace {

// The ASCII names of the control bytes below 0x20.
constexpr std::array<std::string_view, 0x20> kControlNames{
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};
constexpr char kDEL = '\x7F';

// The client protocol's own control bytes, which logged frames show as they are.
constexpr bool IsFramingByte(char c) {
    return c == kFS || c == CLIENT_FRAME_TEXT_START || c == CLIENT_FRAME_END || c == kDC1 || c == kDC2 || c == kRS ||
           c == kUS;
}

// For every byte value: whether it is shown by its name in outside text, and in a whole entry (where
// the layout's TAB, LF and CR stay).
constexpr unsigned char SHOWN_OUTSIDE = 1;
constexpr unsigned char SHOWN_IN_ENTRY = 2;
constexpr std::array<unsigned char, 256> kShown = [] {
    std::array<unsigned char, 256> shown{};
    for (unsigned u = 0; u < 0x20; ++u) {
        if (IsFramingByte(static_cast<char>(u))) continue;
        shown[u] = SHOWN_OUTSIDE;
        if (u != '\t' && u != '\n' && u != '\r') shown[u] |= SHOWN_IN_ENTRY;
    }
    shown[0x7F] = SHOWN_OUTSIDE | SHOWN_IN_ENTRY;
    return shown;
}();

bool IsShown(char c, unsigned char where) { return (kShown[static_cast<unsigned char>(c)] & where) != 0; }

// Appends text to out with every byte that is shown there written as "<NAME>".
void AppendShown(std::string& out, std::string_view text, unsigned char where) {
    for (const char c : text) {
        if (!IsShown(c, where)) {
            out += c;
            continue;
        }
        out += '<';
        out += c == kDEL ? std::string_view("DEL") : kControlNames[static_cast<unsigned char>(c)];
        out += '>';
    }
}

// Whether any of the eight bytes in word is below 0x20 or DEL: only then is each of them looked at.
bool MayHoldControl(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const std::uint64_t del = word ^ (ones * 0x7F);
    return (((word - ones * 0x20) & ~word) | ((del - ones) & ~del)) & highs;
}

std::size_t FirstShown(std::string_view text, unsigned char where) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (!MayHoldControl(word)) continue;
        for (std::size_t j = i; j < i + 8; ++j) {
            if (IsShown(text[j], where)) return j;
        }
    }
    for (; i < text.size(); ++i) {
        if (IsShown(text[i], where)) return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string LogSafeText(std::string_view text) {
    // Nearly every text has none: it is then copied whole.
    const std::size_t first = FirstShown(text, SHOWN_OUTSIDE);
    if (first == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, first));
    AppendShown(out, text.substr(first), SHOWN_OUTSIDE);
    return out;
}

void ShowForeignControls(std::string& entry) {
    // Nearly every entry has none: it is then left as it is, without a copy.
    const std::size_t first = FirstShown(entry, SHOWN_IN_ENTRY);
    if (first == std::string_view::npos) return;
    std::string out = entry.substr(0, first);
    AppendShown(out, std::string_view(entry).substr(first), SHOWN_IN_ENTRY);
    entry = std::move(out);
}

void StripAdministrativeTranType(std::string& text) {
    // A constant expression: the writer thread strips entries until after static objects are destroyed.
    constexpr std::string_view kField = "TranType=Administrative";
    const std::size_t at = text.find(kField);
    if (at != std::string::npos) text.erase(at, kField.size() + 1);
}

// ---------------------------------------------------------------------------------------------------------
// CLogWriter

struct CLogWriter::CShared {
    std::shared_ptr<CStore> m_pStore;
    std::string m_strPrefix = "VRM";
    std::string m_strFolder;
    std::function<std::tm()> m_fnLocalTime;
    platform::Event m_dataEvent{platform::Event::ResetMode::Auto};
    platform::Event m_stopEvent{platform::Event::ResetMode::Manual};
    // Set just before the stop event: what the callers and the writer look at, without a system call.
    std::atomic<bool> m_stopping{false};
    // The data event is set and the writer has not yet woken for it: later entries need not set it
    // again. The writer clears it before it takes what is pending.
    std::atomic<bool> m_wakePending{false};
    // Signalled, after the store's lock was released, whenever the writer has emptied its batch.
    std::condition_variable m_cvBatchDone;

    std::tm LocalTime() const {
        if (m_fnLocalTime) return m_fnLocalTime();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    }
};

namespace {

// How often a writer whose events could not be made looks for entries.
constexpr int LOG_WRITER_POLL_MS = 5;

std::string FormatArgs(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string DailyFileName(const std::string& folder, const std::string& prefix, const std::tm& date,
                          const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "%02d%02d%04d%s.log", date.tm_mon + 1, date.tm_mday, date.tm_year + 1900, suffix);
    return folder + '/' + prefix + name;
}

// Opens for appending, creating the file when it is missing and never truncating it; no descriptor
// when it cannot be opened.
platform::UniqueFd OpenForAppend(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    } while (fd < 0 && errno == EINTR);
    return platform::UniqueFd(fd);
}

// Whether the open file is still the one at path: it was neither removed nor renamed (as a log rotation
// renames it) since it was opened, nor replaced by another file of that name.
bool IsOpenAt(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// The file keeps the line ends of a text-mode file: every LF is written as CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

CLogWriter::CLogWriter() : CLogWriter(SLogWriterOptions{}) {}

CLogWriter::CLogWriter(SLogWriterOptions options) : m_pShared(std::make_shared<CShared>()) {
    m_pShared->m_pStore = m_pStore;
    m_pShared->m_strFolder = std::move(options.m_strFolder);
    m_pShared->m_fnLocalTime = std::move(options.m_fnLocalTime);
    // The thread holds its own reference to the shared state, so it may outlive this object.
    if (m_thread.Create([shared = m_pShared] { RunWriter(shared); }, true)) {
        m_thread.Resume();
    } else {
        m_pShared->m_stopping = true;
        m_pShared->m_stopEvent.Set();
    }
}

std::string CLogWriter::Folder() const {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(m_pShared->m_strFolder, error);
    return error ? std::string() : folder.lexically_normal().string();
}

void CLogWriter::Stop() {
    m_pShared->m_stopping = true;
    m_pShared->m_stopEvent.Set();
}

CLogWriter::~CLogWriter() {
    Stop();
    if (!m_thread.Join(10000)) m_thread.Detach();
}

bool CLogWriter::Enqueue(const std::string& entry) {
    {
        // Looking at the stop event under the lock means an entry is either taken by the writer's last
        // pass or refused, never left behind in pending.
        std::lock_guard<std::mutex> guard(m_pStore->m_lock);
        if (m_pShared->m_stopping) return false;
        m_pStore->m_arrPending.push_back(entry);
    }
    if (!m_pShared->m_wakePending.exchange(true)) m_pShared->m_dataEvent.Set();
    return true;
}

void CLogWriter::Add(const std::string& text) { Enqueue(text); }

bool CLogWriter::Log(const char* format, ...) {
    if (format == nullptr || m_pShared->m_stopping) return false;
    const std::tm now = m_pShared->LocalTime();
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "[%H:%M:%S]", &now);
    va_list args;
    va_start(args, format);
    std::string entry = stamp + FormatArgs(format, args);
    va_end(args);
    return Enqueue(entry);
}

bool CLogWriter::Flush(int timeoutMs) {
    CStore& store = *m_pStore;
    std::unique_lock<std::mutex> lock(store.m_lock);
    const auto written = [&store] { return store.m_arrPending.empty() && store.m_arrBatch.empty(); };
    if (timeoutMs < 0) {
        m_pShared->m_cvBatchDone.wait(lock, written);
        return true;
    }
    return m_pShared->m_cvBatchDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), written);
}

void CLogWriter::RunWriter(const std::shared_ptr<CShared>& shared) {
    // The writer gets its fair share of the CPU but, as a batch thread, never preempts the thread that
    // woke it: a session thread that queues an entry runs on to its send, and the writer takes what was
    // queued meanwhile in one pass. Nobody waits for it, so its wake-up may be late. Where the system
    // refuses the class, the writer runs as an ordinary thread, which is only slower under load.
    const sched_param batch{};
    [[maybe_unused]] const int refused = ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch);
    CStore& store = *shared->m_pStore;
    // The file the last batch went to; only this thread uses it.
    struct {
        platform::UniqueFd fd;
        std::string primaryName;  // the day's own file name it was opened for
        std::string path;         // the name it was opened by: the day's own or the alternate one
        bool alternate = false;   // it is the day's alternate file
    } file;
    bool ending = false;
    while (!ending) {
        int woken = platform::WaitAny({&shared->m_dataEvent, &shared->m_stopEvent}, platform::WAIT_INFINITE);
        if (woken == platform::WAIT_FAILED_RESULT) {
            // The writer's events could not be made (no descriptor was left): it looks for entries
            // every few milliseconds instead of being woken.
            std::this_thread::sleep_for(std::chrono::milliseconds(LOG_WRITER_POLL_MS));
            woken = shared->m_stopping ? 1 : 0;
        }
        ending = woken != 0 && shared->m_stopping;
        shared->m_wakePending = false;
        store.TakeAll();

        // Only this thread changes the batch, so it reads it without the lock while writing.
        if (!store.m_arrBatch.empty()) {
            const std::tm today = shared->LocalTime();
            const std::string primary = DailyFileName(shared->m_strFolder, shared->m_strPrefix, today, "");
            // The day's file stays open from batch to batch: it is opened again for a new day, after a
            // failed write, and when it was removed or renamed meanwhile, so that the entries go to the
            // file at the day's name; while the alternate file is in use, the day's own is tried again on
            // every batch.
            if (file.fd && (file.primaryName != primary || !IsOpenAt(file.fd.get(), file.path))) file.fd.reset();
            if (file.fd && file.alternate) {
                if (platform::UniqueFd reopened = OpenForAppend(primary)) {
                    file.fd = std::move(reopened);
                    file.path = primary;
                    file.alternate = false;
                }
            }
            if (!file.fd) {
                file.primaryName = primary;
                file.path = primary;
                file.alternate = false;
                file.fd = OpenForAppend(primary);
                if (!file.fd) {
                    file.path = DailyFileName(shared->m_strFolder, shared->m_strPrefix, today, "_ALT");
                    file.fd = OpenForAppend(file.path);
                    file.alternate = true;
                }
            }
            const int fd = file.fd.get();
            // Neither file opens: the batch is dropped.
            if (fd >= 0) {
                // The whole batch in one write; a write error loses what is left of it.
                std::string text;
                for (const std::string& queued : store.m_arrBatch) {
                    if (queued.find("TStream=Korvane") != std::string::npos) continue;
                    std::string entry = queued;
                    MaskCardData(entry, ECardValueEnd::LogEntry);
                    MaskLogLine(entry);
                    StripAdministrativeTranType(entry);
                    // Last: it must not hide the digit of an encrypted frame's marker from MaskLogLine,
                    // and cutting spans out can join digits into a card number.
                    MaskCardNumbers(entry);
                    // After the masks, which read raw control bytes as the ends of values and numbers.
                    ShowForeignControls(entry);
                    entry += "\n----------\n";
                    text += WithCrLf(entry);
                }
                // The log has nowhere to report its own failure: a failed write loses the rest of
                // the batch, and the next batch tries the file again.
                if (platform::WriteAll(fd, text.data(), text.size()) != text.size()) file.fd.reset();
            }
        }

        {
            std::lock_guard<std::mutex> guard(store.m_lock);
            store.m_arrBatch.clear();
        }
        shared->m_cvBatchDone.notify_all();
    }
}

CLogWriter& GetLog() {
    static CLogWriter writer;
    return writer;
}
