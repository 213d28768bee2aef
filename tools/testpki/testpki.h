#pragma once
// Test certificates for the peer simulators: a test CA and one server certificate of each kind the
// clients' certificate checks must tell apart (valid, expired, issued for another name, issued for
// another use, issued by a CA the client does not trust). Built on OpenSSL only.

#include <map>
#include <string>

namespace testpki {

enum class CertKind { Valid, Expired, WrongName, WrongUsage, Untrusted };

struct CertFiles {
    std::string certFile;  // PEM: the server certificate, then its issuer
    std::string keyFile;   // PEM: the private key
};

struct TestCertificates {
    std::string caFile;       // the CA every certificate but the untrusted one chains to
    std::string otherCaFile;  // the CA of the untrusted certificate
    std::map<CertKind, CertFiles> servers;

    const CertFiles& Get(CertKind kind) const { return servers.at(kind); }
};

// Makes a test CA and one server certificate of each kind in the folder (created when missing). Every
// server certificate names DNS "localhost" and IP 127.0.0.1, except WrongName ("wrong-name.invalid");
// all are for TLS servers except WrongUsage (client authentication only); Expired ended yesterday.
// The organisation of every certificate, and the start of the CAs' common names, is the label.
bool MakeTestCertificates(const std::string& folder, TestCertificates& made, std::string& error,
                          const std::string& label = "Hostsim");

}  // namespace testpki
