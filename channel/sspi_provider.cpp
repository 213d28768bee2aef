/*
 * Holds a function table and the client credential acquired through it. Init fetches the table
 * first, and Release frees the credential before dropping the table, because both calls go through
 * it.
 */
#include "channel/sspi_provider.h"

CSspiProvider g_SspiProvider;

CSspiProvider::CSspiProvider(TableSource source) : m_Source(source) {}

CSspiProvider::~CSspiProvider() { Release(); }

bool CSspiProvider::Init() {
    if (!LoadSecurityLibrary()) return false;
    if (AcquireClientCredentials()) {
        m_bAcquired = true;
        return true;
    }
    // With the flag down, Release only drops the table and does not free a handle that was never
    // acquired.
    m_bAcquired = false;
    Release();
    return false;
}

bool CSspiProvider::Release() {
    if (m_bAcquired && m_pTable) {
        m_pTable->FreeCredentialsHandle(&m_hCredential);
        // Keeps a later Release, such as the destructor's, from freeing the handle again.
        m_bAcquired = false;
    }
    FreeSecurityLibrary();
    return true;
}

bool CSspiProvider::LoadSecurityLibrary() {
    m_pTable = m_Source ? m_Source() : nullptr;
    return m_pTable != nullptr;
}

void CSspiProvider::FreeSecurityLibrary() { m_pTable = nullptr; }

bool CSspiProvider::AcquireClientCredentials() {
    if (!m_pTable) return false;
    // TLS 1.2 and 1.3 only; no client certificate; the server's certificate is judged by the channel.
    platform::TlsCredentialParams params;
    params.grbitEnabledProtocols = platform::SP_PROT_TLS1_2_CLIENT | platform::SP_PROT_TLS1_3_CLIENT;
    params.dwFlags = platform::SCH_CRED_NO_DEFAULT_CREDS | platform::SCH_CRED_MANUAL_CRED_VALIDATION;
    return m_pTable->AcquireCredentialsHandle(&params, &m_hCredential) == platform::SEC_E_OK;
}
