#pragma once
// The launcher's pipe: a single-threaded server of local message sockets (platform/local_socket.h)
// with one kvPipeInstance per connected client. Each instance runs read -> answer -> write -> read on
// the server's one poll loop, one message at a time, so instances need no locks; the handler runs on
// that thread too. The stop event wakes the loop at once.

#include "platform/event.h"
#include "platform/unique_fd.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The request handler: (user data, request text, reply buffer, reply buffer size). The reply is the
// zero-terminated text the handler leaves in the buffer; the buffer is zeroed before each call.
using PipeRequestHandler = void (*)(void* pUserData, const char* pszRequest, char* pszReply, std::size_t nReplySize);

inline constexpr std::size_t PIPE_BUFFER_SIZE = 4096;
inline constexpr int PIPE_DEFAULT_TIMEOUT_MS = 2000;
// The most clients connected at once; beyond it, further clients wait in the listen queue until one
// leaves.
inline constexpr std::size_t PIPE_MAX_INSTANCES = 255;
// The longest pipe path, cut there like the name of a named pipe.
inline constexpr std::size_t PIPE_PATH_MAX = 255;
inline constexpr const char* PIPE_NAME_SUFFIX = "_KorvaneAppDirectory";

// The process id's decimal digits in reverse order, 1 to 9 written as "A" to "I" and 0 as "J"
// (120 gives "JBA").
std::string EncodeProcessId(std::uint32_t nProcessId);
// The pipe name of the server with that process id: EncodeProcessId followed by "_KorvaneAppDirectory".
std::string SupervisorPipeName(std::uint32_t nProcessId);
// The socket path of a pipe name in a runtime folder: the folder, '/' and the name, cut to 255
// characters in all. (A path that then does not fit a local socket address is refused when used.)
std::string SupervisorPipePath(const std::string& strFolder, const std::string& strName);

// The request text of the bytes received: up to the first zero byte among them, or all of them.
std::string PipeRequestText(const char* pBytes, std::size_t nCount);

class kvPipeServer;

// One connected client.
struct kvPipeInstance {
    kvPipeInstance(platform::UniqueFd pipe, void* pUserData, PipeRequestHandler pHandler, kvPipeServer* pServer);

    platform::UniqueFd m_Pipe;
    char m_Request[PIPE_BUFFER_SIZE] = {};
    std::size_t m_nReadCount = 0;
    // One byte beyond the handler's buffer, always zero, so that a handler that fills all of it still
    // has its reply terminated.
    char m_Reply[PIPE_BUFFER_SIZE + 1] = {};
    // The length of the reply being written, its terminating zero included; 0 while reading.
    std::size_t m_nBytesToWrite = 0;
    void* m_pUserData;
    PipeRequestHandler m_pHandler;
    kvPipeServer* m_pServer;
};

class kvPipeServer {
public:
    // The stop event must outlive the server.
    kvPipeServer(platform::Event& stopEvent, std::string strPipeName, bool bEveryoneAccess);
    // Closes every instance and the listening socket (its file is unlinked).
    ~kvPipeServer();
    kvPipeServer(const kvPipeServer&) = delete;
    kvPipeServer& operator=(const kvPipeServer&) = delete;

    // Kept for the caller's sake only: a local socket has no default time-out of its own.
    void SetTimeout(int nTimeoutMs) { m_nTimeoutMs = nTimeoutMs; }
    int GetTimeout() const { return m_nTimeoutMs; }
    // Kept, but it never opens the socket to other users: the socket stays 0600 in a private folder and
    // every peer of another user id is refused. Opening a server's questions (and the snapshots they
    // write) to every local user is not wanted on a shared machine.
    void SetEveryoneAccess(bool bEveryone) { m_bEveryoneAccess = bEveryone; }
    void SetUserData(void* pUserData) { m_pUserData = pUserData; }
    void SetRequestHandler(PipeRequestHandler pHandler) { m_pHandler = pHandler; }

    // The folder of the socket instead of the user's runtime folder (tests); it must be a private
    // folder of the user (no symbolic link, the user's, no group or other bits). Empty: the runtime
    // folder.
    void SetRuntimeFolder(std::string strFolder) { m_strRuntimeFolder = std::move(strFolder); }
    // The user id a peer must have; geteuid() unless set (tests make the comparison fail with it).
    void SetPeerUid(uid_t uid) { m_PeerUid = uid; }

    // Serves clients until the stop event is set; true then. When the socket cannot be made, waits for
    // the stop event only (and still returns true then). False when the stop event is not valid or the
    // wait itself fails, since then the stop event could never end the loop.
    [[nodiscard]] bool Run();

    // How many times the loop's wait has returned (tests look at it to see that nothing spins).
    unsigned long WaitPasses() const { return m_nWaitPasses.load(std::memory_order_relaxed); }

private:
    // Accepts the waiting clients while there is room; false when the listener failed.
    bool AcceptClients(int nListenFd, bool& bShortage);
    void OnReadable(kvPipeInstance& instance);
    void OnWritable(kvPipeInstance& instance);
    // Sends the instance's reply: done (reading again), pending (waits for room), or closed on an error.
    void WriteReply(kvPipeInstance& instance);
    // Closes the instance's socket; the loop drops closed instances after each pass.
    void CloseInstance(kvPipeInstance& instance);
    // Waits for the stop event alone; false when the wait fails.
    bool WaitForStopOnly();

    platform::Event& m_StopEvent;
    std::string m_strPipeName;
    bool m_bEveryoneAccess;
    int m_nTimeoutMs = PIPE_DEFAULT_TIMEOUT_MS;
    void* m_pUserData = nullptr;
    PipeRequestHandler m_pHandler = nullptr;
    std::string m_strRuntimeFolder;
    uid_t m_PeerUid;
    // The instances and the current one (the most recently connected, cleared when it closes) are
    // used by the thread that runs Run only.
    std::vector<std::unique_ptr<kvPipeInstance>> m_Instances;
    kvPipeInstance* m_pCurrentInstance = nullptr;
    // Written by the loop, read by any thread.
    std::atomic<unsigned long> m_nWaitPasses{0};
};
