#pragma once
// The launcher's questions and their answers. A question is "COMMAND", RS and one of five names,
// compared exactly (case matters, nothing may follow); every other text gets the empty answer. An
// answer is a zero-terminated text that fits the reply buffer, cut to its size less one.
//
// What the answers are made of comes from the window side through IVelmarAnswers; this file only
// decides which question was asked and how the answer is put together and cut.

#include <cstddef>
#include <string>
#include <vector>

inline constexpr char VELMAR_APP_NAME[] = "Quenfold 5.00 for Brackmoore";
inline constexpr char VELMAR_COMMAND_PREFIX[] = "COMMAND\x1e";
inline constexpr char VELMAR_ERROR_PREFIX[] = "ERROR\x1e";
inline constexpr char VELMAR_LINE_SEPARATOR = '\x1f';

enum class ESnapshotResult {
    Written,     // the file holds the snapshot
    NoDialog,    // the setup dialog could not be made
    NotFrozen,   // the dialog could not be made ready for the picture
    NotWritten,  // the picture could not be written to the file
};

class IVelmarAnswers {
public:
    virtual ~IVelmarAnswers() = default;
    // The main window's caption; empty when there is no main window.
    virtual std::string MainWindowCaption() = 0;
    // The traffic lines, newest first.
    virtual std::vector<std::string> TrafficLines() = 0;
    // The folder for snapshot files; empty when there is none.
    virtual std::string SnapshotFolder() = 0;
    // Makes the setup dialog with the current parameters, never shown, and writes its snapshot to the
    // new file at path.
    virtual ESnapshotResult SaveSettingsSnapshot(const std::string& path) = 0;
    // The absolute folder the log writer writes to; empty when it cannot be told.
    virtual std::string LogFolder() = 0;
};

// Fills the reply (replySize bytes, the answer and its zero byte) for the request; does nothing when the
// request or the reply buffer is missing.
void AnswerVelmarRequest(IVelmarAnswers& answers, const char* request, char* reply, std::size_t replySize);

// The "APP VIEW" answer: the lines from the newest, separated by US, whole lines only, never ending with
// US, shorter than replySize.
std::string TrafficLinesAnswer(const std::vector<std::string>& lines, std::size_t replySize);
