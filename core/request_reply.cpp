// The request's own reply: the RStream document with the transaction's result (or the admin lines),
// logged, encrypted with the request's session key and framed for the wire.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/amounts.h"
#include "core/client_frame.h"
#include "core/cmd_response.h"
#include "core/error_codes.h"
#include "core/log_writer.h"
#include "core/request.h"
#include "core/settings_store.h"
#include "core/vocabulary.h"
#include "core/xml_text.h"

namespace {

// Merchant parameter "SELLER PROFILE ID", sent back as the MerchantID.
constexpr std::uint32_t PARAM_KEY_SELLER_PROFILE_ID = 4;

// One "\t\t<Name>value</Name>\r\n" line with the value escaped, left out when the value is empty.
void AppendIfPresent(std::string& out, std::string_view indent, std::string_view name, const std::string& value) {
    if (value.empty()) return;
    out += indent;
    out += '<';
    out += name;
    out += '>';
    out += XmlEscape(value, XmlPlace::ElementText);
    out += "</";
    out += name;
    out += ">\r\n";
}

void AppendField(std::string& out, std::string_view name, const std::string& value) {
    AppendIfPresent(out, "\t\t", name, value);
}

void TrimTrailingBlanks(std::string& text) {
    const std::size_t last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
}

std::string CurrentMerchantId() {
    return g_SettingsStore.GetParams().CopyParams().GetValue(PARAM_KEY_SELLER_PROFILE_ID);
}

}  // namespace

std::string CRequest::BuildReplyDocument() {
    std::string document(RSTREAM_DOCUMENT_START);
    CCmdResponse cmd;
    cmd.m_strOrigin = "Processor";
    // The return code of a request's own reply is always 0; CmdStatus tells approval from decline.
    if (m_strTStream == TSTREAM_ADMIN) {
        document += cmd.BuildFragment(0, m_bAdminSuccess ? "S" : "E", m_strAdminText, m_strUserTraceData);
        document += BuildAdminResponse();
    } else {
        document += cmd.BuildFragment(0, m_bApproved ? "A" : "D", m_strReplyText, m_strUserTraceData);
        document += BuildTranResponse();
    }
    document += RSTREAM_DOCUMENT_END;
    return document;
}

std::string CRequest::BuildTranResponse() {
    // The processor pads these two with blanks; the request keeps them trimmed from now on.
    TrimTrailingBlanks(m_strReplyAuthCode);
    TrimTrailingBlanks(m_strAVSResult);

    std::string out = "\t<TranResponse>\r\n";
    AppendField(out, "MerchantID", CurrentMerchantId());
    AppendField(out, "TerminalID", m_strTerminalID);
    AppendField(out, "AcctNo", MaskAccountNumber(m_strAcctNo));
    AppendField(out, "ExpDate", MaskAll(m_strExpDate));
    AppendField(out, "CardType", m_strCardType);
    AppendField(out, "TranCode", m_strTranCodeName);
    AppendField(out, "AuthCode", m_strReplyAuthCode);
    if (m_bApproved && m_nTranCode != TRAN_BALANCE) {
        out += "\t\t<CaptureStatus>";
        out += m_bCaptured ? "Captured" : "NotCaptured";
        out += "</CaptureStatus>\r\n";
    }
    AppendField(out, "RefNo", m_strReplyRefNo);
    AppendField(out, "InvoiceNo", m_strInvoiceNo);
    AppendField(out, "AVSResult", m_strAVSResult);
    AppendField(out, "CVVResult", m_strCVVResult);
    AppendField(out, "OperatorID", m_strOperatorID);
    AppendField(out, "Memo", m_strMemo);
    out += "\t\t<Amount>\r\n";
    if (!m_strPurchase.empty()) AppendIfPresent(out, "\t\t\t", "Purchase", NormalizeAmount(m_strPurchase));
    if (!m_strAuthorize.empty()) AppendIfPresent(out, "\t\t\t", "Authorize", NormalizeAmount(m_strAuthorize));
    AppendIfPresent(out, "\t\t\t", "Balance", m_strBalance);
    out += "\t\t</Amount>\r\n";
    AppendField(out, "AcqRefData", m_strAcqRefData);
    out += "\t</TranResponse>\r\n";
    return out;
}

std::string CRequest::BuildAdminResponse() {
    std::string out;
    AppendField(out, "MerchantID", CurrentMerchantId());
    AppendField(out, "TerminalID", m_strTerminalID);
    AppendField(out, "OperatorID", m_strOperatorID);
    return out;
}

std::string CRequest::FinalizeResponse(const std::string& strDocument) {
    if (m_nEnvelope == ENVELOPE_OK) {
        // An opened envelope is always answered with the request's own reply, encrypted.
        const std::string document = BuildReplyDocument();
        GetLog().Log("Response Built [%s] for %s", document.c_str(), m_strClientName.c_str());
        std::string strHex;
        if (EncryptForClient(strHex, document)) {
            m_strResponse = FrameClientMessage(strHex, true);
        } else {
            // The client still learns that its request failed; any later reply on this copy is in clear.
            m_nEnvelope = ENVELOPE_ERROR;
            std::string strText;
            ErrorCodeText(ERR_COULD_NOT_ENCRYPT_RESPONSE, strText);
            CCmdResponse cmd;
            m_strResponse =
                FrameClientMessage(cmd.Build(ERR_COULD_NOT_ENCRYPT_RESPONSE, "E", strText, m_strUserTraceData), false);
        }
    } else if (m_nEnvelope == ENVELOPE_ERROR) {
        m_strResponse = FrameClientMessage(strDocument, false);
    }
    // ENVELOPE_ABORT: an abort request never gets a reply; what is stored stays.
    return m_strResponse;
}
