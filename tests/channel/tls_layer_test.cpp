// The TLS layer's function table against an OpenSSL server in memory: records handed in one byte at a
// time or several at once, bytes after the handshake, records decrypted one by one, the close message.

#include "platform/tls.h"
#include "tests/channel/channel_support.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace platform;

// Plays both ends of a TLS connection in memory: an OpenSSL server and the client behind the
// platform's function table. Two strings stand in for the network, one for each direction, so a
// test decides how many bytes the client sees at a time and can cut, join or replace them. The
// handshake must finish before anything is encrypted or decrypted. Server output reaches the
// client's string whenever the server's write buffer is drained, and client output is worked on
// when the server is next stepped or read. Records must be decrypted in the order they were
// written.
constexpr std::uint32_t kFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                 ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

// Owns the server's OpenSSL objects and the client's credential and context. Neither side runs by
// itself: bytes move only when a method is called, which makes each exchange repeatable.
class MemoryPair {
public:
    explicit MemoryPair(int maxVersion) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_ctx, TestCerts().Get(testpki::CertKind::Valid).certFile.c_str());
        SSL_CTX_use_PrivateKey_file(m_ctx, TestCerts().Get(testpki::CertKind::Valid).keyFile.c_str(), SSL_FILETYPE_PEM);
        // A maxVersion of 0 keeps the library's own upper limit; TLS1_2_VERSION forces the older
        // handshake.
        if (maxVersion) SSL_CTX_set_max_proto_version(m_ctx, maxVersion);
        m_server = SSL_new(m_ctx);
        // The server object takes over both memory buffers, so SSL_free releases them too.
        SSL_set_bio(m_server, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_accept_state(m_server);
        m_table = InitSecurityInterface();
        TlsCredentialParams params;
        EXPECT_EQ(m_table->AcquireCredentialsHandle(&params, &m_credential), SEC_E_OK);
    }
    ~MemoryPair() {
        // The context exists only after the first handshake call, hence the test. It goes before
        // the credential it was made from.
        if (m_context.pLower) m_table->DeleteSecurityContext(&m_context);
        m_table->FreeCredentialsHandle(&m_credential);
        SSL_free(m_server);
        SSL_CTX_free(m_ctx);
    }

    // Lets the server work on what the client sent; what it answers waits in ToClient.
    void ServerStep() {
        BIO_write(SSL_get_rbio(m_server), m_toServer.data(), static_cast<int>(m_toServer.size()));
        m_toServer.clear();
        // The handshake is driven only until it is finished, so the prepared text is written once,
        // in the very step that completes it.
        if (!SSL_is_init_finished(m_server) && SSL_do_handshake(m_server) == 1 && !m_afterHandshake.empty()) {
            // Data written behind the server's last handshake flight, in the same bytes.
            SSL_write(m_server, m_afterHandshake.data(), static_cast<int>(m_afterHandshake.size()));
        }
        Drain();
    }
    void ServerClose() {
        SSL_shutdown(m_server);
        Drain();
    }
    void WriteAfterHandshake(const std::string& text) { m_afterHandshake = text; }
    void ServerWrite(const std::string& text) {
        SSL_write(m_server, text.data(), static_cast<int>(text.size()));
        Drain();
    }
    // Hands over the client's bytes and reads up to 4096 bytes of plain text. An empty string can
    // mean no data, an error or a close.
    std::string ServerRead() {
        BIO_write(SSL_get_rbio(m_server), m_toServer.data(), static_cast<int>(m_toServer.size()));
        m_toServer.clear();
        char buffer[4096];
        const int got = SSL_read(m_server, buffer, sizeof buffer);
        Drain();
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    bool ServerSawClose() {
        // OpenSSL sets the shutdown flag while it processes incoming records, so the pending bytes
        // must be read first. Any text among them is dropped.
        ServerRead();
        return (SSL_get_shutdown(m_server) & SSL_RECEIVED_SHUTDOWN) != 0;
    }

    // The client's handshake as a channel runs it, taking at most chunk bytes per read. Returns the
    // final status; extra holds what the last step handed back.
    SECURITY_STATUS Handshake(std::size_t chunk, std::string& extra, int& incompletes) {
        // The output buffer starts without memory because kFlags asks the layer to allocate it;
        // Take copies the token and gives the memory back.
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        std::uint32_t attributes = 0;
        // The first call passes no context and no input: it creates m_context and the client's
        // opening message. Later calls pass that context and no host name.
        SECURITY_STATUS status = m_table->InitializeSecurityContext(&m_credential, nullptr, "localhost", kFlags,
                                                                    nullptr, &m_context, &outDesc, &attributes);
        Take(out);
        std::string buffer;
        while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
               status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // New bytes are fetched only when none are left over or the kept ones do not make a
            // whole record. Otherwise the leftover records are worked off first.
            if (buffer.empty() || status == SEC_E_INCOMPLETE_MESSAGE) {
                if (m_toClient.empty()) ServerStep();
                // If the server has nothing to say either, both sides would wait for ever, so the
                // loop ends with an error.
                if (m_toClient.empty()) return SEC_E_INTERNAL_ERROR;
                const std::size_t n = std::min(chunk, m_toClient.size());
                buffer += m_toClient.substr(0, n);
                m_toClient.erase(0, n);
            }
            // The second, empty buffer is where the layer reports back: MISSING when the record is
            // cut short, EXTRA when bytes were left unused.
            SecBuffer in[2] = {{static_cast<std::uint32_t>(buffer.size()), SECBUFFER_TOKEN, buffer.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            status = m_table->InitializeSecurityContext(&m_credential, &m_context, nullptr, kFlags, &inDesc, nullptr,
                                                        &outDesc, &attributes);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                ++incompletes;
                EXPECT_EQ(in[1].BufferType, SECBUFFER_MISSING);
                // Nothing was consumed, so the buffer stays whole and is offered again with the
                // next chunk added.
                continue;
            }
            Take(out);
            // EXTRA counts the unused bytes at the end. With 100 bytes given and 30 extra,
            // substr(70) keeps the last 30; without EXTRA, keep is 0 and the buffer becomes empty.
            const std::size_t keep = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
            if (status == SEC_E_OK) {
                extra = buffer.substr(buffer.size() - keep);
                return status;
            }
            buffer = buffer.substr(buffer.size() - keep);
        }
        return status;
    }

    // Decrypts the bytes as one call; data and extra from the returned buffers.
    SECURITY_STATUS Decrypt(std::string bytes, std::string& data, std::string& extra, SecBuffer* missing = nullptr) {
        // Since bytes is a copy, a caller may pass one string as both input and extra, as
        // Decrypt(rest, data, rest) does. The layer's result pointers are read before the area is
        // used again.
        m_decryptArea = std::move(bytes);
        SecBuffer b[4] = {
            {static_cast<std::uint32_t>(m_decryptArea.size()), SECBUFFER_DATA, m_decryptArea.data()}, {}, {}, {}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
        const SECURITY_STATUS status = m_table->DecryptMessage(&m_context, &desc);
        data.clear();
        extra.clear();
        // Starts at 1 because b[0] went in as DATA holding the encrypted input, which must not be
        // taken for plain text when the call fails.
        for (int i = 1; i < 4; ++i) {
            if (b[i].BufferType == SECBUFFER_DATA) data.assign(static_cast<char*>(b[i].pvBuffer), b[i].cbBuffer);
            if (b[i].BufferType == SECBUFFER_EXTRA) extra.assign(static_cast<char*>(b[i].pvBuffer), b[i].cbBuffer);
        }
        if (missing) *missing = b[1];
        return status;
    }

    SECURITY_STATUS Encrypt(const std::string& text) {
        SecPkgContext_StreamSizes sizes;
        EXPECT_EQ(m_table->QueryContextAttributes(&m_context, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
        // Header, text and trailer lie side by side in one block sized for the largest message.
        // The copy below needs the text to fit into the message and trailer space together, which
        // the 16385-byte case still does.
        std::vector<char> io(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);
        std::memcpy(io.data() + sizes.cbHeader, text.data(), text.size());
        SecBuffer b[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, io.data()},
                          {static_cast<std::uint32_t>(text.size()), SECBUFFER_DATA, io.data() + sizes.cbHeader},
                          {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, io.data() + sizes.cbHeader + text.size()},
                          {}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
        const SECURITY_STATUS status = m_table->EncryptMessage(&m_context, &desc);
        // The sizes are read again after the call, since the layer may use less than the room
        // offered. The trailer starts right behind the text, so the three parts form one unbroken
        // run. A failed call sends nothing.
        if (status == SEC_E_OK) m_toServer.append(io.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
        return status;
    }

    // Closing takes two calls: the control token announces the shutdown, then a context call
    // without input produces the close message, which Take queues for the server.
    SECURITY_STATUS Shutdown() {
        std::uint32_t control = SCHANNEL_SHUTDOWN;
        SecBuffer c{sizeof control, SECBUFFER_TOKEN, &control};
        SecBufferDesc cd{SECBUFFER_VERSION, 1, &c};
        EXPECT_EQ(m_table->ApplyControlToken(&m_context, &cd), SEC_E_OK);
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        std::uint32_t attributes = 0;
        const SECURITY_STATUS status = m_table->InitializeSecurityContext(&m_credential, &m_context, nullptr, kFlags,
                                                                          nullptr, &m_context, &outDesc, &attributes);
        Take(out);
        return status;
    }

    // Returned by reference so that a test can empty it and start from a known point.
    std::string& ToClient() { return m_toClient; }
    CtxtHandle& Context() { return m_context; }
    const SecurityFunctionTable* Table() { return m_table; }

private:
    void Drain() {
        BIO* out = SSL_get_wbio(m_server);
        char buffer[16384];
        int n = 0;
        while ((n = BIO_read(out, buffer, sizeof buffer)) > 0) m_toClient.append(buffer, static_cast<std::size_t>(n));
    }
    void Take(SecBuffer& token) {
        if (token.pvBuffer) {
            m_toServer.append(static_cast<char*>(token.pvBuffer), token.cbBuffer);
            // The layer allocated this memory, so it must go back through the layer's own
            // function. The reset below keeps a later call from meeting the freed pointer.
            m_table->FreeContextBuffer(token.pvBuffer);
        }
        token = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
    }

    SSL_CTX* m_ctx = nullptr;
    SSL* m_server = nullptr;
    const SecurityFunctionTable* m_table = nullptr;
    CredHandle m_credential;
    CtxtHandle m_context;
    std::string m_toServer, m_toClient, m_decryptArea, m_afterHandshake;
};

TEST(TlsLayer, AHandshakeFedOneByteAtATime) {
    for (const int version : {0, TLS1_2_VERSION}) {
        MemoryPair pair(version);
        std::string extra;
        int incompletes = 0;
        EXPECT_EQ(pair.Handshake(1, extra, incompletes), SEC_E_OK) << version;
        // At one byte per read, every read that does not complete a record counts as incomplete,
        // so the server's certificate alone brings many.
        EXPECT_GT(incompletes, 100);
        EXPECT_TRUE(extra.empty());
    }
}

TEST(TlsLayer, AHandshakeWithSeveralRecordsInOneRead) {
    for (const int version : {0, TLS1_2_VERSION}) {
        MemoryPair pair(version);
        std::string extra;
        int incompletes = 0;
        EXPECT_EQ(pair.Handshake(65536, extra, incompletes), SEC_E_OK) << version;
        // Each read takes all the server has written, so no record is ever cut.
        EXPECT_EQ(incompletes, 0);
    }
}

TEST(TlsLayer, BytesAfterTheLastHandshakeMessageComeBackAsExtra) {
    MemoryPair pair(TLS1_2_VERSION);
    // Must be set before the handshake, because the server writes the text in the step that
    // finishes it.
    pair.WriteAfterHandshake("early");
    std::string extra;
    int incompletes = 0;
    ASSERT_EQ(pair.Handshake(65536, extra, incompletes), SEC_E_OK);
    ASSERT_FALSE(extra.empty());
    // The extra bytes are a whole record that still decrypts in sequence.
    std::string data, rest;
    EXPECT_EQ(pair.Decrypt(extra, data, rest), SEC_E_OK);
    EXPECT_EQ(data, "early");
    EXPECT_TRUE(rest.empty());
}

TEST(TlsLayer, RecordsAreDecryptedOneByOne) {
    MemoryPair pair(0);
    std::string extra;
    int incompletes = 0;
    ASSERT_EQ(pair.Handshake(65536, extra, incompletes), SEC_E_OK);
    pair.ServerStep();  // the server reads the client's last message and sends its session tickets
    pair.ServerWrite("first");
    pair.ServerWrite("second");
    // A copy of both records together; the first Decrypt must stop after one and hand the other
    // back.
    const std::string bytes = pair.ToClient();
    std::string data, rest;
    // The session tickets of TLS 1.3 come first and carry no data; they are taken in the same call.
    ASSERT_EQ(pair.Decrypt(bytes, data, rest), SEC_E_OK);
    EXPECT_EQ(data, "first");
    ASSERT_EQ(pair.Decrypt(rest, data, rest), SEC_E_OK);
    EXPECT_EQ(data, "second");
    EXPECT_TRUE(rest.empty());
}

TEST(TlsLayer, APartialRecordIsIncompleteAndNamesWhatIsMissing) {
    MemoryPair pair(TLS1_2_VERSION);
    std::string extra;
    int incompletes = 0;
    ASSERT_EQ(pair.Handshake(65536, extra, incompletes), SEC_E_OK);
    // Removes what the handshake may have left, so that the string holds exactly one record.
    pair.ToClient().clear();
    pair.ServerWrite("hello");
    const std::string record = pair.ToClient();
    std::string data, rest;
    SecBuffer missing;
    // Three bytes are less than the five-byte record header, so the length is not known yet and
    // only the status is checked. With seven bytes the header is complete and the missing count is
    // exact: the record's size less 7.
    EXPECT_EQ(pair.Decrypt(record.substr(0, 3), data, rest, &missing), SEC_E_INCOMPLETE_MESSAGE);
    EXPECT_EQ(pair.Decrypt(record.substr(0, 7), data, rest, &missing), SEC_E_INCOMPLETE_MESSAGE);
    EXPECT_EQ(missing.BufferType, SECBUFFER_MISSING);
    EXPECT_EQ(missing.cbBuffer, record.size() - 7);
    // The incomplete attempts must not have moved the context on, or the same record would no
    // longer decrypt from its start.
    EXPECT_EQ(pair.Decrypt(record, data, rest), SEC_E_OK);
    EXPECT_EQ(data, "hello");
}

TEST(TlsLayer, BytesThatAreNoRecordAreIllegal) {
    MemoryPair pair(0);
    std::string extra;
    int incompletes = 0;
    ASSERT_EQ(pair.Handshake(65536, extra, incompletes), SEC_E_OK);
    std::string data, rest;
    EXPECT_EQ(pair.Decrypt("HTTP/1.1 200 OK\r\n", data, rest), SEC_E_ILLEGAL_MESSAGE);
    // Only a header, announcing 65535 bytes. It has to be refused at once: reported as incomplete,
    // it would make a caller wait for bytes that may never come.
    EXPECT_EQ(pair.Decrypt(std::string("\x17\x03\x03\xff\xff", 5), data, rest), SEC_E_ILLEGAL_MESSAGE)
        << "longer than any record";
}

TEST(TlsLayer, EncryptedMessagesReachTheServerAndTheCloseMessageEndsTheSession) {
    MemoryPair pair(0);
    std::string extra;
    int incompletes = 0;
    ASSERT_EQ(pair.Handshake(65536, extra, incompletes), SEC_E_OK);
    ASSERT_EQ(pair.Encrypt("POST / HTTP/1.1"), SEC_E_OK);
    EXPECT_EQ(pair.ServerRead(), "POST / HTTP/1.1");
    // One byte over the 16384 limit. Nothing is queued for the server, so the close message that
    // follows is still next in sequence.
    EXPECT_EQ(pair.Encrypt(std::string(16385, 'x')), SEC_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(pair.Shutdown(), SEC_E_OK);
    EXPECT_TRUE(pair.ServerSawClose());
}

TEST(TlsLayer, TheServersCloseMessageIsTheEndOfTheContext) {
    MemoryPair pair(TLS1_2_VERSION);
    std::string extra;
    int incompletes = 0;
    ASSERT_EQ(pair.Handshake(65536, extra, incompletes), SEC_E_OK);
    pair.ToClient().clear();
    pair.ServerWrite("bye");
    pair.ServerClose();
    std::string data, rest;
    ASSERT_EQ(pair.Decrypt(pair.ToClient(), data, rest), SEC_E_OK);
    EXPECT_EQ(data, "bye");
    // The close message was left in rest by the call before, so data ahead of it is delivered
    // before the end is reported.
    EXPECT_EQ(pair.Decrypt(rest, data, rest), SEC_I_CONTEXT_EXPIRED);
    // A single byte would otherwise be an incomplete record; the ended context answers before
    // looking at it.
    EXPECT_EQ(pair.Decrypt("x", data, rest), SEC_I_CONTEXT_EXPIRED) << "and stays ended";
}

TEST(TlsLayer, StreamSizesLeaveRoomForOneFullRecord) {
    MemoryPair pair(0);
    std::string extra;
    int incompletes = 0;
    ASSERT_EQ(pair.Handshake(65536, extra, incompletes), SEC_E_OK);
    SecPkgContext_StreamSizes sizes;
    ASSERT_EQ(pair.Table()->QueryContextAttributes(&pair.Context(), SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
    EXPECT_EQ(sizes.cbMaximumMessage, 16384u);
    EXPECT_EQ(sizes.cBuffers, 4u);
    // Exactly the largest message must pass, the other side of the limit that 16385 bytes break.
    EXPECT_EQ(pair.Encrypt(std::string(16384, 'y')), SEC_E_OK);
    RemoteCertContext* certificate = nullptr;
    ASSERT_EQ(pair.Table()->QueryContextAttributes(&pair.Context(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate),
              SEC_E_OK);
    ASSERT_NE(certificate, nullptr);
    EXPECT_NE(certificate->pCert, nullptr);
    EXPECT_NE(certificate->pChain, nullptr);
    // The query hands the certificate context to the caller, who gives it back through the table.
    pair.Table()->FreeCertContext(certificate);
}

}  // namespace
