// The texts of the chain-policy errors, and the chain-policy error of each OpenSSL verification error.

#include "channel/server_cert_check.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <cstdint>
#include <utility>

namespace {

TEST(CertificateErrorText, EveryChainPolicyErrorHasItsText) {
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

}  // namespace
