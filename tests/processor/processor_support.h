/*
 * Gives tests two ways to stand in for a payment host: a simulator on loopback that speaks real
 * TLS, and a security function table that replays a script. A test fills a FakeScript, points
 * g_fake at it and passes on FakeTable(); the table's functions then take their results from the
 * script and record what they were given. ProcessorTest prepares the process-wide state (working
 * directory, timings, merchant parameters, queues, shutdown event) before each test and puts much
 * of it back afterwards. StartSim completes m_link with the port, so it has to run before anything
 * connects through that link.
 */
#pragma once
// What the host channel, HTTP and processing-thread tests share: on top of the channel tests' support
// (test certificates, a plain TCP peer), a running processor-host simulator on loopback, shortened
// timings, the merchant parameters in the global store, and a scripted security function table for
// the branches a real TLS server cannot provoke.

#include "channel/sspi_provider.h"
#include "core/log_writer.h"
#include "core/request_queue.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timings.h"
#include "platform/tls.h"
#include "processor/host_http.h"
#include "processor/reverse_worker.h"
#include "tests/channel/channel_support.h"
#include "tests/support/log_text.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"
#include "tools/hostsim/hostsim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Builds on the channel timings and overrides four of them. SetTimings makes them process-wide, so
// TearDown installs a default STimings again.
inline STimings ShortTimings() {
    STimings t = ShortChannelTimings();
    t.m_nHostReplyMs = 1500;
    t.m_nProcessingPassMs = 20;
    t.m_nProcessingStopMs = 3000;
    t.m_nProcessingStopStepMs = 50;
    return t;
}

constexpr std::uint32_t PARAM_KEY_DO_NOT_CONNECT = 7;
constexpr std::uint32_t PARAM_KEY_VERIFY_CERTIFICATE = 8;

// Changes one entry in a copy and stores the whole set back. The key must exist, because the
// result of Find is dereferenced at once. A failed ASSERT leaves this helper but not the calling
// test.
inline void SetMerchantParam(std::uint32_t key, const std::string& value) {
    CMerchantParams params = g_SettingsStore.GetParams();
    ASSERT_TRUE(params.Entries().Find(key)->SetValue(value));
    ASSERT_TRUE(g_SettingsStore.SetParams(params));
}

// ---- A scripted security function table ----------------------------------------------------------

struct FakeStep {
    platform::SECURITY_STATUS status = platform::SEC_E_OK;
    std::string token;        // the output token
    std::uint32_t extra = 0;  // bytes at the end of the input handed back as extra
    std::uint32_t attributes = 0;
    int delayMs = 0;  // the step takes this long (so a peer's reset arrives before the next send)
};

// One scripted decryption. With 40 bytes of input and consumed = 25, the last 15 bytes come back
// as extra; the default of 0 hands back the entire input.
struct FakeDecrypt {
    platform::SECURITY_STATUS status = platform::SEC_E_OK;
    std::string plain;
    std::size_t consumed = 0;  // bytes of the input this record takes; the rest comes back as extra
};

// Steps and decrypts are used up front to back, one per call, while stepInputs and decryptInputs
// collect what the caller passed. The other statuses stay in force for every call until the test
// changes them.
struct FakeScript {
    std::deque<FakeStep> steps;
    std::vector<std::string> stepInputs;
    platform::SECURITY_STATUS query = platform::SEC_E_OK;
    platform::SecPkgContext_StreamSizes sizes{5, 16, 16384, 4, 16};
    platform::SECURITY_STATUS encrypt = platform::SEC_E_OK;
    std::deque<FakeDecrypt> decrypts;
    std::vector<std::string> decryptInputs;
    // Owns the plaintext that the caller's data buffer points into, so that buffer is valid until
    // the next scripted decryption overwrites this.
    FakeDecrypt current;
    platform::SECURITY_STATUS control = platform::SEC_E_OK;
    platform::SECURITY_STATUS certificate = platform::SEC_E_NO_CREDENTIALS;
    int deletes = 0;
    // Goes up for each token allocated and down for each block freed, so it is back at 0 once
    // every token has been released exactly once.
    int outstandingTokens = 0;
};

// The table holds plain function pointers, which cannot capture anything, so the script reaches
// them through this global. It must be set before a table function that uses it is called, and the
// script must outlive those calls.
inline FakeScript* g_fake = nullptr;

