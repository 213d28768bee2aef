// A connection's bulk transfers over loopback: a text as lines, a file sent, a file received, with
// every result code and progress calls that stop a transfer.

#include "clientserver/socket_server.h"
#include "tests/clientserver/cs_support.h"
#include "tests/support/temp_folder.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using cs_test::LoopbackPair;
using cs_test::ReadAll;
using namespace std::chrono_literals;

namespace {

// Records its progress calls; stops a transfer at the stopAt-th call (0: never).
class ProgressConnection : public CSocketConnection {
public:
    bool OnSendProgress(long total) override { return Record(total); }
    bool OnReceiveProgress(long total) override { return Record(total); }
    std::vector<long> m_progress;
    std::size_t m_stopAt = 0;

private:
    bool Record(long total) {
        m_progress.push_back(total);
        return m_stopAt == 0 || m_progress.size() < m_stopAt;
    }
};

std::string Content(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + i * 7 % 26);
    return text;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string FileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the connection has seen its peer's reset.
void AwaitReset(LoopbackPair& pair, CSocketConnection& connection) {
    pair.ResetClient();
    ASSERT_TRUE(cs_test::WaitFor([&] { return !connection.IsConnected(); }));
}

}  // namespace

TEST(ConnectionTransfers, SendLinesSendsPiecesOfNCharactersEachWithCrLf) {
    const struct {
        const char* text;
        long length;
        int n;
        std::string wire;
    } cases[] = {
        {"abcdefg", 0, 3, "abc\r\ndef\r\ng\r\n"}, {"abcdefg", 4, 3, "abc\r\nd\r\n"},
        {"abcdef", -1, 3, "abc\r\ndef\r\n"},      {"abc", 0, 10, "abc\r\n"},
        {"abcdef", 0, 0, "abcdef\r\n"},           {"", 0, 3, ""},
    };
    for (const auto& c : cases) {
        LoopbackPair pair;
        CSocketConnection connection;
        connection.m_hSocket = pair.server;
        EXPECT_EQ(connection.SendLines(c.text, c.length, c.n), static_cast<long>(c.wire.size())) << c.text << c.n;
        pair.serverOwned.reset();
        EXPECT_EQ(ReadAll(pair.client), c.wire) << c.text << " " << c.length << " " << c.n;
    }
    // The first send that fails ends it with that send's result.
    LoopbackPair pair;
    CSocketConnection connection;
    connection.m_hSocket = pair.server;
    AwaitReset(pair, connection);
    EXPECT_EQ(connection.SendLines("abcdef", 0, 2), -1);
}

TEST(ConnectionTransfers, SendFileResults) {
    TempFolder folder;
    const std::string data = Content(600);
    WriteFile(folder / "data", data);
    WriteFile(folder / "empty", "");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string path;
        std::size_t stopAt;
        bool resetPeer;
        int code;
        long total;
        std::vector<long> progress;
        std::string wire;
    } cases[] = {
        {"a file in blocks of 255", folder / "data", 0, false, 0, 600, {255, 510, 600}, data},
        {"an empty file", folder / "empty", 0, false, 0, 0, {}, ""},
        {"stopped after the first block", folder / "data", 1, false, 0, 255, {255}, data.substr(0, 255)},
        {"a missing file", folder / "missing", 0, false, 1, 0, {}, ""},
        {"a folder", folder.Path(), 0, false, 1, 0, {}, ""},
        {"a FIFO without a writer", folder / "fifo", 0, false, 1, 0, {}, ""},
        {"the peer is gone", folder / "data", 0, true, 2, 0, {}, ""},
    };
    for (const auto& c : cases) {
        LoopbackPair pair;
        ProgressConnection connection;
        connection.m_hSocket = pair.server;
        connection.m_stopAt = c.stopAt;
        if (c.resetPeer) AwaitReset(pair, connection);
        long total = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connection.SendFile(c.path, total), c.code) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << c.what;
        EXPECT_EQ(total, c.total) << c.what;
        EXPECT_EQ(connection.m_progress, c.progress) << c.what;
        pair.serverOwned.reset();
        if (!c.resetPeer) {
            EXPECT_EQ(ReadAll(pair.client), c.wire) << c.what;
        }
    }
}

