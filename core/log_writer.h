#pragma once
// The process-wide log writer: callers format and queue entries, one writer thread appends them in
// batches to a daily file. Before an entry reaches the file the writer masks card fields and every card
// number wherever it stands, replaces encrypted client frames by a marker, cuts key blobs and
// challenges, removes the administrative tran type, shows stray control bytes by their names and drops
// entries of the internal TStream. Callers never wait for the disk.

#include "platform/thread.h"

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// A locked queue of texts: callers add to pending, the writer moves everything pending into the batch.
class CLogQueue {
public:
    CLogQueue();
    virtual ~CLogQueue();
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // Appends a copy of the text to pending under the lock.
    virtual void Add(const std::string& text);
    // Under the lock, appends all pending texts to the batch and empties pending.
    void TakeAll();

protected:
    // The lock and the two arrays. They live in a block of their own that the writer thread shares, so
    // that a writer thread let go at shut-down (stuck on a slow disk) never works on freed memory.
    struct CStore {
        std::mutex m_lock;
        std::vector<std::string> m_arrPending;
        std::vector<std::string> m_arrBatch;

        void TakeAll();
    };
    std::shared_ptr<CStore> m_pStore;
};

struct SLogWriterOptions {
    // The folder of the daily files, relative to the current directory unless absolute.
    std::string m_strFolder = "KORVANE_LOGS";
    // The writer's local time, for the entries' stamps and the files' dates; empty: the system clock.
    std::function<std::tm()> m_fnLocalTime;
};

class CLogWriter : public CLogQueue {
public:
    CLogWriter();
    explicit CLogWriter(SLogWriterOptions options);
    // Stops the writer thread; it writes what was queued before the stop. A thread that does not end
    // within 10 s is left to finish by itself.
    ~CLogWriter() override;

    // Appends a copy of the text to pending and wakes the writer; nothing is added once stopping.
    void Add(const std::string& text) override;
    // Queues "[HH:MM:SS]" (local time now) followed by the printf-formatted text and returns true;
    // returns false and queues nothing once the writer is stopping. A text that the caller did not write
    // itself goes in as the argument of "%s", never as the format.
    bool Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The folder the next batch goes to, as an absolute path (a relative folder is in the current
    // directory); empty when the current directory cannot be read.
    std::string Folder() const;

    // Sets the stop event: from now on Log refuses, and the thread ends after writing what was queued.
    void Stop();
    // Waits up to timeoutMs (negative: no limit) until everything queued so far has been written (or
    // dropped); false on time-out. The day's file stays open afterwards, for the next batch.
    bool Flush(int timeoutMs);

private:
    struct CShared;

    // Appends under the lock unless the writer is stopping; true when appended.
    bool Enqueue(const std::string& entry);
    static void RunWriter(const std::shared_ptr<CShared>& shared);

    std::shared_ptr<CShared> m_pShared;
    platform::Thread m_thread;
};

// The one process-wide log writer; the first call constructs it and starts its thread.
CLogWriter& GetLog();

// Replaces an encrypted client frame (FS '1' or FS '2') by " Encrypted Msg ] " up to "sent to" or
// "received from"; without such a frame, cuts the first DC1...DC2 span and then the first RS...US span.
void MaskLogLine(std::string& text);
// Removes the first "TranType=Administrative" together with the one character after it.
void StripAdministrativeTranType(std::string& text);

// Text from outside (a lane's request or frame, a host's answer) made fit to stand inside an entry: CR,
// LF, TAB, every other control byte below 0x20 and DEL are shown by their ASCII names in angle brackets
// ("<CR>", "<LF>", "<HT>", "<ESC>", "<NUL>", "<DEL>"), so that such text can neither begin a line of the
// log nor bring a raw control byte into it. The framing bytes of the client protocol (FS, STX, ETX, DC1,
// DC2, RS, US) stay as they are: logged frames show them, and the writer cuts key blobs and challenges
// by them. A text without any of these bytes comes back unchanged.
std::string LogSafeText(std::string_view text);
// In place, the same for the control bytes that no entry of the server's own holds: all of them but TAB,
// LF, CR and the framing bytes. The writer does this to every entry, so outside text that reaches an
// entry by another way still brings none of them into the file.
void ShowForeignControls(std::string& entry);
