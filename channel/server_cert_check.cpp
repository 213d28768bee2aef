#include "channel/server_cert_check.h"

#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool IsIpLiteral(const std::string& name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// OpenSSL fills a certificate's cache of decoded extensions on its first use, and readers in other
// threads look at that cache without the lock its writer holds. Certificates are shared between
// threads here: the trust store's (one store per CA file) and, after a resumed session, the host's
// own. So each is filled once under this lock before any check reads it; a later call only finds the
// cache filled, and taking the lock orders every check after the filling.
void FillExtensionCaches(X509* certificate, STACK_OF(X509) * chain) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (certificate) (void)X509_check_purpose(certificate, -1, 0);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) (void)X509_check_purpose(sk_X509_value(chain, i), -1, 0);
}

void FillExtensionCaches(X509_STORE* store) {
    STACK_OF(X509)* certificates = X509_STORE_get1_all_certs(store);
    FillExtensionCaches(nullptr, certificates);
    sk_X509_pop_free(certificates, X509_free);
}

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// The trust store of a CA file (the system's for an empty name), loaded once and shared by every
// check: parsing the certificates again for every connection cost more than the check itself. A file
// that changed (time, size or inode) is loaded anew, so a replaced CA file takes effect at the next
// connection. Null when the store cannot be made or loaded.
std::shared_ptr<X509_STORE> TrustStore(const std::string& caFile, OSSL_LIB_CTX* libraryContext) {
    struct Loaded {
        std::string file;
        OSSL_LIB_CTX* libraryContext = nullptr;
        struct stat status {};
        std::shared_ptr<X509_STORE> store;
    };
    static std::mutex lock;
    static std::vector<Loaded> loaded;

    struct stat status {};
    if (!caFile.empty() && ::stat(caFile.c_str(), &status) != 0) return nullptr;
    const auto same = [&](const Loaded& entry) {
        return entry.file == caFile && entry.libraryContext == libraryContext && entry.status.st_ino == status.st_ino &&
               entry.status.st_size == status.st_size && entry.status.st_mtim.tv_sec == status.st_mtim.tv_sec &&
               entry.status.st_mtim.tv_nsec == status.st_mtim.tv_nsec;
    };
    std::lock_guard guard(lock);
    for (const Loaded& entry : loaded) {
        if (same(entry)) return entry.store;
    }
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), StoreDeleter());
    if (!store) return nullptr;
    const int ok = caFile.empty() ? X509_STORE_set_default_paths_ex(store.get(), libraryContext, nullptr)
                                  : X509_STORE_load_file_ex(store.get(), caFile.c_str(), libraryContext, nullptr);
    if (ok != 1) return nullptr;
    FillExtensionCaches(store.get());
    std::erase_if(loaded,
                  [&](const Loaded& entry) { return entry.file == caFile && entry.libraryContext == libraryContext; });
    loaded.push_back(Loaded{caFile, libraryContext, status, store});
    return store;
}

// The certificate and the chain a server presented, as their DER bytes one after the other (each
// behind its length): the same bytes are the same certificates. Empty when one cannot be encoded.
std::string PresentedBytes(X509* certificate, STACK_OF(X509) * chain) {
    std::string bytes;
    const auto add = [&](X509* one) {
        const int size = i2d_X509(one, nullptr);
        if (size <= 0) return false;
        const std::size_t at = bytes.size();
        bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
        bytes.resize(at + sizeof size + static_cast<std::size_t>(size));
        auto* out = reinterpret_cast<unsigned char*>(bytes.data() + at + sizeof size);
        return i2d_X509(one, &out) == size;
    };
    if (!certificate || !add(certificate)) return {};
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        if (!add(sk_X509_value(chain, i))) return {};
    }
    return bytes;
}

