#pragma once
// What the channel, HTTP and processing-thread tests share: test certificates made once, a running
// processor-host simulator on loopback, shortened timings, the merchant parameters in the global
// store, a plain TCP peer for scripted byte streams, and a scripted security function table for the
// branches a real TLS server cannot provoke.

#include "core/log_writer.h"
#include "core/request_queue.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timings.h"
#include "platform/tls.h"
#include "processor/host_http.h"
#include "processor/reverse_worker.h"
#include "processor/sspi_provider.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/refused_port.h"
#include "tests/support/temp_folder.h"
#include "tools/hostsim/hostsim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline const hostsim::TestCertificates& TestCerts() {
    static TempFolder folder;
    static const hostsim::TestCertificates certs = [] {
        hostsim::TestCertificates made;
        std::string error;
        if (!hostsim::MakeTestCertificates(folder.Path(), made, error)) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return made;
    }();
    return certs;
}

inline STimings ShortTimings() {
    STimings t;
    t.m_nHostConnectMs = 2000;
    t.m_nHostHandshakeReadMs = 2000;
    t.m_nHostReplyMs = 1500;
    t.m_nHostSendMs = 2000;
    t.m_nProcessingPassMs = 20;
    t.m_nProcessingStopMs = 3000;
    t.m_nProcessingStopStepMs = 50;
    return t;
}

constexpr std::uint32_t PARAM_KEY_DO_NOT_CONNECT = 7;
constexpr std::uint32_t PARAM_KEY_VERIFY_CERTIFICATE = 8;

inline void SetMerchantParam(std::uint32_t key, const std::string& value) {
    CMerchantParams params = g_SettingsStore.GetParams();
    ASSERT_TRUE(params.Entries().Find(key)->SetValue(value));
    ASSERT_TRUE(g_SettingsStore.SetParams(params));
}

using test_support::RefusedPort;

// A plain TCP server on loopback that hands its one accepted connection to the test's function.
class TcpPeer {
public:
    explicit TcpPeer(std::function<void(int fd)> serve) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, serve = std::move(serve)] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            {
                std::lock_guard lock(m_lock);
                m_fd = fd;
            }
            serve(fd);
            std::lock_guard lock(m_lock);
            ::close(fd);
            m_fd = -1;
        });
    }
    // Ends a serving function that still waits for the client.
    ~TcpPeer() {
        ::shutdown(m_listen, SHUT_RDWR);
        {
            std::lock_guard lock(m_lock);
            if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        }
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }

    // Helpers for the serving function.
    static void SendText(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    static std::string ReadSome(int fd) {
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    // Closes with a reset instead of an orderly close.
    static void Reset(int fd) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }

private:
    int m_listen = -1;
    int m_port = 0;
    std::mutex m_lock;
    int m_fd = -1;
    std::thread m_thread;
};

// ---- A scripted security function table ----------------------------------------------------------

struct FakeStep {
    platform::SECURITY_STATUS status = platform::SEC_E_OK;
    std::string token;            // the output token
    std::uint32_t extra = 0;      // bytes at the end of the input handed back as extra
    std::uint32_t attributes = 0;
    int delayMs = 0;  // the step takes this long (so a peer's reset arrives before the next send)
};

struct FakeDecrypt {
    platform::SECURITY_STATUS status = platform::SEC_E_OK;
    std::string plain;
    std::size_t consumed = 0;  // bytes of the input this record takes; the rest comes back as extra
};

struct FakeScript {
    std::deque<FakeStep> steps;
    std::vector<std::string> stepInputs;
    platform::SECURITY_STATUS query = platform::SEC_E_OK;
    platform::SecPkgContext_StreamSizes sizes{5, 16, 16384, 4, 16};
    platform::SECURITY_STATUS encrypt = platform::SEC_E_OK;
    std::deque<FakeDecrypt> decrypts;
    std::vector<std::string> decryptInputs;
    FakeDecrypt current;
    platform::SECURITY_STATUS control = platform::SEC_E_OK;
    platform::SECURITY_STATUS certificate = platform::SEC_E_NO_CREDENTIALS;
    int deletes = 0;
    int outstandingTokens = 0;
};

inline FakeScript* g_fake = nullptr;

