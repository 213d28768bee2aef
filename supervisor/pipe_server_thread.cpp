#include "supervisor/pipe_server_thread.h"

#include "platform/message_pump.h"

CPipeServerThread::~CPipeServerThread() {
    if (m_pStopEvent && !m_pStopEvent->IsSet()) (void)Stop();
}

bool CPipeServerThread::Start(const std::string& strPipeName) {
    if (m_Thread.IsStarted()) return false;
    m_strPipeName = strPipeName;
    auto stop = std::make_unique<platform::Event>(platform::Event::ResetMode::Manual);
    if (!stop->IsValid()) return false;
    m_pStopEvent = std::move(stop);
    m_Running = SSettings{m_strPipeName, m_bOpenToEveryone, m_nTimeoutMs, m_pUserData, m_pHandler,
                          m_strRuntimeFolder, m_PeerUid};
    m_nExitCode = 0;
    return m_Thread.Create([this] { m_nExitCode = PipeServerThreadProc(this); });
}

bool CPipeServerThread::Stop() {
    if (!m_pStopEvent) return false;
    m_pStopEvent->Set();
    if (m_Thread.IsStarted()) {
        // The pump answers the handler's calls while the thread ends. Should the pump end its wait
        // before that (the application quit, or the wait failed), the rest of the wait is a plain one:
        // a handler never waits for this thread without waiting for the stop event too.
        [[maybe_unused]] const int woken = platform::WaitWithMessagePump({&m_Thread.Finished()});
        m_Thread.Join();
    }
    return m_nExitCode == 1;
}

unsigned CPipeServerThread::PipeServerThreadProc(CPipeServerThread* pHost) {
    const SSettings& settings = pHost->m_Running;
    kvPipeServer server(*pHost->m_pStopEvent, settings.strPipeName, settings.bOpenToEveryone);
    if (settings.nTimeoutMs != 0) server.SetTimeout(settings.nTimeoutMs);
    server.SetUserData(settings.pUserData);
    server.SetRequestHandler(settings.pHandler);
    server.SetRuntimeFolder(settings.strRuntimeFolder);
    if (settings.peerUid) server.SetPeerUid(*settings.peerUid);
    return server.Run() ? 1 : 0;
}
