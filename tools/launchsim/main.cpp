// launchsim: stands in for the launcher that starts the server in supervised mode. It finds the
// server's pipe socket from the server's process id (the same runtime folder rules and pipe name as
// the server), sends "COMMAND" RS question and a zero byte per question, and prints each answer. An
// answer that names a snapshot file is checked as a BMP file.

#include "platform/files.h"
#include "platform/local_socket.h"
#include "platform/unique_fd.h"
#include "supervisor/pipe_server.h"
#include "tools/launchsim/bitmap_check.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks a running server questions over its local socket and turns the answers into an exit code.
// main reads the options, derives the socket path from the process id and connects once for all
// questions. Each question passes through Exchange, which sends one zero-terminated message and
// waits for one back, and then through Show, which prints the answer and may call CheckBitmapFile.
// A failed exchange ends the run at once, while an error answer only marks the result and the next
// question still goes out.
constexpr char kRS = '\x1E';
constexpr char kUS = '\x1F';
constexpr const char* kSnapshotQuestion = "APP SETTINGS FORM";
const char* const kAllQuestions[] = {"APP NAME", "APP CAPTION", kSnapshotQuestion, "APP LOG LOCATION", "APP VIEW"};
// The snapshot is drawn while the launcher waits: allow it time.
constexpr int kReplyWaitMs = 30000;

void Usage() {
    std::fprintf(stderr,
                 "usage: launchsim --pid N (--ask \"QUESTION\" | --all | --raw TEXT)\n"
                 "  --ask Q    send \"COMMAND\" RS Q and a zero byte (Q: APP NAME, APP CAPTION, APP SETTINGS FORM,\n"
                 "             APP LOG LOCATION, APP VIEW, or anything else)\n"
                 "  --all      ask the five questions in turn\n"
                 "  --raw T    send T and a zero byte as it is\n"
                 "Each answer is printed with a unit separator (US) shown as a line break. A snapshot file\n"
                 "named by APP SETTINGS FORM is checked as a BMP file. Exit code 0: all went well; 2: an\n"
                 "answer was \"ERROR\" RS text; 1: any other failure.\n"
                 "The socket is looked for where the server makes it: in $XDG_RUNTIME_DIR when that is the\n"
                 "user's own folder closed to others' writes, else in ~/.quenfold-run.\n");
}

// Checks the file as the server writes it; prints the bitmap's size or what is wrong.
bool CheckBitmapFile(const std::string& path) {
    // The path comes from the server's answer: a FIFO there must not hold the check up, and no file
    // larger than any snapshot (a 32-bit bitmap of a very large dialog) is read.
    constexpr std::size_t kLargestSnapshot = 64u << 20;
    std::string bytes;
    int error = 0;
    if (!platform::ReadRegularFile(path, kLargestSnapshot, bytes, error)) {
        std::fprintf(stderr, "launchsim: cannot open the snapshot \"%s\": %s\n", path.c_str(), std::strerror(error));
        return false;
    }
    const SBitmapCheck check = CheckBitmapBytes(bytes);
    if (!check.problem.empty()) {
        std::fprintf(stderr, "launchsim: the snapshot \"%s\" is no valid BMP file: %s\n", path.c_str(),
                     check.problem.c_str());
        return false;
    }
    std::printf("bitmap: width %d, height %d, %u bits per pixel\n", check.width, check.height,
                static_cast<unsigned>(check.bitsPerPixel));
    return true;
}

// Sends one request and receives its answer; false (with a message) when either fails.
bool Exchange(int fd, const std::string& request, std::string& answer) {
    // std::string holds the zero byte as an ordinary character, so message.size() counts it and it
    // is sent too.
    const std::string message = request + '\0';
    // A partial send counts as a failure; the rest is not sent later. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of a SIGPIPE that would end the program.
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<long>(message.size())) {
        std::fprintf(stderr, "launchsim: the request cannot be sent: %s\n", std::strerror(errno));
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReplyWaitMs);
    if (ready != 1) {
        std::fprintf(stderr, "launchsim: no answer within %d ms\n", kReplyWaitMs);
        return false;
    }
    std::vector<char> buffer(PIPE_BUFFER_SIZE + 2);
    // One recv is taken as the complete answer; nothing loops to collect further pieces.
    const long n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
        std::fprintf(stderr, "launchsim: the server closed the pipe without an answer\n");
        return false;
    }
    // n is at least 1 here, so the index is valid. This check also makes the assign below sound,
    // as that copies up to the first zero byte and needs one inside the received bytes.
    if (buffer[static_cast<std::size_t>(n) - 1] != '\0') {
        std::fprintf(stderr, "launchsim: the answer (%ld bytes) does not end with a zero byte\n", n);
        return false;
    }
    answer.assign(buffer.data());
    return true;
}

