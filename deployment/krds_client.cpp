/*
 * Downloads the merchant parameters from the deployment service and puts them in the settings
 * store. DownloadParameters connects to the first host or else the second, lets
 * RunParameterExchange do the talking, tells the service the outcome and disconnects. The exchange
 * is a fixed sequence: answer the service's challenge, send a challenge along with the request,
 * and check the echo before using the reply. A failing step leaves its reason in
 * m_strLastErrorText, which is also what the service is told.
 */
#include "deployment/krds_client.h"

#include "core/app_mode.h"
#include "core/crypto_service.h"
#include "core/merchant_params.h"
#include "core/settings_store.h"
#include "core/timings.h"
#include "deployment/date_time.h"
#include "deployment/param_reply.h"
#include "platform/settings_file.h"

#include <array>
#include <vector>

SServiceLink ServiceLinkOf(const platform::DeploymentSettings& settings) {
    SServiceLink link;
    link.m_strFirstHost = settings.firstHost;
    link.m_strSecondHost = settings.secondHost;
    link.m_nPort = settings.port;
    link.m_strPartNumber = settings.partNumber;
    link.m_strMachineId = settings.machineId;
    link.m_strCaFile = settings.caFile;
    return link;
}

namespace {

constexpr char kFS = '\x1c';
// The product version text; the request carries its last four characters.
constexpr std::string_view kVersionText = "BK 5.05";
constexpr std::size_t kVersionLength = 4;
constexpr std::uint32_t kChallengeBytes = 16;

}  // namespace

CKrdsClient::CKrdsClient(const platform::SecurityFunctionTable* table, platform::CredHandle* credential,
                         const SServiceLink& link)
    : CServiceTlsChannel(table, credential, link.m_strCaFile),
      m_strFirstHost(link.m_strFirstHost),
      m_strSecondHost(link.m_strSecondHost),
      m_nPort(link.m_nPort),
      m_strPartNumber(link.m_strPartNumber),
      m_strMachineId(link.m_strMachineId) {
    m_Success.Clear();
}

CKrdsClient::~CKrdsClient() { Disconnect(); }

// Returns false so that a step can set its reason and leave in one statement; the last error code
// stays.
bool CKrdsClient::Fail(const std::string& text) {
    m_strLastErrorText = text;
    return false;
}

// Reads the current text and code, so it has to be called before another send can change them.
std::string CKrdsClient::WithLastError(const char* text) const {
    return text + m_strLastErrorText + std::to_string(m_nLastErrorCode);
}

std::string CKrdsClient::GetRunAsService() const { return IsRunningAsService() ? "Y" : "N"; }

// Records the host only after a successful connection. DownloadParameters calls the base class's
// Connect directly, with its own time-out, and so leaves m_strConnectedHost alone.
bool CKrdsClient::Connect(bool first) {
    const std::string& host = first ? m_strFirstHost : m_strSecondHost;
    if (!CServiceTlsChannel::Connect(host, m_nPort, Timings().m_nServiceClientConnectMs)) return false;
    m_strConnectedHost = host;
    return true;
}

bool CKrdsClient::ConnectAny() { return Connect(true) || Connect(false); }

bool CKrdsClient::DownloadParameters() {
    const int connectMs = Timings().m_nServiceConnectMs;
    if (!CServiceTlsChannel::Connect(m_strFirstHost, m_nPort, connectMs) &&
        !CServiceTlsChannel::Connect(m_strSecondHost, m_nPort, connectMs)) {
        return false;
    }
    const bool exchanged = RunParameterExchange();
    // The service learns the outcome; a failure to tell it never hides the exchange's own reason.
    const int code = m_nLastErrorCode;
    // Copied before the send, because a failed send writes its own code and text over them.
    const std::string text = m_strLastErrorText;
    SendMessage(exchanged ? std::string("OK") : text);
    m_nLastErrorCode = code;
    m_strLastErrorText = text;
    Disconnect();
    return exchanged;
}

// Leaves the framed request in m_strOutgoing without sending it; the caller follows with
// ResendMessage.
bool CKrdsClient::BuildParametersRequest(const std::string& clientChallenge, const std::string& challengeResponse) {
    // "BK 5.05" has seven characters, so the text from position 3 on is taken: 5.05.
    const std::string version(kVersionText.substr(kVersionText.size() - kVersionLength));
    const std::array<std::string, 12> fields = {
        "REQ=OVIX_PARAMETERS",
        "AVER=" + version,
        "ABUILD=0001",
        "RUN_AS_SERVICE=" + GetRunAsService(),
        "CC=" + clientChallenge,
        "CR=" + challengeResponse,
        "DEVID=" + GetDeviceId(),
        "PART_NO=" + m_strPartNumber,
        "MACHINE_ID=" + m_strMachineId,
        "PVER=1",
        "PHVER=1",
        "SDT=" + CDateTime().FormatCompact(),
    };
    std::string request;
    // The separator follows each field, the last one included.
    for (const std::string& field : fields) request += field + kFS;
    return FrameMessage(request);
}

