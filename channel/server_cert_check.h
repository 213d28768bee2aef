#pragma once
// Checking a server's certificate (the processor host's and the deployment service's): its chain is
// built from the certificates the server presented up to a trusted root of the configured CA file (or
// the system's trust store), for a TLS server (a server-authentication or server-gated-cryptography
// usage), valid now, and issued for the host name that was connected to. An OpenSSL verification
// error is reported as the chain-policy error code the channels' texts know.

#include "platform/tls.h"

#include <cstdint>
#include <string>

// Chain-policy errors.
inline constexpr std::int32_t CERT_E_EXPIRED = platform::SecStatus(0x800B0101);
inline constexpr std::int32_t CERT_E_VALIDITYPERIODNESTING = platform::SecStatus(0x800B0102);
inline constexpr std::int32_t CERT_E_ROLE = platform::SecStatus(0x800B0103);
inline constexpr std::int32_t CERT_E_PATHLENCONST = platform::SecStatus(0x800B0104);
inline constexpr std::int32_t CERT_E_CRITICAL = platform::SecStatus(0x800B0105);
inline constexpr std::int32_t CERT_E_PURPOSE = platform::SecStatus(0x800B0106);
inline constexpr std::int32_t CERT_E_ISSUERCHAINING = platform::SecStatus(0x800B0107);
inline constexpr std::int32_t CERT_E_MALFORMED = platform::SecStatus(0x800B0108);
inline constexpr std::int32_t CERT_E_UNTRUSTEDROOT = platform::SecStatus(0x800B0109);
inline constexpr std::int32_t CERT_E_CHAINING = platform::SecStatus(0x800B010A);
inline constexpr std::int32_t TRUST_E_FAIL = platform::SecStatus(0x800B010B);
inline constexpr std::int32_t CERT_E_REVOKED = platform::SecStatus(0x800B010C);
inline constexpr std::int32_t CERT_E_UNTRUSTEDTESTROOT = platform::SecStatus(0x800B010D);
inline constexpr std::int32_t CERT_E_REVOCATION_FAILURE = platform::SecStatus(0x800B010E);
inline constexpr std::int32_t CERT_E_CN_NO_MATCH = platform::SecStatus(0x800B010F);
inline constexpr std::int32_t CERT_E_WRONG_USAGE = platform::SecStatus(0x800B0110);
// A signature in the chain does not verify (no text of its own).
inline constexpr std::int32_t TRUST_E_CERT_SIGNATURE = platform::SecStatus(0x80096004);

enum class ECertCheck {
    Valid,
    NoMemory,     // the verification objects could not be made
    StoreFailed,  // the trusted certificates could not be loaded, or the chain could not be set up
    CheckFailed,  // the verification itself failed (not a verdict on the certificate)
    PolicyError,  // the certificate is not acceptable; policyError says why
};

// Checks the server certificate of the context for the host name (an IPv4 or IPv6 literal is matched
// against the certificate's IP addresses) against the CA file (empty: the system's trust store).
[[nodiscard]] ECertCheck CheckServerCertificate(const platform::RemoteCertContext& certificate,
                                                const std::string& hostName, const std::string& caFile,
                                                std::int32_t& policyError);
// The CA file's own epoch: a number that changes whenever the file (empty: the system's trust store,
// which never changes here, epoch 0) is seen with another inode, size or modification time than at the
// last call, and that no other file shares: sessions checked against the file as it was are not
// offered again (platform::SessionPeer), those checked against another file stay.
[[nodiscard]] std::uint64_t TrustEpoch(const std::string& caFile);
// The chain-policy error for an OpenSSL verification error (X509_V_ERR_*).
std::int32_t PolicyErrorFromVerifyError(int verifyError);
// The text of one chain-policy error.
std::string GetCertificateErrorText(std::int32_t error);
