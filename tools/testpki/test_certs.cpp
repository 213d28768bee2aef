// The simulators' test CA and server certificates.

#include "tools/testpki/testpki.h"

#include "platform/openssl_ptr.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace testpki {

namespace {

using Key = platform::PkeyPtr;
using Cert = platform::X509Ptr;

// Seconds in a day; the longest span used, 3650 days, is 315,360,000 seconds and still fits a
// 32-bit long.
constexpr long kDay = 24 * 3600;

Key NewKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// X509_add_ext stores a copy, so the local owner still frees its own extension; position -1
// appends it.
bool AddExtension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
    const platform::X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
    if (!extension) return false;
    return X509_add_ext(cert, extension.get(), -1) == 1;
}

// Days count from the moment of making, negative ones lying in the past. The strings are only
// borrowed and must outlive the NewCert call.
struct CertSpec {
    const char* commonName;
    long notBeforeDays;
    long notAfterDays;
    bool ca;
    const char* subjectAltName;    // null: none
    const char* extendedKeyUsage;  // null: none
    long serial;
};

// A certificate for the key, signed by the issuer (itself when issuer is null).
Cert NewCert(EVP_PKEY* key, const CertSpec& spec, X509* issuer, EVP_PKEY* issuerKey, const std::string& label) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    X509* x = cert.get();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeDays * kDay);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterDays * kDay);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(label.c_str()), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.commonName), -1,
                               -1, 0);
    // Copies the name as it stands, so a self-signed certificate needs its own O and CN entries
    // added before this.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : x, x, nullptr, nullptr, 0);
    // The order matters for a self-signed CA: its authority key identifier is taken from the
    // issuer's subject key identifier, which is its own and must already be there. Both need the
    // public key set above.
    bool ok = AddExtension(x, &context, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE") &&
              AddExtension(x, &context, NID_key_usage,
                           spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
              AddExtension(x, &context, NID_subject_key_identifier, "hash") &&
              AddExtension(x, &context, NID_authority_key_identifier, "keyid:always");
    if (ok && spec.extendedKeyUsage) ok = AddExtension(x, &context, NID_ext_key_usage, spec.extendedKeyUsage);
    if (ok && spec.subjectAltName) ok = AddExtension(x, &context, NID_subject_alt_name, spec.subjectAltName);
    // Signing comes last because the signature covers every field and extension set before it.
    if (!ok || X509_sign(x, issuerKey, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

// Writes the certificates in the given order, then the key if there is one. The key goes out
// unencrypted, so loading it needs no pass phrase.
bool WritePem(const std::string& path, const std::vector<X509*>& certs, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    bool ok = true;
    for (X509* cert : certs) ok = ok && PEM_write_X509(file, cert) == 1;
    if (key) ok = ok && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closing comes first in the condition so that the file is closed even after a failed write;
    // fclose also reports buffered data that could not be written.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

bool MakeTestCertificates(const std::string& folder, TestCertificates& made, std::string& error,
                          const std::string& label) {
    ::mkdir(folder.c_str(), 0700);
    const Key caKey = NewKey();
    const Key otherCaKey = NewKey();
    // All five server certificates share this key, so the kinds differ in their certificates
    // alone.
    const Key serverKey = NewKey();
    if (!caKey || !otherCaKey || !serverKey) {
        error = "key generation failed";
        return false;
    }
    const std::string caName = label + " Test CA";
    const std::string otherCaName = label + " Other CA";
    // A null issuer together with the CA's own key makes the certificate self-signed. Starting a
    // day back keeps it valid for a client whose clock runs a few hours behind.
    const Cert ca =
        NewCert(caKey.get(), {caName.c_str(), -1, 3650, true, nullptr, nullptr, 1}, nullptr, caKey.get(), label);
    const Cert otherCa = NewCert(otherCaKey.get(), {otherCaName.c_str(), -1, 3650, true, nullptr, nullptr, 2}, nullptr,
                                 otherCaKey.get(), label);
    if (!ca || !otherCa) {
        error = "CA certificate failed";
        return false;
    }
    const char* const kSan = "DNS:localhost,IP:127.0.0.1";
    const char* const kServer = "serverAuth";
    struct Row {
        CertKind kind;
        const char* file;
        CertSpec spec;
        bool other;
    };
    // Apart from the serial number, each faulty row departs from the valid one in a single checked
    // property, so a client's refusal can be traced to it. Expired, for example, ran from 30 days
    // ago to one day ago, with the right name, usage and CA.
    const Row rows[] = {
        {CertKind::Valid, "valid", {"localhost", -1, 365, false, kSan, kServer, 10}, false},
        {CertKind::Expired, "expired", {"localhost", -30, -1, false, kSan, kServer, 11}, false},
        {CertKind::WrongName,
         "wrong-name",
         {"wrong-name.invalid", -1, 365, false, "DNS:wrong-name.invalid", kServer, 12},
         false},
        {CertKind::WrongUsage, "wrong-usage", {"localhost", -1, 365, false, kSan, "clientAuth", 13}, false},
        {CertKind::Untrusted, "untrusted", {"localhost", -1, 365, false, kSan, kServer, 14}, true},
    };
    // A failure before this point leaves the caller's object untouched; a later one leaves it
    // partly filled, so its contents count only when true is returned.
    made = TestCertificates{};
    made.caFile = folder + "/ca.pem";
    made.otherCaFile = folder + "/other-ca.pem";
    if (!WritePem(made.caFile, {ca.get()}, nullptr) || !WritePem(made.otherCaFile, {otherCa.get()}, nullptr)) {
        error = "cannot write the CA files in " + folder;
        return false;
    }
    for (const Row& row : rows) {
        // Certificate and key must come from the same CA, or the signature would not verify
        // against the issuer named in the certificate.
        X509* issuer = row.other ? otherCa.get() : ca.get();
        EVP_PKEY* issuerKey = row.other ? otherCaKey.get() : caKey.get();
        const Cert cert = NewCert(serverKey.get(), row.spec, issuer, issuerKey, label);
        if (!cert) {
            error = std::string("certificate failed: ") + row.file;
            return false;
        }
        CertFiles files{folder + "/" + row.file + ".pem", folder + "/" + row.file + ".key"};
        // The issuer follows the server certificate because a chain file is read with the server's
        // own certificate first.
        if (!WritePem(files.certFile, {cert.get(), issuer}, nullptr) || !WritePem(files.keyFile, {}, serverKey.get())) {
            error = "cannot write " + files.certFile;
            return false;
        }
        // Entered only after both files are written, so a kind found in the map has its
        // certificate and key on disk.
        made.servers[row.kind] = files;
    }
    return true;
}

}  // namespace testpki