bool CKrdsClient::RunParameterExchange() {
    // 1. The service speaks first.
    if (WaitReply() <= 0) {
        // The service hears of it at once, and again in the closing message.
        const std::string text = WithLastError("Wait Message 1 Failed - ");
        // Only the code is saved: Fail writes the text again after the send.
        const int code = m_nLastErrorCode;
        SendMessage(text);
        m_nLastErrorCode = code;
        return Fail(text);
    }
    // 2.-3. Its challenge.
    CKrdsReply reply;
    // Encoded, because what arrived may hold line breaks or control characters that don't belong
    // in an error text.
    if (!reply.Parse(m_strIncoming)) return Fail("Unable to Parse 1 - " + UrlEncode(m_strIncoming));
    if (reply.m_strBody.empty()) return Fail("No Payload 1");
    const std::string& serviceChallenge = reply.m_strBody;

    // 4. The answer to it: its bytes encrypted with the service key; nothing for an odd length.
    std::string response;
    // Two hexadecimal digits make one byte, so a challenge of 32 digits gives 16 bytes. With an
    // odd length response stays empty and the request carries a bare CR= field.
    if (serviceChallenge.size() % 2 == 0) {
        const CHexCodec codec;
        std::vector<unsigned char> bytes(serviceChallenge.size() / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = codec.HexPairToByte(serviceChallenge[2 * i], serviceChallenge[2 * i + 1]);
        }
        auto length = static_cast<std::uint32_t>(bytes.size());
        if (!g_CryptoService.EncryptForService(bytes.data(), length, length)) {
            return Fail("Unable to Answer the Service Challenge.");
        }
        response = BytesToHex(bytes.data(), length);
    }

    // 5. The client's own challenge and the echo the service must give of it.
    unsigned char challenge[kChallengeBytes] = {};
    if (!g_CryptoService.GenRandom(kChallengeBytes, challenge)) return Fail("Unable to Make the Client Challenge.");
    // Taken before the encryption, which works in place: afterwards the buffer holds the expected
    // echo and the plain challenge is gone.
    const std::string challengeText = BytesToHex(challenge, kChallengeBytes);
    std::uint32_t length = kChallengeBytes;
    if (!g_CryptoService.EncryptForService(challenge, length, kChallengeBytes)) {
        return Fail("Unable to Make the Client Challenge.");
    }
    const std::string expectedEcho = BytesToHex(challenge, length);

    // 6.-7. The parameters request.
    if (!BuildParametersRequest(challengeText, response)) return Fail("Unable to Determine who I am.");
    if (!ResendMessage()) return Fail(WithLastError("Send Message 1 Failed - "));

    // 8.-10. The reply.
    if (WaitReply() <= 0) return Fail(WithLastError("Wait Message 2 Failed - "));
    // serviceChallenge refers to this reply's body, which the next parse replaces; the answer to
    // it has already been made.
    reply.Reset();
    if (!reply.Parse(m_strIncoming)) {
        // The parameters can include passwords, and this text goes into the last error and back to
        // the service, so they are masked first.
        return Fail("Unable to Parse 2 - " + UrlEncode(MaskPasswordRecords(m_strIncoming)));
    }
    if (reply.m_strBody.empty()) return Fail("No Payload 2");

    // 11. The echo, the service's error, the records, then the store.
    CParamReplyResult result;
    CParamMap entries;
    const bool valid = result.ParseParameterReply(reply.m_strBody, entries);
    // The echo is tested before anything else in the reply is believed, even its error text; the
    // parse result is looked at last. Only a reply that passes all three tests reaches the store.
    if (result.m_strEcho != expectedEcho) return Fail("Parms: Challenge Verification Failed!");
    if (!result.m_strServiceError.empty()) return Fail("Error(KRDS): " + result.m_strServiceError);
    if (!valid) return Fail("Parameter Parsing Error: " + result.m_strMessage);
    CMerchantParams params;
    params = entries;
    if (!g_SettingsStore.SetParams(params)) return Fail("Unable to Store Param Settings!");
    return true;
}
