// The credential's session cache through the TLS layer's function table, against an OpenSSL server in
// memory whose ticket keys stay the same from one connection to the next: peers checked against
// different CA files keep their sessions apart, and a chain of resumed connections ends in a full
// handshake once the lifespan of the first one's check is over.

#include "channel/server_cert_check.h"
#include "platform/tls.h"
#include "tests/channel/channel_support.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;

constexpr std::uint32_t kFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                 ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

// A server in memory: one SSL_CTX for every connection, so the sessions it issued resume.
class MemoryServer {
public:
    explicit MemoryServer(int maxVersion) : m_ctx(SSL_CTX_new(TLS_server_method())) {
        const testpki::CertFiles& files = TestCerts().Get(testpki::CertKind::Valid);
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(m_ctx, files.certFile.c_str()), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(m_ctx, files.keyFile.c_str(), SSL_FILETYPE_PEM), 1);
        if (maxVersion) SSL_CTX_set_max_proto_version(m_ctx, maxVersion);
    }
    ~MemoryServer() { SSL_CTX_free(m_ctx); }
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;
    SSL_CTX* Ctx() const { return m_ctx; }

private:
    SSL_CTX* m_ctx;
};

class SessionCacheTest : public ::testing::Test {
protected:
    void TearDown() override { FreeCredential(); }

    void NewCredential(std::uint32_t lifespanMs = 0) {
        FreeCredential();
        TlsCredentialParams params;
        params.dwSessionLifespan = lifespanMs;
        ASSERT_EQ(m_table->AcquireCredentialsHandle(&params, &m_credential), SEC_E_OK);
    }
    void FreeCredential() {
        if (m_credential.pLower) m_table->FreeCredentialsHandle(&m_credential);
    }

