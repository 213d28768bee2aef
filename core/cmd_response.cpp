#include "core/cmd_response.h"

#include "core/xml_text.h"

#include <cstdio>

namespace {

constexpr std::size_t ACCOUNT_VISIBLE_TAIL = 4;

void AppendLine(std::string& out, std::string_view open, const std::string& value, std::string_view close) {
    out += open;
    out += XmlEscape(value, XmlPlace::ElementText);
    out += close;
}

// The login handshake's texts carry DC1 and DC2 around the server's public key and RS and US around
// the challenge or the answer, and the client cuts those out by these bytes; so in the TextResponse
// they pass as they are. Everything between them is escaped like any other value. The texts that
// reach the TextResponse are the server's own or the processor's reason with every control byte
// already taken out; the client's own data (the trace) never keeps these bytes.
bool IsLoginMarker(char c) { return c == '\x11' || c == '\x12' || c == '\x1e' || c == '\x1f'; }

void AppendTextLine(std::string& out, const std::string& value) {
    out += "\t\t<TextResponse>";
    std::size_t from = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!IsLoginMarker(value[i])) continue;
        out += XmlEscape(std::string_view(value).substr(from, i - from), XmlPlace::ElementText);
        out += value[i];
        from = i + 1;
    }
    out += XmlEscape(std::string_view(value).substr(from), XmlPlace::ElementText);
    out += "</TextResponse>\r\n";
}

// The code as six digits: 4010 gives "004010".
std::string FormatReturnCode(std::int32_t nCode) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%06d", static_cast<int>(nCode));
    return buffer;
}

}  // namespace

void CCmdResponse::Set(std::int32_t nCode, std::string_view strStatusLetter, const std::string& strText,
                       const std::string& strTrace) {
    m_strReturnCode = FormatReturnCode(nCode);
    m_strText = strText;
    if (strStatusLetter == "A") {
        m_strStatus = "Approved";
    } else if (strStatusLetter == "D") {
        m_strStatus = "Declined";
    } else if (strStatusLetter == "S") {
        m_strStatus = "Success";
    } else {
        m_strStatus = "Error";
    }
    m_strTrace = strTrace;
}

std::string CCmdResponse::Build(std::int32_t nCode, std::string_view strStatusLetter, const std::string& strText,
                                const std::string& strTrace) {
    Set(nCode, strStatusLetter, strText, strTrace);
    return FormatDocument();
}

std::string CCmdResponse::BuildFragment(std::int32_t nCode, std::string_view strStatusLetter,
                                        const std::string& strText, const std::string& strTrace) {
    Set(nCode, strStatusLetter, strText, strTrace);
    return FormatFragment();
}

std::string CCmdResponse::FormatFragment() const {
    std::string out = "\t<CmdResponse>\r\n";
    AppendLine(out, "\t\t<ResponseOrigin>", m_strOrigin, "</ResponseOrigin>\r\n");
    AppendLine(out, "\t\t<VRMXReturnCode>", m_strReturnCode, "</VRMXReturnCode>\r\n");
    AppendLine(out, "\t\t<CmdStatus>", m_strStatus, "</CmdStatus>\r\n");
    AppendTextLine(out, m_strText);
    AppendLine(out, "\t\t<UserTraceData>", m_strTrace, "</UserTraceData>\r\n");
    out += "\t</CmdResponse>\r\n";
    return out;
}

std::string CCmdResponse::FormatDocument() const {
    std::string out(RSTREAM_DOCUMENT_START);
    out += FormatFragment();
    out += RSTREAM_DOCUMENT_END;
    return out;
}

void CCmdResponse::SetReturnCode(std::int32_t nCode, const std::string& strText) {
    m_strReturnCode = FormatReturnCode(nCode);
    if (!strText.empty()) m_strText = strText;
}

std::string MaskAccountNumber(const std::string& strText) {
    if (strText.size() <= ACCOUNT_VISIBLE_TAIL) return strText;
    std::string masked = strText;
    masked.replace(0, masked.size() - ACCOUNT_VISIBLE_TAIL, masked.size() - ACCOUNT_VISIBLE_TAIL, 'X');
    return masked;
}

std::string MaskAll(const std::string& strText) { return std::string(strText.size(), 'X'); }