// Prints the answer; 0, 1 (a failed snapshot check) or 2 (an "ERROR" RS answer).
int Show(const std::string& label, const std::string& answer, bool snapshot) {
    // rfind with position 0 tests only the start of the text. The prefix is five letters and the
    // separator, hence substr(6) for the message after it.
    if (answer.rfind(std::string("ERROR") + kRS, 0) == 0) {
        std::printf("%s: ERROR: %s\n", label.c_str(), answer.substr(6).c_str());
        return 2;
    }
    // Only a copy is changed for display, as the untouched answer is still needed as a file path
    // below.
    std::string shown = answer;
    for (char& c : shown) {
        if (c == kUS) c = '\n';
    }
    std::printf("%s: %s\n", label.c_str(), shown.empty() ? "(empty)" : shown.c_str());
    if (snapshot && !answer.empty()) return CheckBitmapFile(answer) ? 0 : 1;
    if (snapshot) {
        std::fprintf(stderr, "launchsim: the snapshot question got an empty answer\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // -1 stands for "no usable pid" and leads to the usage text after the loop.
    long pid = -1;
    std::vector<std::string> questions;
    std::string raw;
    bool haveRaw = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--pid" && hasValue) {
            char* end = nullptr;
            pid = std::strtol(argv[++i], &end, 10);
            // Text left over after the digits, as in "12x", is refused. The upper limit lets the
            // later cast to 32 bits keep the value.
            if (*end != '\0' || pid < 0 || pid > 0xFFFFFFFFL) pid = -1;
        } else if (arg == "--ask" && hasValue) {
            questions.push_back(argv[++i]);
        } else if (arg == "--all") {
            // Replaces questions given earlier by --ask; an --ask that follows --all adds to the
            // five.
            questions.assign(std::begin(kAllQuestions), std::end(kAllQuestions));
        } else if (arg == "--raw" && hasValue) {
            raw = argv[++i];
            haveRaw = true;
        } else {
            Usage();
            return 1;
        }
    }
    if (pid < 0 || (questions.empty() && !haveRaw)) {
        Usage();
        return 1;
    }

    std::string folder;
    std::string error;
    if (!platform::UserRuntimeFolder(false, folder, error)) {
        std::fprintf(stderr, "launchsim: no runtime folder: %s\n", error.c_str());
        return 1;
    }
    const std::string path = SupervisorPipePath(folder, SupervisorPipeName(static_cast<std::uint32_t>(pid)));
    platform::UniqueFd fd = platform::ConnectLocal(path);
    if (!fd) {
        std::fprintf(stderr, "launchsim: cannot connect to \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }

    int result = 0;
    // Keeps the worst code seen: 1 replaces anything, 2 replaces only 0. Codes 2, 0, 1 in turn end
    // as 1, and 0, 2, 0 end as 2.
    const auto take = [&result](int code) {
        if (code == 1 || (code == 2 && result == 0)) result = code;
    };
    for (const std::string& question : questions) {
        std::string answer;
        if (!Exchange(fd.get(), std::string("COMMAND") + kRS + question, answer)) return 1;
        // Compares the text, so the snapshot check also runs when the question came from --ask.
        take(Show(question, answer, question == kSnapshotQuestion));
    }
    // The raw text goes out after the questions, wherever --raw stood on the command line.
    if (haveRaw) {
        std::string answer;
        if (!Exchange(fd.get(), raw, answer)) return 1;
        take(Show("raw", answer, false));
    }
    return result;
}
