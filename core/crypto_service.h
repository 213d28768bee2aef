#pragma once
// All key material of the process and every cryptographic operation of the system: the RSA exchange
// key pair in the key container and its public-key text for client logins, the client-login and
// service RC4 keys derived from shared key material, the 3DES text key, session keys that clients
// send with their requests, random bytes, and the hexadecimal conversions that go with them.
//
// Every operation except GetPublicKeyText and TranslateHexStringToByteArray runs under one
// reader-writer lock (m_Lock): Init, Configure and Release change the keys and hold it alone; every
// other operation only reads them and holds it shared, so lanes run their cryptography side by side
// and wait only while the keys are being changed. The two session-key operations hold it only while
// they unwrap the key blob (the private-key operation); the RC4 work with the unwrapped key, a key of
// that request alone that nothing changes once it is made, runs outside it. GetPublicKeyText reads a text that Init writes before any client
// is let in, and does not change afterwards.

#include "platform/crypt.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

// What the crypto service needs from the installation's settings.
struct SCryptoSettings {
    // The folder of the key container file.
    std::string m_strDataFolder;
    // Size of a newly generated exchange key pair.
    int m_nExchangeKeyBits = 1024;
    // Key-material texts (60, 60 and 70 characters) for the 3DES key, the client-login key and the
    // service key, each with a mask of the same length ('1': the character is left out).
    std::string m_strKeyMaterial[3];
    std::string m_strKeyMask[3];
    // Added to every byte of a pass phrase at even and at odd positions (modulo 256).
    int m_nEvenAddend = 0;
    int m_nOddAddend = 0;
    // Appended, with the installation number, to the first pass phrase.
    std::string m_strProductText;
};

class CCryptoService {
public:
    CCryptoService();
    virtual ~CCryptoService();
    CCryptoService(const CCryptoService&) = delete;
    CCryptoService& operator=(const CCryptoService&) = delete;

    // Gives the service its settings; done once before Init.
    void Configure(const SCryptoSettings& settings);

    bool Init();
    bool Release();
    bool GenRandom(std::uint32_t count, unsigned char* buffer);
    // RC4 with the client-login (service) key, from the key's initial state on every call.
    bool EncryptForClient(unsigned char* buffer, std::uint32_t& length, std::uint32_t bufferSize);
    bool EncryptForService(unsigned char* buffer, std::uint32_t& length, std::uint32_t bufferSize);
    // The blob is a SIMPLEBLOB: a session key wrapped with the server's public exchange key.
    bool DecryptWithKeyBlob(const unsigned char* blob, std::uint32_t blobLength, const std::string& hexText,
                            std::string& text);
    bool EncryptWithKeyBlob(const unsigned char* blob, std::uint32_t blobLength, std::string& hexText,
                            const std::string& text);
    // The session key of a SIMPLEBLOB, unwrapped once for a request and its reply; empty on failure.
    // The key never changes after this, so that copies of one request may share it.
    std::shared_ptr<const platform::CryptKey> UnwrapSharedSessionKey(const unsigned char* blob,
                                                                      std::uint32_t blobLength);
    // The two directions with a session key already unwrapped; false for no key or a failure (logged).
    static bool DecryptWithSessionKey(const platform::CryptKey* session, const std::string& hexText,
                                      std::string& text);
    static bool EncryptWithSessionKey(const platform::CryptKey* session, std::string& hexText,
                                      const std::string& text);
    bool EncryptToHex(std::string& text);
    bool DecryptFromHex(const std::string& hexText, std::string& text);
    // False for an odd length; otherwise one byte per two characters.
    static bool TranslateHexStringToByteArray(const std::string& hexText, std::vector<unsigned char>& bytes,
                                              std::size_t& count);
    // DC1, the PUBLICKEYBLOB in upper-case hex, DC2; empty before Init.
    std::string GetPublicKeyText() const;
    // The name of the key container's file in the data folder.
    static std::string KeyContainerFileName();

private:
    struct CState;
    // The session key of a SIMPLEBLOB, unwrapped with the exchange key; empty on failure.
    platform::KeyHandle UnwrapSessionKey(const unsigned char* blob, std::uint32_t blobLength);
    // Init, Configure and Release change the keys and take the lock alone; every other operation only
    // reads them (each call makes its own cipher and key contexts) and shares the lock, so that the
    // RSA unwraps of many connections run side by side instead of one after the other.
    mutable std::shared_mutex m_Lock;
    std::unique_ptr<CState> m_pState;
    std::string m_strPublicKeyText;
};

// Upper-case hex, two characters per byte.
std::string BytesToHex(const unsigned char* bytes, std::size_t count);

class CHexCodec {
public:
    virtual ~CHexCodec() = default;
    // '0'-'9' and 'A'-'F' count 0 to 15, every other character 0; the first is the high half.
    unsigned char HexPairToByte(char high, char low) const;
};

// The text without the characters whose mask flag ('1') is set.
std::string FilterKeyMaterial(const std::string& text, const std::string& mask);

// The process-wide crypto service.
extern CCryptoService g_CryptoService;
