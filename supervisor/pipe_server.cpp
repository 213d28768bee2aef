#include "supervisor/pipe_server.h"

#include "core/log_writer.h"
#include "platform/local_socket.h"
#include "platform/socket.h"
#include "platform/steady_clock.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Connections waiting to be accepted before the kernel refuses more.
constexpr int kListenBacklog = 16;

}  // namespace

std::string EncodeProcessId(std::uint32_t nProcessId) {
    std::string text;
    do {
        const unsigned digit = nProcessId % 10;
        text += digit == 0 ? 'J' : static_cast<char>('A' + digit - 1);
        nProcessId /= 10;
    } while (nProcessId != 0);
    return text;
}

std::string SupervisorPipeName(std::uint32_t nProcessId) { return EncodeProcessId(nProcessId) + PIPE_NAME_SUFFIX; }

std::string SupervisorPipePath(const std::string& strFolder, const std::string& strName) {
    std::string path = strFolder + "/" + strName;
    // A path that is too long is cut at its end, not refused.
    if (path.size() > PIPE_PATH_MAX) path.resize(PIPE_PATH_MAX);
    return path;
}

std::string PipeRequestText(const char* pBytes, std::size_t nCount) {
    if (!pBytes) return std::string();
    // The bytes need no terminator: the text ends at the first zero byte, or at nCount when there
    // is none.
    const void* zero = std::memchr(pBytes, 0, nCount);
    return std::string(pBytes, zero ? static_cast<const char*>(zero) - pBytes : nCount);
}

kvPipeInstance::kvPipeInstance(platform::UniqueFd pipe, void* pUserData, PipeRequestHandler pHandler,
                               kvPipeServer* pServer)
    : m_Pipe(std::move(pipe)), m_pUserData(pUserData), m_pHandler(pHandler), m_pServer(pServer) {}

// The stop event is held by reference and must outlive the server. The peer id is our own
// effective user, against which the clients are checked when they are accepted.
kvPipeServer::kvPipeServer(platform::Event& stopEvent, std::string strPipeName, bool bEveryoneAccess)
    : m_StopEvent(stopEvent), m_strPipeName(std::move(strPipeName)), m_bEveryoneAccess(bEveryoneAccess),
      m_PeerUid(::geteuid()) {}

kvPipeServer::~kvPipeServer() {
    m_pCurrentInstance = nullptr;
    m_Instances.clear();
}

bool kvPipeServer::WaitForStopOnly() {
    for (;;) {
        pollfd stop{m_StopEvent.Descriptor(), POLLIN, 0};
        const int ready = ::poll(&stop, 1, -1);
        // A plain count that orders no other data, so relaxed is enough.
        m_nWaitPasses.fetch_add(1, std::memory_order_relaxed);
        if (ready < 0 && errno == EINTR) continue;
        // An invalid descriptor makes poll return at once each time, so waiting on would spin.
        if (ready < 0 || (stop.revents & POLLNVAL)) return false;
        if (m_StopEvent.IsSet()) return true;
    }
}

bool kvPipeServer::Run() {
    // Without a valid event nothing could end the loop.
    if (!m_StopEvent.IsValid()) return false;

    std::string folder;
    std::string error;
    bool folderOk = false;
    if (m_strRuntimeFolder.empty()) {
        folderOk = platform::UserRuntimeFolder(true, folder, error);
    } else {
        folderOk = platform::IsPrivateFolder(m_strRuntimeFolder, ::geteuid(), error);
        folder = m_strRuntimeFolder;
    }
    platform::LocalListener listener;
    // The listener is not opened at all when the folder was not accepted.
    if (!folderOk || !listener.Open(SupervisorPipePath(folder, m_strPipeName), kListenBacklog, error)) {
        // Without a socket no client can come: only the stop event can end the thread's work.
        GetLog().Log("Supervisor pipe: cannot listen: %s.", error.c_str());
        return WaitForStopOnly();
    }

    std::vector<pollfd> fds;
    // After a shortage of descriptors the listener rests until this time, so the loop never spins on
    // a connection it cannot take.
    std::int64_t listenRestsUntilMs = 0;
    bool listening = true;
    for (;;) {
        fds.clear();
        fds.push_back({m_StopEvent.Descriptor(), POLLIN, 0});
        // Without a limit by default; a finite wait is needed just while the listener rests, to
        // wake up and poll it again.
        int timeoutMs = -1;
        bool pollListener = false;
        // At the limit the listener is left out of the poll: a waiting connection would wake it on
        // every pass, though it cannot be taken. Such clients stay in the kernel's queue until an
        // instance ends.
        if (listening && m_Instances.size() < PIPE_MAX_INSTANCES) {
            const std::int64_t now = platform::SteadyMs();
            if (now >= listenRestsUntilMs) {
                pollListener = true;
            } else {
                // Resting until 5100 with the clock at 5000 gives a wait of 100 ms.
                timeoutMs = static_cast<int>(listenRestsUntilMs - now);
            }
        }
        if (pollListener) fds.push_back({listener.Descriptor(), POLLIN, 0});
        // This is 1 or 2, depending on the listener. Entry i belongs to instance i -
        // firstInstance, so the list must not change until the loop over the entries is done.
        const std::size_t firstInstance = fds.size();
        for (const auto& instance : m_Instances) {
            // One message at a time: an instance waits to read only once its reply is written.
            const short events = instance->m_nBytesToWrite != 0 ? POLLOUT : POLLIN;
            fds.push_back({instance->m_Pipe.get(), events, 0});
        }

        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        m_nWaitPasses.fetch_add(1, std::memory_order_relaxed);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents != 0) {
            if (fds[0].revents & POLLNVAL) return false;
            // Stop comes before the clients: requests and replies still waiting at this point are
            // dropped.
            if (m_StopEvent.IsSet()) break;
        }
        // The instances first: the ones accepted below are not in this pass's poll set.
        for (std::size_t i = firstInstance; i < fds.size(); ++i) {
            kvPipeInstance& instance = *m_Instances[i - firstInstance];
            const short revents = fds[i].revents;
            if (revents == 0) continue;
            if (instance.m_nBytesToWrite != 0) {
                if (revents & POLLOUT) {
                    OnWritable(instance);
                } else {
                    // Only an error or a hang-up is left here, so the reply cannot be delivered.
                    CloseInstance(instance);
                }
            } else if (revents & POLLIN) {
                // A hang-up with a last message still waiting: the message is read, then the next read
                // sees the close.
                OnReadable(instance);
            } else {
                CloseInstance(instance);
            }
        }
        // Done before accepting, so that the places of closed instances are free for new clients.
        std::erase_if(m_Instances, [](const std::unique_ptr<kvPipeInstance>& instance) {
            return !instance->m_Pipe.valid();
        });
        // The second entry is the listener only if it was polled in this pass; otherwise it is the
        // first client.
        if (pollListener && fds[1].revents != 0) {
            bool shortage = false;
            if (!AcceptClients(listener.Descriptor(), shortage)) {
                GetLog().Log("Supervisor pipe: the listening socket failed; no further client can connect.");
                listener.Close();
                // The clients already connected are still served.
                listening = false;
            } else if (shortage) {
                listenRestsUntilMs = platform::SteadyMs() + platform::ACCEPT_BACKOFF_MS;
            }
        }
    }
    return true;
}

