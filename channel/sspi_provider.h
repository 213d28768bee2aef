#pragma once
// The security interface of the TLS channels: its function table and one outbound TLS client
// credential, made at start-up and shared read-only by every channel of every thread until released.

#include "platform/tls.h"

class CSspiProvider {
public:
    using TableSource = const platform::SecurityFunctionTable* (*)();

    // The table comes from the source (the OpenSSL implementation unless a test gives another).
    explicit CSspiProvider(TableSource source = platform::InitSecurityInterface);
    virtual ~CSspiProvider();
    CSspiProvider(const CSspiProvider&) = delete;
    CSspiProvider& operator=(const CSspiProvider&) = delete;

    // Takes the function table and acquires the credential; true when both succeeded. On a failure
    // everything is released again.
    [[nodiscard]] bool Init();
    // Frees the credential when it is held and forgets the table; always true, harmless twice.
    bool Release();
    [[nodiscard]] bool LoadSecurityLibrary();
    void FreeSecurityLibrary();
    [[nodiscard]] bool AcquireClientCredentials();

    // Read by the channels' constructors; null / empty before Init.
    const platform::SecurityFunctionTable* GetFunctionTable() const { return m_pTable; }
    platform::CredHandle* GetCredential() { return &m_hCredential; }
    bool IsAcquired() const { return m_bAcquired; }

private:
    TableSource m_Source;
    const platform::SecurityFunctionTable* m_pTable = nullptr;
    platform::CredHandle m_hCredential;
    bool m_bAcquired = false;
};

// The provider of every channel of the process.
extern CSspiProvider g_SspiProvider;
