// The texts of the chain-policy errors, the chain-policy error of each OpenSSL verification error, and
// the check of a presented chain, made again and again as every connection makes it.

#include "channel/server_cert_check.h"
#include "tests/channel/channel_support.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace {

// Checks certificate verdicts at three levels: the text for a policy error, the policy error for
// an OpenSSL verification error, and the whole check of a presented chain against a CA file.
// Chains are read from the generated PEM files into the form in which the TLS layer hands them
// over. The last test runs its cases in a fixed order over one CA file path, whose content changes
// on the way, so that a remembered verdict would show if it outlived its conditions.
TEST(CertificateErrorText, EveryChainPolicyErrorHasItsText) {
    // Codes are written unsigned and converted at the call. The last three rows show the fallback:
    // codes without a text of their own, 0 among them, give CERT_E_UNKNOWN.
    const std::pair<std::uint32_t, const char*> rows[] = {
        {0x800B0101, "SSL Certificate is Expired."},
        {0x800B0102, "CERT_E_VALIDITYPERIODNESTING"},
        {0x800B0103, "CERT_E_ROLE"},
        {0x800B0104, "CERT_E_PATHLENCONST"},
        {0x800B0105, "CERT_E_CRITICAL"},
        {0x800B0106, "CERT_E_PURPOSE"},
        {0x800B0107, "CERT_E_ISSUERCHAINING"},
        {0x800B0108, "CERT_E_MALFORMED"},
        {0x800B0109, "SSL Certificate - Untrusted Root"},
        {0x800B010A, "CERT_E_CHAINING"},
        {0x800B010B, "TRUST_E_FAIL"},
        {0x800B010C, "SSL Certificate Has Been Revoked."},
        {0x800B010D, "CERT_E_UNTRUSTEDTESTROOT"},
        {0x800B010E, "CERT_E_REVOCATION_FAILURE"},
        {0x800B010F, "SSL Certificate Common Name Does Not Match."},
        {0x800B0110, "CERT_E_WRONG_USAGE"},
        {0x800B0111, "CERT_E_UNKNOWN"},
        {0x80096004, "CERT_E_UNKNOWN"},
        {0, "CERT_E_UNKNOWN"},
    };
    for (const auto& [code, text] : rows) {
        EXPECT_EQ(GetCertificateErrorText(platform::SecStatus(code)), text) << std::hex << code;
    }
}

TEST(CertificateErrorText, OpenSslVerificationErrorsMapToChainPolicyErrors) {
    // Several OpenSSL errors share one policy error: expired and not yet valid are both
    // CERT_E_EXPIRED, and a wrong host name or IP address is CERT_E_CN_NO_MATCH. An error that
    // says nothing about the certificate, such as lack of memory, still becomes a failure,
    // TRUST_E_FAIL.
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_CERT_HAS_EXPIRED), CERT_E_EXPIRED);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_CERT_NOT_YET_VALID), CERT_E_EXPIRED);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), CERT_E_UNTRUSTEDROOT);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_HOSTNAME_MISMATCH), CERT_E_CN_NO_MATCH);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_IP_ADDRESS_MISMATCH), CERT_E_CN_NO_MATCH);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_INVALID_PURPOSE), CERT_E_WRONG_USAGE);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_CERT_REVOKED), CERT_E_REVOKED);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_INVALID_CA), CERT_E_ROLE);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_CERT_SIGNATURE_FAILURE), TRUST_E_CERT_SIGNATURE);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_OUT_OF_MEM), TRUST_E_FAIL);
}