// Chains that passed the check, so that the connections after the first (resumed ones and full ones
// alike, which present the same certificates) skip building and verifying the chain again. A verdict
// depends only on the presented certificates, the trust store, the host name, the purpose and the
// time; the entry holds the first three exactly (the store by the very object, which a changed CA file
// replaces, and which the entry keeps alive so that its address is never another store's), the purpose
// is always the same, and the time is checked again on every use against each certificate of the
// chain that was built. Only passes are kept: a failure is checked in full every time, and a pass whose
// validity no longer holds is checked in full too (and gives the full check's answer).
class PassedChains {
public:
    // Whether the chain passed before and every certificate of the chain built then is valid now.
    bool Holds(const std::string& presented, const std::string& hostName, const X509_STORE* store) {
        const std::lock_guard guard(m_lock);
        const auto entry = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return e.store.get() == store && e.hostName == hostName && e.presented == presented;
        });
        if (entry == m_entries.end()) return false;
        for (int i = 0; i < sk_X509_num(entry->built.get()); ++i) {
            const X509* one = sk_X509_value(entry->built.get(), i);
            if (X509_cmp_time(X509_get0_notBefore(one), nullptr) >= 0 ||
                X509_cmp_time(X509_get0_notAfter(one), nullptr) <= 0) {
                m_entries.erase(entry);
                return false;
            }
        }
        return true;
    }

    // Keeps a pass (the chain built by the check taken over); the oldest entry goes beyond the bound.
    void Keep(std::string presented, const std::string& hostName, std::shared_ptr<X509_STORE> store,
              STACK_OF(X509) * built) {
        ChainPtr owned(built);
        if (presented.empty() || !owned) return;
        Entry entry{std::move(presented), hostName, std::move(store), std::move(owned)};
        std::vector<Entry> dropped;  // freed after the lock is let go
        const std::lock_guard guard(m_lock);
        // Entries of a store that was replaced are of no more use.
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->store.use_count() == 1) {
                dropped.push_back(std::move(*it));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        if (m_entries.size() >= kEntries) {
            dropped.push_back(std::move(m_entries.front()));
            m_entries.erase(m_entries.begin());
        }
        m_entries.push_back(std::move(entry));
    }

private:
    struct ChainFree {
        void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
    };
    using ChainPtr = std::unique_ptr<STACK_OF(X509), ChainFree>;
    struct Entry {
        std::string presented;
        std::string hostName;
        std::shared_ptr<X509_STORE> store;
        ChainPtr built;  // leaf first, up to the trusted root
    };
    // A host and its backup, the deployment service, and room for a certificate being replaced.
    static constexpr std::size_t kEntries = 16;

    // Lock rule: m_lock guards m_entries; held for a search, the time checks of one entry, or a
    // change of the list, never across a chain's verification.
    std::mutex m_lock;
    std::vector<Entry> m_entries;  // oldest first
};

PassedChains& ThePassedChains() {
    static PassedChains* chains = new PassedChains;  // kept for the life of the process
    return *chains;
}

}  // namespace

std::uint64_t TrustEpoch(const std::string& caFile) {
    struct Seen {
        std::string file;
        struct stat status {};
        bool exists = false;
        std::uint64_t epoch = 0;
    };
    // Lock rule: lock guards seen and last; held for the comparison only (the stat runs before).
    static std::mutex lock;
    static std::vector<Seen> seen;
    // Every file, and every change of one, gets a number no other file or change had: a change of one
    // file leaves the epochs of the others (and the sessions checked against them) as they were.
    static std::uint64_t last = 0;
    if (caFile.empty()) return 0;
    struct stat status {};
    const bool exists = ::stat(caFile.c_str(), &status) == 0;
    const std::lock_guard guard(lock);
    const auto entry = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.file == caFile; });
    if (entry == seen.end()) {
        seen.push_back(Seen{caFile, status, exists, ++last});
        return last;
    }
    const bool same = entry->exists == exists &&
                      (!exists || (entry->status.st_ino == status.st_ino && entry->status.st_size == status.st_size &&
                                   entry->status.st_mtim.tv_sec == status.st_mtim.tv_sec &&
                                   entry->status.st_mtim.tv_nsec == status.st_mtim.tv_nsec));
    if (!same) {
        entry->status = status;
        entry->exists = exists;
        entry->epoch = ++last;
    }
    return entry->epoch;
}

