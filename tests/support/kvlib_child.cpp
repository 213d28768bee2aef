// The small program that the process launcher's tests start:
//   kvlib_child exit CODE          ends with CODE
//   kvlib_child sleep MS [CODE]    sleeps MS milliseconds, then ends with CODE (default 0)
//   kvlib_child write FILE [ARG]   writes every argument it got, its first included, to FILE, each
//                                  followed by a zero byte, and ends with 0
//   kvlib_child signal             ends itself with SIGTERM
// Anything else ends with 100.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "sleep") == 0) {
        const long milliseconds = std::atol(argv[2]);
        timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {}
        return argc >= 4 ? std::atoi(argv[3]) : 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
        std::FILE* file = std::fopen(argv[2], "wb");
        if (file == nullptr) return 101;
        for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
        return std::fclose(file) == 0 ? 0 : 102;
    }
    if (argc >= 2 && std::strcmp(argv[1], "signal") == 0) {
        std::raise(SIGTERM);
        return 103;
    }
    return 100;
}
