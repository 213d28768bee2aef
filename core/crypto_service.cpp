/*
 * Runs the server's encryption: a stored exchange key pair that unwraps session keys, and three
 * symmetric keys derived from pass phrases. Configure must come before Init, which opens or makes
 * the key container, exports the public key as text and derives the keys; Release drops them. The
 * cipher calls work in place on byte buffers, and encrypted text travels as upper-case hex. The
 * state sits behind a reader-writer lock: Configure, Init and Release hold it exclusively, while
 * operations on the stored keys share it. An unwrapped session key belongs to its holder and is
 * used without the lock.
 */
#include "core/crypto_service.h"

#include "core/log_writer.h"
#include "core/settings_store.h"
#include "core/system_error_text.h"
#include "platform/crypt.h"

#include <algorithm>
#include <cstdint>

CCryptoService g_CryptoService;

namespace {

using platform::CRYPT_OK;
using platform::CryptError;

// The key container of the server's exchange key pair.
constexpr const char* KEY_CONTAINER_NAME = "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}";

// The index order is fixed: 0 is the 3DES key, 1 the client-login key, 2 the service key. The key
// material, the masks, the required lengths and the hashes all use it.
constexpr std::size_t KEY_COUNT = 3;
// The lengths of the key-material texts of the 3DES key, the client-login key and the service key.
constexpr std::size_t KEY_MATERIAL_LENGTHS[KEY_COUNT] = {60, 60, 70};
constexpr std::size_t PASS_PHRASE_MAX = 100;
// 192 bits are 24 bytes, three DES keys of 8 bytes each with their parity bits counted.
constexpr std::uint32_t DES3_KEY_BITS = 192;
constexpr std::uint32_t RC4_KEY_BITS = 128;

// The 3DES text operations: the buffer, the longest text and the longest hex text.
constexpr std::uint32_t TEXT_BUFFER_SIZE = 32768;
// Eight bytes below the buffer size, which leaves room for one more 3DES block when the ciphertext
// is longer than the text.
constexpr std::size_t TEXT_MAX = 32760;
constexpr std::size_t HEX_TEXT_MAX = 65534;

constexpr char DC1 = '\x11';
constexpr char DC2 = '\x12';

std::string ErrorText(CryptError error) { return GetSystemErrorText(error); }

void LogStartError(CryptError error) {
    GetLog().Log("Error %x  %s Attempting to Start 128 bit Crypto", error, ErrorText(error).c_str());
}

// The pass phrase of key i, built only in memory: the key material without its masked characters (for
// the first key followed by the product text and the installation number), every byte then raised by
// the even or odd addend (modulo 256), a byte that becomes 0 set to 1. False when the material or its
// mask do not have the key's length or the phrase is longer than PASS_PHRASE_MAX.
bool BuildPassPhrase(const SCryptoSettings& settings, std::size_t i, const std::string& installationNumber,
                     std::string& phrase) {
    // Both texts come from the settings, so their lengths are checked before use. For key 0 a
    // material of 60 characters needs a mask of exactly 60; anything else ends here with the
    // phrase untouched.
    const std::string& material = settings.m_strKeyMaterial[i];
    const std::string& mask = settings.m_strKeyMask[i];
    if (material.size() != KEY_MATERIAL_LENGTHS[i] || mask.size() != material.size()) return false;
    phrase = FilterKeyMaterial(material, mask);
    // Only the 3DES key depends on the product text and the installation number. If either
    // changes, the next Init derives a different key, and hex text made with the earlier one can
    // no longer be read.
    if (i == 0) phrase += settings.m_strProductText + installationNumber;
    if (phrase.size() > PASS_PHRASE_MAX) {
        // The phrase is secret even when it is refused, so its bytes are overwritten before the
        // string is cleared.
        platform::WipeSecret(phrase.data(), phrase.size());
        phrase.clear();
        return false;
    }
    for (std::size_t j = 0; j < phrase.size(); ++j) {
        const int addend = j % 2 == 0 ? settings.m_nEvenAddend : settings.m_nOddAddend;
        // The sum is cut to one byte: 200 with addend 100 is 300 and becomes 44, while 200 with
        // addend 56 is 256, becomes 0 and is then set to 1. Any change to this arithmetic changes
        // all three derived keys.
        auto byte = static_cast<unsigned char>(static_cast<unsigned char>(phrase[j]) + addend);
        if (byte == 0) byte = 1;
        phrase[j] = static_cast<char>(byte);
    }
    return true;
}

// Reads the upper-case digits that BytesToHex writes. Any other character, a lower-case letter
// included, counts as 0 and raises no error.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Decrypts the bytes in place with the key into the text and wipes the plain bytes; a failure is
// logged and gives false.
bool DecryptToText(const platform::CryptKey* key, std::vector<unsigned char>& bytes, std::size_t count,
                   std::string& text) {
    // The count must fit in 32 bits; the callers check that or limit the hex text beforehand.
    auto length = static_cast<std::uint32_t>(count);
    const CryptError error = platform::Decrypt(key, bytes.data(), length);
    if (error != CRYPT_OK) {
        GetLog().Log("Error %x during CryptDecrypt!", error);
        return false;
    }
    // Decrypt updates the length, which can end up below the count when padding is removed, so
    // only that many bytes become text. The wipe below still covers the whole buffer.
    text.assign(bytes.begin(), bytes.begin() + length);
    platform::WipeSecret(bytes.data(), bytes.size());
    return true;
}

}  // namespace

