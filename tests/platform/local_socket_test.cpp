#include "platform/local_socket.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A stand-in for the user's home: a folder of the user's own.
struct Home {
    TempFolder tmp;
    std::string Own() const { return tmp / ".quenfold-run"; }
};

}  // namespace

// $XDG_RUNTIME_DIR is used when it is the user's own folder that the group and others cannot write to;
// otherwise the user's own folder below the home, which is made 0700 when missing.
TEST(RuntimeFolder, TheSessionFolderOrAPrivateFolderBelowTheHome) {
    TempFolder xdg;
    const struct {
        const char* what;
        unsigned xdgMode;   // 0: the variable is unset
        bool relative;      // the variable holds a relative path
        bool usesXdg;
    } cases[] = {
        {"session folder", 0700, false, true},
        {"session folder others may read", 0755, false, true},
        {"session folder the group may write", 0770, false, false},
        {"session folder others may write", 0703, false, false},
        {"relative session folder", 0700, true, false},
        {"unset", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Home home;
        if (c.xdgMode) {
            ASSERT_EQ(::chmod(xdg.Path().c_str(), c.xdgMode), 0);
        }
        const std::string value = c.relative ? "relative/run" : xdg.Path();
        std::string folder, error;
        ASSERT_TRUE(platform::ResolveRuntimeFolder(c.xdgMode ? value.c_str() : nullptr, home.tmp.Path(), ::geteuid(),
                                                   true, folder, error))
            << error;
        if (c.usesXdg) {
            EXPECT_EQ(folder, xdg.Path());
        } else {
            EXPECT_EQ(folder, home.Own());
            EXPECT_EQ(ModeOf(folder), 0700u);
        }
    }
}

// The folder below the home is refused when it is not exactly a private folder of the user, and so is
// a home that is not the user's alone or too long for a socket path; a client that only looks (create
// false) makes nothing. Another user is simulated by asking for a uid other than the files' owner.
TEST(RuntimeFolder, AFolderBelowTheHomeThatIsNotPrivatelyOursIsRefused) {
    const uid_t me = ::geteuid();
    const uid_t someoneElse = me + 1;
    const struct {
        const char* what;
        std::function<void(const std::string& home, const std::string& own)> make;
        uid_t uid;
        const char* reason;
        bool makeFixesIt;  // create true makes a usable folder
    } cases[] = {
        {"symbolic link", [](const std::string&, const std::string& p) { ASSERT_EQ(::symlink("/tmp", p.c_str()), 0); },
         me, "symbolic link", false},
        {"regular file", [](const std::string&, const std::string& p) { std::ofstream(p) << "x"; }, me,
         "is not a folder", false},
        {"group bits",
         [](const std::string&, const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0750), 0);
         },
         me, "open to the group or to others", false},
        {"another user's home", [](const std::string&, const std::string&) {}, someoneElse,
         "belongs to another user", false},
        {"home the group may write",
         [](const std::string& h, const std::string&) { ASSERT_EQ(::chmod(h.c_str(), 0770), 0); }, me,
         "may be written by the group or by others", false},
        {"home others may write",
         [](const std::string& h, const std::string&) { ASSERT_EQ(::chmod(h.c_str(), 01777), 0); }, me,
         "may be written by the group or by others", false},
        {"missing, not to be made", [](const std::string&, const std::string&) {}, me, "cannot be used", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Home home;
        c.make(home.tmp.Path(), home.Own());
        std::string folder, error;
        EXPECT_FALSE(platform::ResolveRuntimeFolder(nullptr, home.tmp.Path(), c.uid, false, folder, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(home.tmp.Path()), std::string::npos) << error;
        // Making the folder where one is missing is the only thing that create changes.
        EXPECT_EQ(platform::ResolveRuntimeFolder(nullptr, home.tmp.Path(), c.uid, true, folder, error), c.makeFixesIt)
            << error;
    }
}

// A folder that another user made at the name below the caller's own home is refused, also where create
// is asked for (only root can make a folder that belongs to another user).
TEST(RuntimeFolder, AFolderAnotherUserMadeBelowTheHomeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    Home home;
    ASSERT_EQ(::mkdir(home.Own().c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.Own().c_str(), 65534, 65534), 0);
    std::string folder, error;
    EXPECT_FALSE(platform::ResolveRuntimeFolder(nullptr, home.tmp.Path(), ::geteuid(), true, folder, error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

// The folder leaves room for a socket name in the 107 bytes of a socket path, so the fallback folder
// is refused below a home whose path is too long for that, and used below one just short enough.
TEST(RuntimeFolder, TheFolderBelowTheHomeLeavesRoomForASocketName) {
    TempFolder base;
    const std::string suffix = "/.quenfold-run";
    const std::size_t longestFolder = platform::LocalSocketPathMax() - 1 - platform::kRuntimeSocketNameMax;
    ASSERT_GT(longestFolder, base.Path().size() + suffix.size() + 1);
    const std::string fits =
        base.Path() + "/" + std::string(longestFolder - suffix.size() - base.Path().size() - 1, 'h');
    const std::string tooLong = fits + "h";
    for (const std::string& home : {fits, tooLong}) ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);

    std::string folder, error;
    ASSERT_TRUE(platform::ResolveRuntimeFolder(nullptr, fits, ::geteuid(), true, folder, error)) << error;
    EXPECT_EQ(folder, fits + suffix);
    EXPECT_EQ(folder.size(), longestFolder);
    EXPECT_FALSE(platform::ResolveRuntimeFolder(nullptr, tooLong, ::geteuid(), true, folder, error));
    EXPECT_NE(error.find("leaves no room for a socket name"), std::string::npos) << error;
    struct stat st {};
    EXPECT_NE(::lstat((tooLong + suffix).c_str(), &st), 0) << "nothing is made where no socket fits";
}

// The listener's file: an old socket of the same name is replaced, anything else is left alone and
// the open fails; a path that does not fit is refused by name; the file goes when the listener closes.
TEST(LocalListener, StaleSocketsAreReplacedOtherFilesKeptAndLongPathsRefused) {
    TempFolder tmp;
    const std::string path = tmp / "pipe";
    struct stat st {};
    {
        // An earlier run that died leaves its socket file behind: bound, closed, never unlinked.
        platform::UniqueFd stale(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }
    ASSERT_TRUE(S_ISSOCK(::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0));
    platform::LocalListener listener;
    std::string error;
    ASSERT_TRUE(listener.Open(path, 4, error)) << error;
    EXPECT_TRUE(platform::ConnectLocal(path).valid());
    listener.Close();
    EXPECT_EQ(ModeOf(path), 0u);
    EXPECT_FALSE(platform::ConnectLocal(path).valid());

    { std::ofstream(path) << "keep"; }
    EXPECT_FALSE(listener.Open(path, 4, error));
    EXPECT_NE(error.find("cannot be bound"), std::string::npos) << error;
    std::ifstream kept(path);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "keep");

    const std::string longest = tmp.Path() + "/" + std::string(platform::LocalSocketPathMax() - tmp.Path().size() - 1, 'p');
    ASSERT_EQ(longest.size(), 107u);
    EXPECT_TRUE(listener.Open(longest, 4, error)) << error;
    listener.Close();
    EXPECT_FALSE(listener.Open(longest + "p", 4, error));
    EXPECT_NE(error.find("does not fit a local socket address"), std::string::npos) << error;
    EXPECT_FALSE(platform::ConnectLocal(longest + "p").valid());
}

// Peers of the expected user are accepted; any other is closed and reported with its user id.
TEST(LocalListener, PeersOfAnotherUserAreRefused) {
    TempFolder tmp;
    platform::LocalListener listener;
    std::string error;
    ASSERT_TRUE(listener.Open(tmp / "pipe", 4, error)) << error;
    for (const uid_t expected : {::geteuid(), ::geteuid() + 1}) {
        platform::UniqueFd client = platform::ConnectLocal(tmp / "pipe");
        ASSERT_TRUE(client);
        platform::UniqueFd accepted;
        uid_t peer = 0;
        int failure = 0;
        const auto result = platform::AcceptLocalPeer(listener.Descriptor(), expected, accepted, peer, failure);
        EXPECT_EQ(peer, ::geteuid());
        if (expected == ::geteuid()) {
            EXPECT_EQ(result, platform::LocalAcceptResult::Accepted);
            EXPECT_TRUE(accepted);
        } else {
            EXPECT_EQ(result, platform::LocalAcceptResult::Refused);
            EXPECT_FALSE(accepted);
            // Closed, nothing said (bounded, so a peer left open fails instead of hanging).
            pollfd p{client.get(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1);
            char byte = 0;
            EXPECT_EQ(::recv(client.get(), &byte, 1, MSG_DONTWAIT), 0);
        }
    }
    platform::UniqueFd none;
    uid_t peer = 0;
    int failure = 0;
    EXPECT_EQ(platform::AcceptLocalPeer(listener.Descriptor(), ::geteuid(), none, peer, failure),
              platform::LocalAcceptResult::NoneWaiting);
}

// A client that really runs as another user (where the test may change its user: as root) is closed
// without a word, and its user id is the one reported.
TEST(LocalListener, AClientRunningAsAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a client as another user";
    constexpr uid_t kOther = 65534;  // nobody
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    platform::LocalListener listener;
    std::string error;
    ASSERT_TRUE(listener.Open(tmp / "pipe", 4, error)) << error;
    // The file's mode already keeps other users out; opened here so that the user id check is what
    // refuses the client.
    ASSERT_EQ(::chmod((tmp / "pipe").c_str(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(3);
        platform::UniqueFd client = platform::ConnectLocal(tmp / "pipe");
        if (!client) ::_exit(4);
        const char request[] = "COMMAND\x1e" "APP NAME";
        // The refusal may come before the request is out: then the send finds the connection gone.
        if (::send(client.get(), request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
            ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 5);
        pollfd p{client.get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) ::_exit(6);
        // Closed with no answer: the end of the stream, or a reset since the request was left unread.
        char byte = 0;
        const ssize_t got = ::recv(client.get(), &byte, 1, 0);
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 7);
    }
    pollfd p{listener.Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    platform::UniqueFd accepted;
    uid_t peer = 0;
    int failure = 0;
    EXPECT_EQ(platform::AcceptLocalPeer(listener.Descriptor(), ::geteuid(), accepted, peer, failure),
              platform::LocalAcceptResult::Refused);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(peer, kOther);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
