// Bulk transfers of a connection: a text as lines, a file sent, a file received.

#include "clientserver/socket_server.h"

#include "platform/files.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Transfers run block by block on the connection's own Send and Receive, so suspending or
// cancelling the connection takes effect between blocks as well. The file methods report through a
// code and keep a running total, which stays meaningful after a failure. After each block a
// progress hook may end the transfer.
constexpr int SEND_FILE_DONE = 0;
constexpr int SEND_FILE_NOT_OPENED = 1;
constexpr int SEND_FILE_SEND_FAILED = 2;

constexpr int RECEIVE_FILE_DONE = 0;
constexpr int RECEIVE_FILE_BAD_MODE = 1;
constexpr int RECEIVE_FILE_NOT_OPENED = 2;
constexpr int RECEIVE_FILE_TIMED_OUT = 3;
constexpr int RECEIVE_FILE_RECEIVE_FAILED = 4;
constexpr int RECEIVE_FILE_SHORT_WRITE = 5;
constexpr int RECEIVE_FILE_STOPPED = 6;

}  // namespace

long CSocketConnection::SendLines(const char* text, long length, int n) {
    // A length of 0 or less means that the text is zero-terminated and is measured here.
    const std::size_t count = length <= 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    const std::size_t piece = n > 0 ? static_cast<std::size_t>(n) : std::max<std::size_t>(count, 1);
    std::string line;
    line.reserve(piece + 2);
    long sum = 0;
    // With 10 characters and n = 4 the pieces are 4, 4 and 2, and the sum is 16 because each line
    // end counts.
    for (std::size_t at = 0; at < count; at += piece) {
        // Each piece leaves with its line end in one send.
        line.assign(text + at, std::min(piece, count - at));
        line += "\r\n";
        const long sent = Send(line.data(), static_cast<long>(line.size()));
        if (sent <= 0) return sent;
        sum += sent;
    }
    return sum;
}

int CSocketConnection::SendFile(const std::string& path, long& total) {
    total = 0;
    // A FIFO or device never makes the open wait; what is not a regular file is refused.
    int error = 0;
    const platform::UniqueFd file = platform::OpenRegularFile(path, O_RDONLY, error);
    if (!file) return SEND_FILE_NOT_OPENED;
    char block[CONNECTION_SEND_FILE_BLOCK];
    for (;;) {
        const ssize_t n = ::read(file.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SEND_FILE_NOT_OPENED;
        if (n == 0) return SEND_FILE_DONE;
        // A partly sent block counts as failed and is left out of the total.
        if (Send(block, static_cast<long>(n)) != n) return SEND_FILE_SEND_FAILED;
        total += n;
        if (!OnSendProgress(total)) return SEND_FILE_DONE;
    }
}

int CSocketConnection::ReceiveFile(const std::string& path, int mode, long& total, int seconds) {
    total = 0;
    if (mode != RECEIVE_FILE_NEW && mode != RECEIVE_FILE_APPEND) return RECEIVE_FILE_BAD_MODE;
    // A new file is emptied only once it is known to be a regular file.
    int error = 0;
    const platform::UniqueFd file =
        platform::OpenRegularFile(path, O_WRONLY | O_CREAT | (mode == RECEIVE_FILE_APPEND ? O_APPEND : 0), error);
    if (!file || (mode == RECEIVE_FILE_NEW && ::ftruncate(file.get(), 0) != 0)) return RECEIVE_FILE_NOT_OPENED;
    char block[CONNECTION_RECEIVE_FILE_BLOCK];
    for (;;) {
        // WaitReadable returns true when nothing can be read, be it a time-out, a failure or a
        // cancel. The limit applies to each block, not to the whole file.
        if (seconds > 0 && WaitReadable(seconds, 0)) {
            return m_bCancelled ? RECEIVE_FILE_RECEIVE_FAILED : RECEIVE_FILE_TIMED_OUT;
        }
        const long n = Receive(block, sizeof block);
        // The peer's close marks the end of the file. Receive turns a cancel into -1, so a
        // cancelled transfer is not taken for a complete one.
        if (n == 0) return RECEIVE_FILE_DONE;
        if (n < 0) return RECEIVE_FILE_RECEIVE_FAILED;
        const std::size_t written = platform::WriteAll(file.get(), block, static_cast<std::size_t>(n));
        // Counted before the check, so the total matches what reached the file even after a short
        // write.
        total += static_cast<long>(written);
        if (written != static_cast<std::size_t>(n)) return RECEIVE_FILE_SHORT_WRITE;
        if (!OnReceiveProgress(total)) return RECEIVE_FILE_STOPPED;
    }
}