// Everything the service keeps under m_Lock. Members are destroyed in reverse order of
// declaration, so the provider, declared before the keys and hashes made from it, goes after them.
struct CCryptoService::CState {
    SCryptoSettings settings;
    platform::ProviderHandle provider;
    platform::KeyHandle exchangeKey;
    platform::HashHandle hashes[KEY_COUNT];
    platform::KeyHandle des3Key;
    platform::KeyHandle clientKey;
    platform::KeyHandle serviceKey;
};

CCryptoService::CCryptoService() : m_pState(std::make_unique<CState>()) {}

// Defined here, where CState is complete, because destroying the owning pointer needs the full
// type.
CCryptoService::~CCryptoService() = default;

// Stores the settings only. Keys already derived stay as they are until Init runs again.
void CCryptoService::Configure(const SCryptoSettings& settings) {
    std::unique_lock lock(m_Lock);
    m_pState->settings = settings;
}

// Works through seven steps, each needing the handles of the ones before it, under the exclusive
// lock, so no cipher call sees a half-built set of keys. On false, handles from finished steps
// stay in the state until they are released or replaced.
bool CCryptoService::Init() {
    using platform::ContainerAction;
    // Read before the service's lock is taken, so that no other lock is taken while it is held.
    const std::string installationNumber = g_SettingsStore.GetInstallationNumber();

    std::unique_lock lock(m_Lock);
    CState& s = *m_pState;
    const std::string& folder = s.settings.m_strDataFolder;
    CLogWriter& log = GetLog();

    // 1. The key container: opened, else made, else deleted and made anew.
    log.Log("Trying ::CtAcCt('A')");
    CryptError error = platform::AcquireContext(s.provider, folder, KEY_CONTAINER_NAME, ContainerAction::Open);
    if (error == CRYPT_OK) {
        log.Log("Success on Trying ::CtAcCt('A')");
    } else {
        log.Log("Failed ('A') with [0x%x] %s", error, ErrorText(error).c_str());
        // Only these two errors lead to a new container. Replacing it for any other reason, such
        // as a file that cannot be read at the moment, would lose the exchange key pair inside.
        if (error != platform::NTE_BAD_KEYSET && error != platform::NTE_BAD_KEY_STATE) {
            // A container that exists but cannot be read is never replaced; the steps below fail.
            log.Log("Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE");
        } else {
            log.Log("NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler");
            log.Log("Trying ::CryptAcquireContext('B')");
            // Creation is tried before deletion, so an existing container is removed only when a
            // new one cannot be made beside it.
            error = platform::AcquireContext(s.provider, folder, KEY_CONTAINER_NAME, ContainerAction::CreateNewKeySet);
            if (error == CRYPT_OK) {
                log.Log("Success on Trying ::CryptAcquireContext('B')");
            } else {
                log.Log("Failed ('B') with [0x%x] %s", error, ErrorText(error).c_str());
                log.Log("Trying ::CryptAcquireContext('C')");
                // The deletion gets a handle of its own, so s.provider is set only by an open or a
                // create.
                platform::ProviderHandle deleted;
                error = platform::AcquireContext(deleted, folder, KEY_CONTAINER_NAME, ContainerAction::DeleteKeySet);
                if (error != CRYPT_OK) {
                    log.Log("Failed ('C') with [0x%x] %s", error, ErrorText(error).c_str());
                    LogStartError(error);
                    log.Log("Unable to Delete Keyset...");
                    return false;
                }
                log.Log("Success on Trying ::CryptAcquireContext('C')");
                log.Log("Deleted Keyset ...");
                log.Log("Trying ::CryptAcquireContext('D')");
                error =
                    platform::AcquireContext(s.provider, folder, KEY_CONTAINER_NAME, ContainerAction::CreateNewKeySet);
                if (error != CRYPT_OK) {
                    log.Log("Failed ('D') with [0x%x] %s", error, ErrorText(error).c_str());
                    log.Log("Error %x  %s Attempting to Start 128 bit Crypto2", error, ErrorText(error).c_str());
                    return false;
                }
                log.Log("Success on Trying ::CryptAcquireContext('D')");
            }
        }
    }

    // 2. The exchange key pair: the container's, else a new one.
    log.Log("Trying ::CtGtUKy('GA')");
    // A container made just now holds no key pair yet, so the first start passes through the
    // NTE_NO_KEY branch below. Later starts find the stored pair and keep the same public key.
    error = platform::GetExchangeKey(s.provider.get(), s.exchangeKey);
    if (error == CRYPT_OK) {
        log.Log("Success on Trying CtGtUKy('GA')");
    } else {
        log.Log("Failed ('GA') with [0x%x] %s", error, ErrorText(error).c_str());
        if (error == platform::NTE_NO_KEY) {
            log.Log("Failure is NTE_NO_KEY");
            log.Log("Trying ::CryptGenKey('GB')");
            // A negative setting becomes 0 here; converted directly to unsigned it would turn into
            // a huge bit count.
            const auto bits = static_cast<std::uint32_t>(std::max(0, s.settings.m_nExchangeKeyBits));
            error = platform::GenerateExchangeKey(s.provider.get(), bits, s.exchangeKey);
            if (error != CRYPT_OK) {
                log.Log("Failed ('GB') with [0x%x] %s", error, ErrorText(error).c_str());
                LogStartError(error);
                return false;
            }
            log.Log("Success on Trying CryptGenKey('GB')");
        } else {
            log.Log("Not Handled When Failure is not NTE_NO_KEY");
        }
    }

    // 3. The public-key text that clients receive at login.
    std::uint32_t size = 0;
    // Two calls: the first, without a buffer, only asks for the size, and the second fills a
    // buffer of that size. An error from either one ends Init.
    error = platform::ExportPublicKeyBlob(s.exchangeKey.get(), nullptr, size);
    std::vector<unsigned char> blob;
    if (error == CRYPT_OK) {
        blob.resize(size);
        error = platform::ExportPublicKeyBlob(s.exchangeKey.get(), blob.data(), size);
    }
    if (error != CRYPT_OK) {
        LogStartError(error);
        return false;
    }
    // DC1 and DC2 mark where the key starts and ends inside the login text, and hex digits can
    // never be mistaken for them.
    m_strPublicKeyText = DC1 + BytesToHex(blob.data(), size) + DC2;

    // 4. Three MD5 hashes.
    for (auto& hash : s.hashes) {
        // One hash for each key: phrase i goes into hash i in step 5, and step 6 derives the key
        // from it.
        error = platform::CreateHash(s.provider.get(), platform::CALG_MD5, hash);
        if (error != CRYPT_OK) {
            LogStartError(error);
            return false;
        }
    }

    // 5. The pass phrases, each hashed into its hash.
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        std::string phrase;
        // A phrase that cannot be built is reported as NTE_BAD_LEN, so bad settings take the same
        // logged exit as a failing hash call.
        error = BuildPassPhrase(s.settings, i, installationNumber, phrase)
                    ? platform::HashData(s.hashes[i].get(), reinterpret_cast<const unsigned char*>(phrase.data()),
                                         phrase.size())
                    : platform::NTE_BAD_LEN;
        // Wiped before the error is looked at, so the phrase is overwritten on the failure path
        // too.
        platform::WipeSecret(phrase.data(), phrase.size());
        if (error != CRYPT_OK) {
            LogStartError(error);
            return false;
        }
    }

    // 6. The derived keys.
    error = platform::DeriveKey(s.provider.get(), platform::CALG_3DES, s.hashes[0].get(), DES3_KEY_BITS, s.des3Key);
    // Each derivation runs only if the one before it succeeded, so the error checked at the end is
    // that of the first failure.
    if (error == CRYPT_OK) {
        error = platform::DeriveKey(s.provider.get(), platform::CALG_RC4, s.hashes[1].get(), RC4_KEY_BITS, s.clientKey);
    }
    if (error == CRYPT_OK) {
        error =
            platform::DeriveKey(s.provider.get(), platform::CALG_RC4, s.hashes[2].get(), RC4_KEY_BITS, s.serviceKey);
    }
    if (error != CRYPT_OK) {
        LogStartError(error);
        return false;
    }

    // 7. The hashes are no longer needed.
    for (auto& hash : s.hashes) hash.reset();
    return true;
}