inline const platform::SecurityFunctionTable* FakeTable() {
    using namespace platform;
    static const SecurityFunctionTable table = {
        [](const TlsCredentialParams*, CredHandle* handle) {
            handle->pLower = g_fake;
            return SEC_E_OK;
        },
        [](CredHandle* handle) {
            handle->pLower = nullptr;
            return SEC_E_OK;
        },
        [](CredHandle*, CtxtHandle* context, const char*, std::uint32_t, SecBufferDesc* input, CtxtHandle* newContext,
           SecBufferDesc* output, std::uint32_t* attributes) -> SECURITY_STATUS {
            std::string bytes;
            if (input && input->cBuffers > 0 && input->pBuffers[0].pvBuffer) {
                bytes.assign(static_cast<const char*>(input->pBuffers[0].pvBuffer), input->pBuffers[0].cbBuffer);
            }
            g_fake->stepInputs.push_back(bytes);
            if (!context || !context->pLower) newContext->pLower = g_fake;
            if (g_fake->steps.empty()) return SEC_E_INTERNAL_ERROR;
            const FakeStep step = g_fake->steps.front();
            g_fake->steps.pop_front();
            if (step.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
            output->pBuffers[0].cbBuffer = 0;
            output->pBuffers[0].pvBuffer = nullptr;
            if (!step.token.empty()) {
                void* block = std::malloc(step.token.size());
                std::memcpy(block, step.token.data(), step.token.size());
                output->pBuffers[0].cbBuffer = static_cast<std::uint32_t>(step.token.size());
                output->pBuffers[0].pvBuffer = block;
                ++g_fake->outstandingTokens;
            }
            if (step.extra && input && input->cBuffers > 1) {
                input->pBuffers[1].BufferType = SECBUFFER_EXTRA;
                input->pBuffers[1].cbBuffer = step.extra;
            }
            if (attributes) *attributes = step.attributes;
            return step.status;
        },
        [](CtxtHandle*, std::uint32_t attribute, void* buffer) -> SECURITY_STATUS {
            if (attribute == SECPKG_ATTR_REMOTE_CERT_CONTEXT) {
                *static_cast<RemoteCertContext**>(buffer) = nullptr;
                return g_fake->certificate;
            }
            *static_cast<SecPkgContext_StreamSizes*>(buffer) = g_fake->sizes;
            return g_fake->query;
        },
        [](CtxtHandle*, SecBufferDesc* message) -> SECURITY_STATUS {
            if (g_fake->encrypt != SEC_E_OK) return g_fake->encrypt;
            std::memset(message->pBuffers[0].pvBuffer, 'H', message->pBuffers[0].cbBuffer);
            std::memset(message->pBuffers[2].pvBuffer, 'T', message->pBuffers[2].cbBuffer);
            return SEC_E_OK;
        },
        [](CtxtHandle*, SecBufferDesc* message) -> SECURITY_STATUS {
            SecBuffer* b = message->pBuffers;
            g_fake->decryptInputs.emplace_back(static_cast<const char*>(b[0].pvBuffer), b[0].cbBuffer);
            if (g_fake->decrypts.empty()) return SEC_E_INCOMPLETE_MESSAGE;
            g_fake->current = g_fake->decrypts.front();
            g_fake->decrypts.pop_front();
            const FakeDecrypt& step = g_fake->current;
            if (step.status != SEC_E_OK && step.status != SEC_I_RENEGOTIATE) return step.status;
            auto* bytes = static_cast<char*>(b[0].pvBuffer);
            const std::uint32_t size = b[0].cbBuffer;
            b[1] = SecBuffer{static_cast<std::uint32_t>(step.plain.size()), SECBUFFER_DATA,
                             const_cast<char*>(step.plain.data())};
            if (step.consumed < size) {
                b[3] = SecBuffer{static_cast<std::uint32_t>(size - step.consumed), SECBUFFER_EXTRA, bytes + step.consumed};
            }
            return step.status;
        },
        [](CtxtHandle*, SecBufferDesc*) { return g_fake->control; },
        [](CtxtHandle* context) {
            ++g_fake->deletes;
            context->pLower = nullptr;
            return SEC_E_OK;
        },
        [](void* block) {
            --g_fake->outstandingTokens;
            std::free(block);
            return SEC_E_OK;
        },
        [](RemoteCertContext*) {},
    };
    return &table;
}

// ---- The fixture ---------------------------------------------------------------------------------

class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_tmp.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        SetTimings(ShortTimings());
        g_ShutdownEvent.Reset();
        ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
        SetMerchantParam(PARAM_KEY_VERIFY_CERTIFICATE, "Y");
        if (!g_SspiProvider.IsAcquired()) {
            ASSERT_TRUE(g_SspiProvider.Init());
        }
        g_ProcessorCaFile = TestCerts().caFile;
        g_PrimaryHostName = "localhost";
        g_BackupHostName = "localhost";
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
    }
    void TearDown() override {
        m_sim.reset();
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
        g_ShutdownEvent.Reset();
        SetTimings(STimings{});
        g_fake = nullptr;
        std::filesystem::current_path(m_previous);
    }

    hostsim::HostSim& StartSim(hostsim::CertKind kind = hostsim::CertKind::Valid) {
        hostsim::HostSim::Options options;
        options.cert = TestCerts().Get(kind);
        m_sim = std::make_unique<hostsim::HostSim>(options);
        std::string error;
        EXPECT_TRUE(m_sim->Start(error)) << error;
        g_ProcessorPort = m_sim->Port();
        return *m_sim;
    }

    // Everything the log writer holds so far.
    static std::string LogText() {
        GetLog().Flush(5000);
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator("KORVANE_LOGS")) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    TempFolder m_tmp;
    std::filesystem::path m_previous;
    std::unique_ptr<hostsim::HostSim> m_sim;
};
