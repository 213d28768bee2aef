#pragma once
// The thread host of the launcher's pipe: owns the pipe thread and its stop event, keeps the settings
// for the next start, and stops the thread while the calling (user-interface) thread keeps answering
// the calls that the request handler makes into it.

#include "platform/event.h"
#include "platform/thread.h"
#include "supervisor/pipe_server.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

class CPipeServerThread {
public:
    // No thread, no stop event, every setting cleared.
    CPipeServerThread() = default;
    // Stops a thread whose stop event is not set yet, then lets go of the thread and the event.
    virtual ~CPipeServerThread();
    CPipeServerThread(const CPipeServerThread&) = delete;
    CPipeServerThread& operator=(const CPipeServerThread&) = delete;

    // The settings apply from the next Start. All of them, and Start and Stop, belong to the thread
    // that owns the host; the pipe thread reads the copy that Start made.
    //
    // Kept and handed to the server, where a local socket gives it no meaning (0: the server's own).
    void SetTimeout(int nTimeoutMs) { m_nTimeoutMs = nTimeoutMs; }
    // Kept and handed to the server, which never widens the socket's access for it (see kvPipeServer).
    void SetOpenToEveryone(bool bOpen) { m_bOpenToEveryone = bOpen; }
    void SetUserData(void* pUserData) { m_pUserData = pUserData; }
    void SetCallback(PipeRequestHandler pHandler) { m_pHandler = pHandler; }
    // Seams for tests: the folder of the socket instead of the runtime folder, and the user id that a
    // peer must have instead of geteuid() (see kvPipeServer).
    void SetRuntimeFolder(std::string strFolder) { m_strRuntimeFolder = std::move(strFolder); }
    void SetPeerUid(uid_t uid) { m_PeerUid = uid; }

    // Keeps the name, makes a new stop event and starts the pipe thread on the settings as they are
    // now. False when the event or the thread cannot be made, or a thread is running already.
    [[nodiscard]] bool Start(const std::string& strPipeName);
    // Sets the stop event and waits without a time limit for the pipe thread to end; on a thread with
    // a message pump the pump keeps running meanwhile, so that a handler waiting for an answer of this
    // thread still gets it. A question that the stop cuts gets no answer: its connection closes. True
    // when the thread's exit code is 1; false without a stop event.
    [[nodiscard]] bool Stop();

    const std::string& GetPipeName() const { return m_strPipeName; }
    // The running thread's stop event (null before the first Start). A handler that waits for another
    // thread waits for it too, so that a stop never waits for a thread that does not answer; the pipe
    // thread may read it, as Start replaces it only while no thread runs.
    platform::Event* StopEvent() const { return m_pStopEvent.get(); }

protected:
    // The pipe thread's body: runs a kvPipeServer on the host's settings and returns 1 when Run
    // succeeded, 0 when it failed.
    static unsigned PipeServerThreadProc(CPipeServerThread* pHost);

private:
    // What Start copies for the thread it starts; the pipe thread reads only this.
    struct SSettings {
        std::string strPipeName;
        bool bOpenToEveryone = false;
        int nTimeoutMs = 0;
        void* pUserData = nullptr;
        PipeRequestHandler pHandler = nullptr;
        std::string strRuntimeFolder;
        std::optional<uid_t> peerUid;
    };

    // The event outlives the thread: members are destroyed in reverse order, so the thread is joined
    // first.
    std::unique_ptr<platform::Event> m_pStopEvent;
    platform::Thread m_Thread;
    bool m_bOpenToEveryone = false;
    int m_nTimeoutMs = 0;
    std::string m_strPipeName;
    void* m_pUserData = nullptr;
    PipeRequestHandler m_pHandler = nullptr;
    std::string m_strRuntimeFolder;
    std::optional<uid_t> m_PeerUid;
    // Written by Start before the thread starts; read by the pipe thread.
    SSettings m_Running;
    // Written by the pipe thread before it ends; read by the owner only after joining it.
    unsigned m_nExitCode = 0;
};