inline const platform::SecurityFunctionTable* FakeTable() {
    using namespace platform;
    // The lambdas are matched to the table's members by position, so their order must follow the
    // declaration of SecurityFunctionTable.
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
            // A call without input, such as the opening one of a client handshake, is recorded as
            // an empty string, so stepInputs has one entry per call.
            std::string bytes;
            if (input && input->cBuffers > 0 && input->pBuffers[0].pvBuffer) {
                bytes.assign(static_cast<const char*>(input->pBuffers[0].pvBuffer), input->pBuffers[0].cbBuffer);
            }
            g_fake->stepInputs.push_back(bytes);
            // A missing or empty context means the handshake is starting, so a handle is given
            // out. This comes before the script is consulted, so even a failing first step leaves
            // a context behind.
            if (!context || !context->pLower) newContext->pLower = g_fake;
            if (g_fake->steps.empty()) return SEC_E_INTERNAL_ERROR;
            // Copied, because pop_front destroys the element.
            const FakeStep step = g_fake->steps.front();
            g_fake->steps.pop_front();
            if (step.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
            output->pBuffers[0].cbBuffer = 0;
            output->pBuffers[0].pvBuffer = nullptr;
            if (!step.token.empty()) {
                // Allocated with malloc to match the free in the table's release function; the
                // caller owns the block until then.
                void* block = std::malloc(step.token.size());
                std::memcpy(block, step.token.data(), step.token.size());
                output->pBuffers[0].cbBuffer = static_cast<std::uint32_t>(step.token.size());
                output->pBuffers[0].pvBuffer = block;
                ++g_fake->outstandingTokens;
            }
            // As with SChannel, only the count of unread bytes is reported, not their address: the
            // caller finds them at the end of its input. Without a second input buffer the
            // scripted value is ignored.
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
            // The header is filled with H and the trailer with T, while the message in buffer 1
            // stays in plain text. With the default sizes a peer can recognise a record by five H
            // before the text and sixteen T after it.
            std::memset(message->pBuffers[0].pvBuffer, 'H', message->pBuffers[0].cbBuffer);
            std::memset(message->pBuffers[2].pvBuffer, 'T', message->pBuffers[2].cbBuffer);
            return SEC_E_OK;
        },
        [](CtxtHandle*, SecBufferDesc* message) -> SECURITY_STATUS {
            SecBuffer* b = message->pBuffers;
            g_fake->decryptInputs.emplace_back(static_cast<const char*>(b[0].pvBuffer), b[0].cbBuffer);
            // An exhausted script looks like a partial record, which asks the caller to read more
            // rather than reporting an error. The input has already been recorded by then.
            if (g_fake->decrypts.empty()) return SEC_E_INCOMPLETE_MESSAGE;
            g_fake->current = g_fake->decrypts.front();
            g_fake->decrypts.pop_front();
            const FakeDecrypt& step = g_fake->current;
            // Renegotiation passes on to the code below because it can arrive together with data
            // and extra bytes; other failures leave the buffers untouched.
            if (step.status != SEC_E_OK && step.status != SEC_I_RENEGOTIATE) return step.status;
            auto* bytes = static_cast<char*>(b[0].pvBuffer);
            const std::uint32_t size = b[0].cbBuffer;
            b[1] = SecBuffer{static_cast<std::uint32_t>(step.plain.size()), SECBUFFER_DATA,
                             const_cast<char*>(step.plain.data())};
            // The caller must supply four buffers. When the record takes the whole input, slot 3
            // is left as the caller set it.
            if (step.consumed < size) {
                b[3] =
                    SecBuffer{static_cast<std::uint32_t>(size - step.consumed), SECBUFFER_EXTRA, bytes + step.consumed};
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
        // Log files are looked up relative to the working directory, so each test gets its own by
        // moving into its temporary folder.
        std::filesystem::current_path(m_tmp.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        SetTimings(ShortTimings());
        g_ShutdownEvent.Reset();
        ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
        SetMerchantParam(PARAM_KEY_VERIFY_CERTIFICATE, "Y");
        // The provider is shared by the whole process and TearDown does not release it, so a later
        // test finds it already acquired.
        if (!g_SspiProvider.IsAcquired()) {
            ASSERT_TRUE(g_SspiProvider.Init());
        }
        m_link = SProcessorLink{};
        m_link.m_strCaFile = TestCerts().caFile;
        g_PrimaryHostName = "localhost";
        g_BackupHostName = "localhost";
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
    }
    void TearDown() override {
        // The simulator goes first, while the queues and timings it was started under are still in
        // place.
        m_sim.reset();
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
        g_ShutdownEvent.Reset();
        SetTimings(STimings{});
        g_fake = nullptr;
        std::filesystem::current_path(m_previous);
    }

    // Starts a simulator with the chosen certificate. A second call replaces the first one and
    // invalidates the reference returned for it. The check is an EXPECT because ASSERT needs a
    // function returning void.
    hostsim::HostSim& StartSim(hostsim::CertKind kind = hostsim::CertKind::Valid) {
        hostsim::HostSim::Options options;
        options.cert = TestCerts().Get(kind);
        m_sim = std::make_unique<hostsim::HostSim>(options);
        std::string error;
        EXPECT_TRUE(m_sim->Start(error)) << error;
        m_link.m_nPort = m_sim->Port();
        return *m_sim;
    }

    // Everything the log writer holds so far.
    static std::string LogText() { return test_support::DailyLogText(); }

    TempFolder m_tmp;
    std::filesystem::path m_previous;
    std::unique_ptr<hostsim::HostSim> m_sim;
    // Where the channels and processing threads of the test reach the host: the simulator's port once
    // it runs, and the test CA.
    SProcessorLink m_link;
};