bool kvPipeServer::AcceptClients(int nListenFd, bool& bShortage) {
    // Takes waiting clients until the queue is empty or the limit is reached; a refused one does
    // not end the loop.
    while (m_Instances.size() < PIPE_MAX_INSTANCES) {
        platform::UniqueFd client;
        uid_t peerUid = 0;
        int error = 0;
        switch (platform::AcceptLocalPeer(nListenFd, m_PeerUid, client, peerUid, error)) {
            case platform::LocalAcceptResult::Accepted:
                m_Instances.push_back(std::make_unique<kvPipeInstance>(std::move(client), m_pUserData, m_pHandler, this));
                // The instances are allocated singly, so this pointer stays good when the vector
                // grows.
                m_pCurrentInstance = m_Instances.back().get();
                break;
            case platform::LocalAcceptResult::Refused:
                // The cast value of -1 is tested for, so that it is logged as -1 and not as a huge
                // unsigned number.
                GetLog().Log("Supervisor pipe: refused a connection of user id %ld.",
                             peerUid == static_cast<uid_t>(-1) ? -1L : static_cast<long>(peerUid));
                break;
            case platform::LocalAcceptResult::NoneWaiting:
                return true;
            case platform::LocalAcceptResult::Shortage:
                bShortage = true;
                return true;
            case platform::LocalAcceptResult::Failed:
                return false;
        }
    }
    return true;
}

void kvPipeServer::OnReadable(kvPipeInstance& instance) {
    // One receive takes one whole message; what lies beyond the buffer is discarded by the kernel, so
    // a longer request is cut at 4096 bytes.
    const long received = ::recv(instance.m_Pipe.get(), instance.m_Request, sizeof(instance.m_Request), MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (received <= 0) {
        // An error, the client's close, or an empty message: the instance ends.
        CloseInstance(instance);
        return;
    }
    instance.m_nReadCount = static_cast<std::size_t>(received);
    const std::string request = PipeRequestText(instance.m_Request, instance.m_nReadCount);
    std::memset(instance.m_Reply, 0, sizeof(instance.m_Reply));
    if (instance.m_pHandler) {
        instance.m_pHandler(instance.m_pUserData, request.c_str(), instance.m_Reply, PIPE_BUFFER_SIZE);
    }
    instance.m_Reply[PIPE_BUFFER_SIZE] = '\0';
    // The stop may have cut the handler's work short: the question then gets no answer, and the
    // client sees its connection close.
    if (m_StopEvent.IsSet()) {
        CloseInstance(instance);
        return;
    }
    instance.m_nBytesToWrite = std::strlen(instance.m_Reply) + 1;
    WriteReply(instance);
}

void kvPipeServer::OnWritable(kvPipeInstance& instance) { WriteReply(instance); }

void kvPipeServer::WriteReply(kvPipeInstance& instance) {
    // A message of a SOCK_SEQPACKET socket is sent whole or not at all.
    const long sent =
        ::send(instance.m_Pipe.get(), instance.m_Reply, instance.m_nBytesToWrite, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;  // waits for POLLOUT
    if (sent != static_cast<long>(instance.m_nBytesToWrite)) {
        CloseInstance(instance);
        return;
    }
    // From here on the instance waits for its next request.
    instance.m_nBytesToWrite = 0;
}

void kvPipeServer::CloseInstance(kvPipeInstance& instance) {
    // The object itself lives on until Run erases it, so callers may still hold the reference.
    instance.m_Pipe.reset();
    instance.m_nBytesToWrite = 0;
    if (m_pCurrentInstance == &instance) m_pCurrentInstance = nullptr;
}
