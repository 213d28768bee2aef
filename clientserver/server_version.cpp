// The reply to the administrative "ServerVersion" request: an RStream document with a CmdResponse and
// a ServerVersion element, encrypted with the request's session key.

#include "clientserver/client_connection.h"
#include "core/client_frame.h"
#include "core/cmd_response.h"
#include "core/error_codes.h"
#include "core/xml_text.h"

#include <string>

namespace {

constexpr const char* kVersionText = "BK 5.05";
// The product version is the last seven characters of the version text.
constexpr std::size_t PRODUCT_VERSION_LENGTH = 7;

}  // namespace

std::string CClientConnection::BuildServerVersionReply(CRequest& request) {
    const std::string version(kVersionText);
    const std::string productVersion =
        version.size() > PRODUCT_VERSION_LENGTH ? version.substr(version.size() - PRODUCT_VERSION_LENGTH) : version;

    CCmdResponse cmd;
    std::string document(RSTREAM_DOCUMENT_START);
    document += cmd.BuildFragment(ERR_VERSION_REPLY, "S", version, request.m_strUserTraceData);
    document += "\t<ServerVersion>\r\n";
    document += "\t\t<ProductName>Quenfold</ProductName>\r\n";
    document += "\t\t<ProductClass>Host Based</ProductClass>\r\n";
    document += "\t\t<Provider>Brackmoore</Provider>\r\n";
    document += "\t\t<ProductVersion>" + XmlEscape(productVersion, XmlPlace::ElementText) + "</ProductVersion>\r\n";
    document += "\t</ServerVersion>\r\n";
    document += RSTREAM_DOCUMENT_END;

    std::string hex;
    if (request.EncryptForClient(hex, document)) return FrameClientMessage(hex, true);

    request.m_nEnvelope = ENVELOPE_ERROR;
    std::string text;
    ErrorCodeText(ERR_COULD_NOT_ENCRYPT_RESPONSE, text);
    return FrameClientMessage(
        CCmdResponse().Build(ERR_COULD_NOT_ENCRYPT_RESPONSE, "E", text, request.m_strUserTraceData), false);
}