// Waits for running cipher calls to finish, since they hold the lock shared. The provider goes
// last because the keys and hashes were made from it. Session keys already handed out are not
// touched.
bool CCryptoService::Release() {
    std::unique_lock lock(m_Lock);
    CState& s = *m_pState;
    s.des3Key.reset();
    s.clientKey.reset();
    for (auto& hash : s.hashes) hash.reset();
    s.exchangeKey.reset();
    s.serviceKey.reset();
    s.provider.reset();
    return true;
}

bool CCryptoService::GenRandom(std::uint32_t count, unsigned char* buffer) {
    std::shared_lock lock(m_Lock);
    return platform::GenRandom(m_pState->provider.get(), count, buffer) == CRYPT_OK;
}

// Encrypts in place with the client-login key. The length goes in as the count of plain bytes and
// is passed on by reference for the platform to update; bufferSize is the full room in the buffer.
bool CCryptoService::EncryptForClient(unsigned char* buffer, std::uint32_t& length, std::uint32_t bufferSize) {
    std::shared_lock lock(m_Lock);
    return platform::Encrypt(m_pState->clientKey.get(), buffer, length, bufferSize) == CRYPT_OK;
}

// Same contract as EncryptForClient, but with the service key.
bool CCryptoService::EncryptForService(unsigned char* buffer, std::uint32_t& length, std::uint32_t bufferSize) {
    std::shared_lock lock(m_Lock);
    return platform::Encrypt(m_pState->serviceKey.get(), buffer, length, bufferSize) == CRYPT_OK;
}