// A server's certificate and chain (leaf first) as read from its PEM file.
class PresentedChain {
public:
    explicit PresentedChain(const std::string& pemFile) : m_chain(sk_X509_new_null()) {
        if (FILE* file = std::fopen(pemFile.c_str(), "r")) {
            // Each call reads the next certificate and gives null at the end of the file, so file
            // order becomes stack order and the leaf lands at index 0.
            while (X509* one = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
                // A successful push hands the certificate to the stack; after a failed one it
                // still belongs to this loop and must be freed here.
                if (sk_X509_push(m_chain, one) <= 0) X509_free(one);
            }
            std::fclose(file);
        }
        // The leaf is borrowed from the stack without a reference of its own. A file that is
        // missing or holds no certificate leaves it null, which the test checks before use.
        m_context.pCert = sk_X509_num(m_chain) > 0 ? sk_X509_value(m_chain, 0) : nullptr;
        m_context.pChain = m_chain;
    }
    // Frees the stack with its certificates, the leaf included, so the context must not be used
    // after this object is gone.
    ~PresentedChain() { sk_X509_pop_free(m_chain, X509_free); }
    // A copy would hold the same stack and free it a second time.
    PresentedChain(const PresentedChain&) = delete;
    PresentedChain& operator=(const PresentedChain&) = delete;
    const platform::RemoteCertContext& Context() const { return m_context; }

private:
    STACK_OF(X509) * m_chain;
    platform::RemoteCertContext m_context;
};

// A chain that passed once passes again only for the same host name under the same CA file as it is
// now; each case runs twice in a row, so a verdict kept from the first run is what the second meets.
TEST(ServerCertificateCheck, APassKeepsOnlyForTheSameChainHostAndCaFile) {
    TempFolder folder;
    // One path serves all cases, so a verdict remembered by path alone would survive the
    // replacement of the file and be caught.
    const std::string caFile = (std::filesystem::path(folder.Path()) / "ca.pem").string();
    const auto caFrom = [&](const std::string& from) {
        std::filesystem::copy_file(from, caFile, std::filesystem::copy_options::overwrite_existing);
    };
    const PresentedChain valid(TestCerts().Get(testpki::CertKind::Valid).certFile);
    const PresentedChain expired(TestCerts().Get(testpki::CertKind::Expired).certFile);
    const PresentedChain wrongName(TestCerts().Get(testpki::CertKind::WrongName).certFile);
    ASSERT_NE(valid.Context().pCert, nullptr);
    struct Case {
        const char* what;
        const PresentedChain& chain;
        const char* host;
        const std::string* caSource;  // copied over the CA file first; null: the file stays
        ECertCheck result;
        std::int32_t policyError;
    };
    // The order matters, as a row without a CA source uses the file left by the rows before it.
    // The fourth row installs the other CA and must fail although the same chain and host just
    // passed; the fifth restores the first CA for the remaining rows.
    const Case cases[] = {
        {"valid", valid, "localhost", &TestCerts().caFile, ECertCheck::Valid, 0},
        {"another host name", valid, "otherhost", nullptr, ECertCheck::PolicyError, CERT_E_CN_NO_MATCH},
        {"valid again", valid, "localhost", nullptr, ECertCheck::Valid, 0},
        {"CA file replaced", valid, "localhost", &TestCerts().otherCaFile, ECertCheck::PolicyError,
         CERT_E_UNTRUSTEDROOT},
        {"CA file back", valid, "localhost", &TestCerts().caFile, ECertCheck::Valid, 0},
        {"expired", expired, "localhost", nullptr, ECertCheck::PolicyError, CERT_E_EXPIRED},
        {"wrong name", wrongName, "localhost", nullptr, ECertCheck::PolicyError, CERT_E_CN_NO_MATCH},
        {"valid at last", valid, "localhost", nullptr, ECertCheck::Valid, 0},
    };
    for (const Case& c : cases) {
        if (c.caSource) caFrom(*c.caSource);
        for (int run = 0; run < 2; ++run) {
            // Starting from -1, a value no case expects, shows that the check also writes the
            // result on success, where it must be 0.
            std::int32_t policyError = -1;
            EXPECT_EQ(CheckServerCertificate(c.chain.Context(), c.host, caFile, policyError), c.result)
                << c.what << ", run " << run;
            EXPECT_EQ(policyError, c.policyError) << c.what << ", run " << run;
        }
    }
}

}  // namespace