TEST(ConnectionTransfers, ReceiveFileResults) {
    TempFolder folder;
    const std::string data = Content(600);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    enum class PeerEnd { Close, Reset, Silent };
    const struct {
        const char* what;
        std::string path;
        const char* existing;  // the file's content before, nullptr: none
        int mode;
        PeerEnd end;
        int seconds;
        std::size_t stopAt;
        int code;
        const char* after;  // the file's content after, nullptr: the data sent (or none for a failure)
    } cases[] = {
        {"a new file", folder / "new", nullptr, 1, PeerEnd::Close, 0, 0, 0, nullptr},
        {"an existing file is emptied first", folder / "old", "old content", 1, PeerEnd::Close, 2, 0, 0, nullptr},
        {"appended", folder / "log", "head:", 2, PeerEnd::Close, 0, 0, 0, "head:"},
        {"appending makes a missing file", folder / "fresh", nullptr, 2, PeerEnd::Close, 0, 0, 0, nullptr},
        {"mode 0", folder / "m0", nullptr, 0, PeerEnd::Close, 0, 0, 1, ""},
        {"mode 3", folder / "m3", nullptr, 3, PeerEnd::Close, 0, 0, 1, ""},
        {"a missing folder", folder / "no/such", nullptr, 1, PeerEnd::Close, 0, 0, 2, ""},
        {"a folder", folder.Path(), nullptr, 1, PeerEnd::Close, 0, 0, 2, ""},
        {"a FIFO without a reader", folder / "fifo", nullptr, 2, PeerEnd::Close, 0, 0, 2, ""},
        {"a silent peer", folder / "silent", nullptr, 1, PeerEnd::Silent, 1, 0, 3, ""},
        {"a reset", folder / "reset", nullptr, 1, PeerEnd::Reset, 0, 0, 4, ""},
        {"stopped by the progress call", folder / "stop", nullptr, 1, PeerEnd::Close, 0, 1, 6, ""},
    };
    for (const auto& c : cases) {
        if (c.existing) WriteFile(c.path, c.existing);
        LoopbackPair pair;
        ProgressConnection connection;
        connection.m_hSocket = pair.server;
        connection.m_stopAt = c.stopAt;
        if (c.end != PeerEnd::Silent) {
            ASSERT_EQ(platform::SendAll(pair.client, data.data(), data.size()), 600);
        }
        if (c.end == PeerEnd::Close) pair.CloseClient();
        // The data waits unread, so the connection still counts as connected: the reset is not awaited.
        if (c.end == PeerEnd::Reset) pair.ResetClient();
        // No case may hang the test: the time limit below tells a receive that waited.
        ASSERT_TRUE(connection.SetReceiveTimeout(3000));
        long total = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connection.ReceiveFile(c.path, c.mode, total, c.seconds), c.code) << c.what;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 2000ms) << c.what;
        if (c.code == 3) {
            EXPECT_GE(took, 950ms) << c.what;
        }
        if (c.code == 0) {
            EXPECT_EQ(total, 600) << c.what;
            EXPECT_EQ(FileContent(c.path), std::string(c.after ? c.after : "") + data) << c.what;
            ASSERT_FALSE(connection.m_progress.empty()) << c.what;
            EXPECT_EQ(connection.m_progress.back(), 600) << c.what;
        } else if (c.code == 6) {
            // One block (of at most 256 bytes) written, then stopped.
            ASSERT_EQ(connection.m_progress.size(), 1u) << c.what;
            EXPECT_EQ(total, connection.m_progress.front()) << c.what;
            EXPECT_LE(total, 256) << c.what;
            EXPECT_EQ(FileContent(c.path), data.substr(0, static_cast<std::size_t>(total))) << c.what;
        } else if (c.code == 1) {
            EXPECT_EQ(total, 0) << c.what;
            EXPECT_FALSE(std::filesystem::exists(c.path)) << c.what;
        } else if (c.code == 4) {
            // What arrived before the reset is kept.
            EXPECT_EQ(FileContent(c.path), data.substr(0, static_cast<std::size_t>(total))) << c.what;
        } else {
            EXPECT_EQ(total, 0) << c.what;
        }
    }
}

TEST(ConnectionTransfers, ReceiveFileTellsAShortWrite) {
    TempFolder folder;
    const std::string data = Content(600);
    LoopbackPair pair;
    ProgressConnection connection;
    connection.m_hSocket = pair.server;
    ASSERT_EQ(platform::SendAll(pair.client, data.data(), data.size()), 600);
    pair.CloseClient();

    // A file size limit of 300 bytes makes the second block's write short; its signal is ignored,
    // so the write reports it.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 300;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    long total = -1;
    const int code = connection.ReceiveFile(folder / "limited", 1, total);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(total, 300);
    EXPECT_EQ(FileContent(folder / "limited"), data.substr(0, 300));
}