// Takes the lock itself, so a caller must not already hold m_Lock; locking a standard shared mutex
// twice in one thread is undefined behaviour. An import that fails gives an empty handle, which
// every caller has to test.
platform::KeyHandle CCryptoService::UnwrapSessionKey(const unsigned char* blob, std::uint32_t blobLength) {
    platform::KeyHandle session;
    std::shared_lock lock(m_Lock);
    CState& s = *m_pState;
    if (platform::ImportSimpleBlob(s.provider.get(), blob, blobLength, s.exchangeKey.get(), session) != CRYPT_OK) {
        session.reset();
    }
    return session;
}

bool CCryptoService::DecryptWithKeyBlob(const unsigned char* blob, std::uint32_t blobLength, const std::string& hexText,
                                        std::string& text) {
    std::vector<unsigned char> bytes;
    std::size_t count = 0;
    // The cheap checks on the hex text come first, so the private-key operation is not spent on a
    // text that is empty, of odd length or too long for a 32-bit count.
    if (hexText.empty() || !TranslateHexStringToByteArray(hexText, bytes, count) || count > UINT32_MAX) return false;
    const platform::KeyHandle session = UnwrapSessionKey(blob, blobLength);
    if (!session) return false;
    return DecryptToText(session.get(), bytes, count, text);
}

// For a caller that keeps the session key over several messages: it unwraps once and then uses
// DecryptWithSessionKey and EncryptWithSessionKey. The key is freed when the last holder lets go.
std::shared_ptr<const platform::CryptKey> CCryptoService::UnwrapSharedSessionKey(const unsigned char* blob,
                                                                                  std::uint32_t blobLength) {
    platform::KeyHandle session = UnwrapSessionKey(blob, blobLength);
    if (!session) return nullptr;
    // The deleter is passed explicitly, because a shared_ptr built from the bare pointer would use
    // plain delete instead.
    return std::shared_ptr<const platform::CryptKey>(session.release(), platform::CryptDeleter{});
}

// Needs no lock, since it touches only the caller's key and local buffers.
bool CCryptoService::DecryptWithSessionKey(const platform::CryptKey* session, const std::string& hexText,
                                           std::string& text) {
    std::vector<unsigned char> bytes;
    std::size_t count = 0;
    if (session == nullptr || hexText.empty() || !TranslateHexStringToByteArray(hexText, bytes, count) ||
        count > UINT32_MAX) {
        return false;
    }
    return DecryptToText(session, bytes, count, text);
}

