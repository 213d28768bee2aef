/*
 * Turns one request text into a zero-terminated reply in the caller's buffer. AnswerVelmarRequest
 * checks and skips the prefix, Answer picks the source by the exact name, and the result is copied
 * back, cut to fit. The settings question does more than read: it prepares a folder, has a picture
 * written there and answers with the file's path or an error text.
 */
#include "supervisor/velmar_request.h"

#include "core/log_writer.h"
#include "kvlib/kv_string.h"
#include "supervisor/snapshot_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

std::string SettingsFormAnswer(IVelmarAnswers& answers) {
    const std::string noFolder =
        std::string(VELMAR_ERROR_PREFIX) + "Cannot determine common documents folder for BMP file.";
    std::string folder = answers.SnapshotFolder();
    // Leaving here on an empty name also keeps folder.back() below valid.
    if (folder.empty()) return noFolder;
    // The launcher reads the file after the answer: a folder that someone else may write to is not used.
    if (std::string problem; !PrepareSnapshotFolder(folder, ::geteuid(), problem)) {
        GetLog().Log("The folder for BMP files is not used: %s.", problem.c_str());
        return noFolder;
    }
    if (folder.back() != '/') folder += '/';
    const std::string path = folder + static_cast<std::string>(kvString::NewUuid()) + ".tmp";
    const ESnapshotResult result = answers.SaveSettingsSnapshot(path);
    // Whatever the answer: a snapshot that the pipe's stop cut off from its answer may still have been
    // written at this new name, and it counts among the files kept.
    ProcessSnapshotFiles().Written(path);
    switch (result) {
        case ESnapshotResult::Written:
            return path;
        case ESnapshotResult::NoDialog:
            return std::string(VELMAR_ERROR_PREFIX) + "Failed to create dialog window.";
        case ESnapshotResult::NotFrozen:
            return std::string(VELMAR_ERROR_PREFIX) + "Failed to prepare dialog for conversion to BMP file.";
        // Leaves the switch for the shared return below, the one error text that names the path.
        case ESnapshotResult::NotWritten:
            break;
    }
    return std::string(VELMAR_ERROR_PREFIX) + "Failed to create BMP file: \"" + path + "\"";
}

// Only the traffic lines need replySize here, to stop at a whole line; the other answers are cut
// by the caller.
std::string Answer(IVelmarAnswers& answers, const std::string& question, std::size_t replySize) {
    if (question == "APP NAME") return VELMAR_APP_NAME;
    if (question == "APP CAPTION") return answers.MainWindowCaption();
    if (question == "APP SETTINGS FORM") return SettingsFormAnswer(answers);
    if (question == "APP LOG LOCATION") return answers.LogFolder();
    if (question == "APP VIEW") return TrafficLinesAnswer(answers.TrafficLines(), replySize);
    return {};
}

}  // namespace

std::string TrafficLinesAnswer(const std::vector<std::string>& lines, std::size_t replySize) {
    std::string reply;
    for (const std::string& line : lines) {
        if (!reply.empty()) {
            if (reply.size() + 1 >= replySize) break;
            reply += VELMAR_LINE_SEPARATOR;
        }
        // The >= keeps one byte for the terminating zero. With "abc" and "def", replySize 8 gives
        // both (3 + 1 + 3 = 7), while 7 stops here and the separator just added is taken off
        // again, leaving "abc".
        if (reply.size() + line.size() >= replySize) {
            if (!reply.empty() && reply.back() == VELMAR_LINE_SEPARATOR) reply.pop_back();
            break;
        }
        reply += line;
    }
    return reply;
}

void AnswerVelmarRequest(IVelmarAnswers& answers, const char* request, char* reply, std::size_t replySize) {
    if (!request || !reply || replySize == 0) return;
    // Set before the prefix check, so that a text without the prefix leaves an empty answer.
    reply[0] = '\0';
    const std::size_t prefixLength = sizeof VELMAR_COMMAND_PREFIX - 1;
    if (std::strncmp(request, VELMAR_COMMAND_PREFIX, prefixLength) != 0) return;
    const std::string answer = Answer(answers, request + prefixLength, replySize);
    // With replySize 1 this is 0, and only the zero byte is written.
    const std::size_t length = std::min(answer.size(), replySize - 1);
    std::memcpy(reply, answer.data(), length);
    reply[length] = '\0';
}
