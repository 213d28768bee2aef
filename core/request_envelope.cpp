// Opening a client's request frame: the trace data before the first FS, the mode character after it,
// the session-key blob between DC1 and DC2, and the hex payload after the STX, decrypted with the
// session key into the Name=Value text that ParseRequest reads. Also the reverse: a reply text
// encrypted with the request's session key.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto_service.h"
#include "core/error_codes.h"
#include "core/request.h"

namespace {

constexpr char FS = '\x1c';
constexpr char STX = '\x02';
constexpr char DC1 = '\x11';
constexpr char DC2 = '\x12';

// The mode character after the FS.
constexpr char MODE_ENCRYPTED = '2';
constexpr char MODE_ABORT = 'A';
constexpr char MODE_CLEAR_TEXT = '0';
constexpr char MODE_OLD_CLIENT = '1';
constexpr char MODE_WEAK_ENCRYPTION = 'E';

// The request's session-key blob as bytes (a character that is not '0'-'9' or 'A'-'F' counts 0);
// false for an empty blob or one of odd length.
bool KeyBlobBytes(const std::string& strKeyBlob, std::vector<unsigned char>& bytes) {
    if (strKeyBlob.empty() || strKeyBlob.size() % 2 != 0) return false;
    const CHexCodec codec;
    bytes.assign(strKeyBlob.size() / 2 + 1, 0);
    for (std::size_t i = 0; i < strKeyBlob.size() / 2; ++i) {
        bytes[i] = codec.HexPairToByte(strKeyBlob[2 * i], strKeyBlob[2 * i + 1]);
    }
    return true;
}

}  // namespace

void CRequest::SetRequest(const std::string& strMessage) {
    m_strRequest = strMessage;
    OpenEnvelope();
    ParseRequest();
}

void CRequest::OpenEnvelope() {
    std::string& text = m_strRequest;
    m_nErrorCode = ERR_UNRECOGNIZED_FORMAT;

    const std::size_t fs = text.find(FS);
    if (fs == std::string::npos) {
        m_strUserTraceData = text;
        return;
    }
    m_strUserTraceData = text.substr(0, fs);

    const std::size_t stx = text.find(STX);
    if (stx == std::string::npos) {
        m_strUserTraceData = text;
        return;
    }
    // The mode and at least one more character must follow the FS (the STX, found in the text, always
    // stands before its end).
    if (text.size() < fs + 3) return;

    switch (text[fs + 1]) {
        case MODE_ENCRYPTED: {
            m_nEnvelope = ENVELOPE_OK;
            if (!ExtractKeyBlob(text)) {
                m_nEnvelope = ENVELOPE_ERROR;
                m_nErrorCode = ERR_DECRYPT_FAILED;
                return;
            }
            // The payload starts after the STX as it stood before the blob was cut out: a blob in
            // front of the STX shifts it, and such a request does not decrypt.
            const std::string payload = stx + 1 < text.size() ? text.substr(stx + 1) : std::string();
            std::string decrypted;
            if (DecryptRequest(payload, decrypted)) {
                m_strRequest = decrypted;
            } else {
                m_nEnvelope = ENVELOPE_ERROR;
                m_nErrorCode = ERR_DECRYPT_FAILED;
            }
            return;
        }
        case MODE_ABORT: m_nEnvelope = ENVELOPE_ABORT; return;
        case MODE_CLEAR_TEXT:
            m_nEnvelope = ENVELOPE_ERROR;
            m_nErrorCode = ERR_CLEAR_TEXT_NOT_SUPPORTED;
            return;
        case MODE_OLD_CLIENT:
            m_nEnvelope = ENVELOPE_ERROR;
            m_nErrorCode = ERR_OLD_CLIENT_NOT_SUPPORTED;
            return;
        case MODE_WEAK_ENCRYPTION:
            m_nEnvelope = ENVELOPE_ERROR;
            m_nErrorCode = ERR_WEAK_ENCRYPTION_NOT_SUPPORTED;
            return;
        default: m_nEnvelope = ENVELOPE_ERROR; return;
    }
}

bool CRequest::ExtractKeyBlob(std::string& strText) {
    m_strKeyBlob.clear();
    m_pSessionKey.reset();
    const std::size_t start = strText.find(DC1);
    if (start == std::string::npos) return false;
    const std::size_t end = strText.find(DC2, start);
    if (end == std::string::npos) return false;
    m_strKeyBlob = strText.substr(start + 1, end - start - 1);
    strText.erase(start, end - start + 1);
    return true;
}

bool CRequest::DecryptRequest(const std::string& strHexPayload, std::string& strText) {
    m_pSessionKey.reset();
    std::vector<unsigned char> blob;
    if (strHexPayload.empty() || !KeyBlobBytes(m_strKeyBlob, blob)) return false;
    std::shared_ptr<const platform::CryptKey> session =
        g_CryptoService.UnwrapSharedSessionKey(blob.data(), static_cast<std::uint32_t>(m_strKeyBlob.size() / 2));
    if (!CCryptoService::DecryptWithSessionKey(session.get(), strHexPayload, strText)) return false;
    m_pSessionKey = std::move(session);
    return true;
}

bool CRequest::EncryptForClient(std::string& strHexText, const std::string& strText) {
    // The key the request was decrypted with; a request that was never decrypted unwraps its blob.
    if (m_pSessionKey) return CCryptoService::EncryptWithSessionKey(m_pSessionKey.get(), strHexText, strText);
    std::vector<unsigned char> blob;
    if (!KeyBlobBytes(m_strKeyBlob, blob)) return false;
    return g_CryptoService.EncryptWithKeyBlob(blob.data(), static_cast<std::uint32_t>(m_strKeyBlob.size() / 2),
                                              strHexText, strText);
}

bool CRequest::TranslateHexStringToByteArray(std::size_t& nCount, std::vector<unsigned char>& buffer,
                                             const std::string& strHexText) {
    return CCryptoService::TranslateHexStringToByteArray(strHexText, buffer, nCount);
}

bool CRequest::EncryptToHex(std::string& strText) { return g_CryptoService.EncryptToHex(strText); }

bool CRequest::DecryptFromHex(const std::string& strHexText, std::string& strText) {
    return g_CryptoService.DecryptFromHex(strHexText, strText);
}