bool CCryptoService::EncryptWithKeyBlob(const unsigned char* blob, std::uint32_t blobLength, std::string& hexText,
                                        const std::string& text) {
    if (text.size() > UINT32_MAX) return false;
    const platform::KeyHandle session = UnwrapSessionKey(blob, blobLength);
    // A failed unwrap needs no test here: the empty handle gives a null pointer, which
    // EncryptWithSessionKey refuses.
    return EncryptWithSessionKey(session.get(), hexText, text);
}

bool CCryptoService::EncryptWithSessionKey(const platform::CryptKey* session, std::string& hexText,
                                           const std::string& text) {
    if (session == nullptr || text.size() > UINT32_MAX) return false;
    // A buffer of exactly the text's length: only a stream cipher's ciphertext fits.
    std::vector<unsigned char> bytes(text.begin(), text.end());
    auto length = static_cast<std::uint32_t>(bytes.size());
    const CryptError error = platform::Encrypt(session, bytes.data(), length, length);
    if (error != CRYPT_OK) {
        // Encryption runs in place, so after a failure the buffer may still hold the plain text.
        platform::WipeSecret(bytes.data(), bytes.size());
        GetLog().Log("Error %x during CryptEncrypt!", error);
        return false;
    }
    hexText = BytesToHex(bytes.data(), length);
    return true;
}

// Replaces the text by its ciphertext in hex, made with the 3DES key. On false the text is still
// the clear input, so the caller must check the result before passing it on.
bool CCryptoService::EncryptToHex(std::string& text) {
    std::shared_lock lock(m_Lock);
    if (text.size() > TEXT_MAX) return false;
    // Uses the full fixed size rather than the text's length, because a block cipher's output can
    // be longer than its input.
    std::vector<unsigned char> buffer(TEXT_BUFFER_SIZE, 0);
    std::copy(text.begin(), text.end(), buffer.begin());
    auto length = static_cast<std::uint32_t>(text.size());
    const CryptError error = platform::Encrypt(m_pState->des3Key.get(), buffer.data(), length, TEXT_BUFFER_SIZE);
    if (error != CRYPT_OK) {
        platform::WipeSecret(buffer.data(), buffer.size());
        GetLog().Log("Error %x during CryptEncrypt!", error);
        return false;
    }
    text = BytesToHex(buffer.data(), length);
    return true;
}

// The reverse of EncryptToHex. The output text is assigned only on success; on false it keeps its
// earlier content.
bool CCryptoService::DecryptFromHex(const std::string& hexText, std::string& text) {
    std::shared_lock lock(m_Lock);
    if (hexText.size() > HEX_TEXT_MAX) return false;
    std::vector<unsigned char> bytes;
    std::size_t count = 0;
    if (!TranslateHexStringToByteArray(hexText, bytes, count)) {
        GetLog().Log("Error during CRequest::TranslateHexStringToByteArray!");
        return false;
    }
    return DecryptToText(m_pState->des3Key.get(), bytes, count, text);
}

bool CCryptoService::TranslateHexStringToByteArray(const std::string& hexText, std::vector<unsigned char>& bytes,
                                                   std::size_t& count) {
    bytes.clear();
    count = 0;
    // Two digits make one byte, so an odd length is refused, leaving the bytes empty and the count
    // 0. An empty text is accepted and gives no bytes.
    if (hexText.size() % 2 != 0) return false;
    const CHexCodec codec;
    bytes.resize(hexText.size() / 2);
    // "1F2A" gives the two bytes 0x1F and 0x2A.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = codec.HexPairToByte(hexText[2 * i], hexText[2 * i + 1]);
    count = bytes.size();
    return true;
}

std::string CCryptoService::KeyContainerFileName() { return platform::KeyContainerFileName(KEY_CONTAINER_NAME); }

std::string CCryptoService::GetPublicKeyText() const { return m_strPublicKeyText; }

std::string BytesToHex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // The high half goes first: 0xA5 gives 'A' and then '5', the order in which HexPairToByte
        // reads them back.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

unsigned char CHexCodec::HexPairToByte(char high, char low) const {
    return static_cast<unsigned char>(HexDigitValue(high) * 16 + HexDigitValue(low));
}

// Drops each character whose mask position holds '1': "ABCD" with mask "0100" gives "ACD".
// Characters beyond the end of a shorter mask are kept; BuildPassPhrase rules that case out by
// requiring equal lengths.
std::string FilterKeyMaterial(const std::string& text, const std::string& mask) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i < mask.size() && mask[i] == '1') continue;
        kept += text[i];
    }
    return kept;
}