std::int32_t PolicyErrorFromVerifyError(int verifyError) {
    switch (verifyError) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return CERT_E_EXPIRED;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED: return CERT_E_UNTRUSTEDROOT;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return CERT_E_CN_NO_MATCH;
        case X509_V_ERR_INVALID_PURPOSE: return CERT_E_WRONG_USAGE;
        case X509_V_ERR_CERT_REVOKED: return CERT_E_REVOKED;
        case X509_V_ERR_PATH_LENGTH_EXCEEDED: return CERT_E_PATHLENCONST;
        case X509_V_ERR_INVALID_CA: return CERT_E_ROLE;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return CERT_E_CRITICAL;
        case X509_V_ERR_CERT_CHAIN_TOO_LONG: return CERT_E_CHAINING;
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return CERT_E_MALFORMED;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID: return CERT_E_REVOCATION_FAILURE;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: return TRUST_E_CERT_SIGNATURE;
        default: return TRUST_E_FAIL;
    }
}

ECertCheck CheckServerCertificate(const platform::RemoteCertContext& certificate, const std::string& hostName,
                                  const std::string& caFile, std::int32_t& policyError) {
    policyError = 0;
    ERR_clear_error();
    std::shared_ptr<X509_STORE> store = TrustStore(caFile, certificate.pLibraryContext);
    std::string presented = store ? PresentedBytes(certificate.pCert, certificate.pChain) : std::string();
    if (!presented.empty() && ThePassedChains().Holds(presented, hostName, store.get())) return ECertCheck::Valid;
    std::unique_ptr<X509_STORE_CTX, StoreDeleter> context(X509_STORE_CTX_new_ex(certificate.pLibraryContext, nullptr));
    if (!context) return ECertCheck::NoMemory;
    FillExtensionCaches(certificate.pCert, certificate.pChain);
    if (!store || X509_STORE_CTX_init(context.get(), store.get(), certificate.pCert, certificate.pChain) != 1) {
        ERR_clear_error();
        return ECertCheck::StoreFailed;
    }
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    const int named = IsIpLiteral(hostName) ? X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str())
                                            : X509_VERIFY_PARAM_set1_host(param, hostName.c_str(), hostName.size());
    if (named != 1) {
        ERR_clear_error();
        return ECertCheck::NoMemory;
    }
    const int verified = X509_verify_cert(context.get());
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    if (verified == 1) {
        // A chain that cannot be kept is only checked in full the next time.
        ThePassedChains().Keep(std::move(presented), hostName, std::move(store),
                               X509_STORE_CTX_get1_chain(context.get()));
        return ECertCheck::Valid;
    }
    if (verified < 0) return ECertCheck::CheckFailed;
    policyError = PolicyErrorFromVerifyError(error);
    return ECertCheck::PolicyError;
}

std::string GetCertificateErrorText(std::int32_t error) {
    switch (error) {
        case CERT_E_EXPIRED: return "SSL Certificate is Expired.";
        case CERT_E_VALIDITYPERIODNESTING: return "CERT_E_VALIDITYPERIODNESTING";
        case CERT_E_ROLE: return "CERT_E_ROLE";
        case CERT_E_PATHLENCONST: return "CERT_E_PATHLENCONST";
        case CERT_E_CRITICAL: return "CERT_E_CRITICAL";
        case CERT_E_PURPOSE: return "CERT_E_PURPOSE";
        case CERT_E_ISSUERCHAINING: return "CERT_E_ISSUERCHAINING";
        case CERT_E_MALFORMED: return "CERT_E_MALFORMED";
        case CERT_E_UNTRUSTEDROOT: return "SSL Certificate - Untrusted Root";
        case CERT_E_CHAINING: return "CERT_E_CHAINING";
        case TRUST_E_FAIL: return "TRUST_E_FAIL";
        case CERT_E_REVOKED: return "SSL Certificate Has Been Revoked.";
        case CERT_E_UNTRUSTEDTESTROOT: return "CERT_E_UNTRUSTEDTESTROOT";
        case CERT_E_REVOCATION_FAILURE: return "CERT_E_REVOCATION_FAILURE";
        case CERT_E_CN_NO_MATCH: return "SSL Certificate Common Name Does Not Match.";
        case CERT_E_WRONG_USAGE: return "CERT_E_WRONG_USAGE";
        default: return "CERT_E_UNKNOWN";
    }
}