    // One whole connection as a channel makes it: the handshake towards the peer, then the server's
    // first bytes after it (TLS 1.3 tickets, then a line of data) decrypted. Whether it resumed.
    bool Connect(MemoryServer& server, const char* target, SessionPeer peer) {
        SSL* ssl = SSL_new(server.Ctx());
        SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_accept_state(ssl);
        std::string toServer, toClient;
        const auto serverStep = [&] {
            BIO_write(SSL_get_rbio(ssl), toServer.data(), static_cast<int>(toServer.size()));
            toServer.clear();
            if (!SSL_is_init_finished(ssl) && SSL_do_handshake(ssl) == 1) SSL_write(ssl, "ok\n", 3);
            char buffer[16384];
            int n = 0;
            while ((n = BIO_read(SSL_get_wbio(ssl), buffer, sizeof buffer)) > 0) {
                toClient.append(buffer, static_cast<std::size_t>(n));
            }
        };
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        const auto take = [&] {
            if (out.pvBuffer) {
                toServer.append(static_cast<char*>(out.pvBuffer), out.cbBuffer);
                m_table->FreeContextBuffer(out.pvBuffer);
            }
            out = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
        };
        CtxtHandle context;
        std::uint32_t attributes = 0;
        SecBuffer peerBuffer{static_cast<std::uint32_t>(sizeof peer), SECBUFFER_SESSION_PEER, &peer};
        SecBufferDesc peerDesc{SECBUFFER_VERSION, 1, &peerBuffer};
        SECURITY_STATUS status = m_table->InitializeSecurityContext(&m_credential, nullptr, target, kFlags, &peerDesc,
                                                                    &context, &outDesc, &attributes);
        take();
        while (status == SEC_I_CONTINUE_NEEDED) {
            serverStep();
            SecBuffer in[2] = {{static_cast<std::uint32_t>(toClient.size()), SECBUFFER_TOKEN, toClient.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            status = m_table->InitializeSecurityContext(&m_credential, &context, nullptr, kFlags, &inDesc, nullptr,
                                                        &outDesc, &attributes);
            take();
            toClient =
                in[1].BufferType == SECBUFFER_EXTRA ? toClient.substr(toClient.size() - in[1].cbBuffer) : std::string();
        }
        EXPECT_EQ(status, SEC_E_OK) << target;
        serverStep();
        std::string data;
        while (status == SEC_E_OK && !toClient.empty()) {
            SecBuffer b[4] = {
                {static_cast<std::uint32_t>(toClient.size()), SECBUFFER_DATA, toClient.data()}, {}, {}, {}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
            status = m_table->DecryptMessage(&context, &desc);
            std::string extra;
            for (const SecBuffer& buffer : b) {
                if (buffer.BufferType == SECBUFFER_DATA)
                    data.append(static_cast<char*>(buffer.pvBuffer), buffer.cbBuffer);
                if (buffer.BufferType == SECBUFFER_EXTRA)
                    extra.assign(static_cast<char*>(buffer.pvBuffer), buffer.cbBuffer);
            }
            toClient = extra;
        }
        EXPECT_EQ(status, SEC_E_OK) << target;
        EXPECT_EQ(data, "ok\n") << target;
        SecPkgContext_SessionInfo info;
        const bool resumed = m_table->QueryContextAttributes(&context, SECPKG_ATTR_SESSION_INFO, &info) == SEC_E_OK &&
                             (info.dwFlags & SSL_SESSION_RECONNECT) != 0;
        // The close message, as a channel sends it: a connection that just went would leave its
        // session unfit for resumption.
        std::uint32_t control = SCHANNEL_SHUTDOWN;
        SecBuffer controlBuffer{sizeof control, SECBUFFER_TOKEN, &control};
        SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &controlBuffer};
        EXPECT_EQ(m_table->ApplyControlToken(&context, &controlDesc), SEC_E_OK);
        EXPECT_EQ(m_table->InitializeSecurityContext(&m_credential, &context, nullptr, kFlags, nullptr, nullptr,
                                                     &outDesc, &attributes),
                  SEC_E_OK);
        take();
        EXPECT_EQ(m_table->DeleteSecurityContext(&context), SEC_E_OK);
        SSL_free(ssl);
        return resumed;
    }

    const SecurityFunctionTable* m_table = InitSecurityInterface();
    CredHandle m_credential;
    TempFolder m_tmp;
};

// Writes a CA file of its own size each time, so that its epoch changes even within one clock tick.
void WriteCaFile(const std::string& path, std::size_t version) {
    std::ofstream(path, std::ios::trunc) << std::string(version, '#') << '\n';
}

TEST_F(SessionCacheTest, APeerKeepsItsSessionsWhileAPeerOfAnotherTrustStoreComesAndGoes) {
    struct Case {
        const char* what;
        int version;
        bool serviceHasCaFile;  // else the system's trust store
    };
    const Case cases[] = {
        {"TLS 1.3, service on the system's store", 0, false},
        {"TLS 1.3, service on a CA file of its own", 0, true},
        {"TLS 1.2, service on the system's store", TLS1_2_VERSION, false},
        {"TLS 1.2, service on a CA file of its own", TLS1_2_VERSION, true},
    };
    const std::string hostCa = m_tmp.Path() + "/host-ca.pem";
    const std::string serviceCa = m_tmp.Path() + "/service-ca.pem";
    std::size_t written = 1;
    for (const Case& c : cases) {
        NewCredential();
        MemoryServer server(c.version);
        WriteCaFile(hostCa, ++written);
        WriteCaFile(serviceCa, ++written);
        const std::string serviceFile = c.serviceHasCaFile ? serviceCa : std::string();
        const auto host = [&] { return Connect(server, "processor.test", SessionPeer{443, TrustEpoch(hostCa)}); };
        const auto service = [&] { return Connect(server, "deploy.test", SessionPeer{443, TrustEpoch(serviceFile)}); };

        EXPECT_FALSE(host()) << c.what;
        EXPECT_FALSE(service()) << c.what;
        for (int round = 0; round < 3; ++round) {
            EXPECT_TRUE(host()) << c.what << ", round " << round;
            EXPECT_TRUE(service()) << c.what << ", round " << round;
        }
        // A changed store drops the sessions checked against it, and only those.
        if (c.serviceHasCaFile) {
            WriteCaFile(serviceCa, ++written);
            EXPECT_FALSE(service()) << c.what << ": the service's file changed";
            EXPECT_TRUE(host()) << c.what << ": the service's file changed";
            EXPECT_TRUE(service()) << c.what;
        }
        WriteCaFile(hostCa, ++written);
        EXPECT_FALSE(host()) << c.what << ": the host's file changed";
        EXPECT_TRUE(service()) << c.what << ": the host's file changed";
        EXPECT_TRUE(host()) << c.what;
    }
}

TEST_F(SessionCacheTest, ResumedConnectionsEndInAFullHandshakeOnceTheFirstOnesLifespanIsOver) {
    // Each resumed TLS 1.3 connection brings a fresh ticket; a TLS 1.2 session is offered again and
    // again. Either way nothing is resumed later than the lifespan after the full handshake whose
    // certificate the session carries.
    constexpr auto kLifespan = std::chrono::milliseconds(400);
    constexpr auto kRun = kLifespan * 5 / 2;
    const struct {
        const char* what;
        int version;
    } cases[] = {{"TLS 1.3", 0}, {"TLS 1.2", TLS1_2_VERSION}};
    for (const auto& [what, version] : cases) {
        NewCredential(static_cast<std::uint32_t>(kLifespan.count()));
        MemoryServer server(version);
        const SessionPeer peer{443, 0};
        using Clock = std::chrono::steady_clock;
        const Clock::time_point begin = Clock::now();
        Clock::time_point lastFullEnd{};
        int fulls = 0;
        int resumedInARow = 0;
        int longestRun = 0;
        while (Clock::now() - begin < kRun) {
            const Clock::time_point start = Clock::now();
            const bool resumed = Connect(server, "processor.test", peer);
            if (!resumed) {
                lastFullEnd = Clock::now();
                ++fulls;
                resumedInARow = 0;
                continue;
            }
            ASSERT_GT(fulls, 0) << what << ": nothing to resume before the first full handshake";
            EXPECT_LT(start, lastFullEnd + kLifespan)
                << what << ": resumed "
                << std::chrono::duration_cast<std::chrono::milliseconds>(start - lastFullEnd).count()
                << " ms after the full handshake it descends from";
            longestRun = std::max(longestRun, ++resumedInARow);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(fulls, 2) << what;
        // More resumptions in a row than the full handshake brought tickets: the resumed connections'
        // own tickets were kept and offered.
        EXPECT_GE(longestRun, 3) << what;
    }
}

}  // namespace
