// The error reply for the request's current error code: code and text in an RStream document.

#include <string>

#include "core/cmd_response.h"
#include "core/error_codes.h"
#include "core/request.h"

std::string CRequest::BuildErrorResponse() {
    std::string strText;
    if (m_nErrorCode == ERR_HOST_FAILED) {
        strText = m_strHostError;
    } else if (!ErrorCodeText(m_nErrorCode, strText)) {
        m_nErrorCode = ERR_UNDEFINED;
        strText = ERR_UNDEFINED_TEXT;
    }
    if (IsFieldErrorCode(m_nErrorCode)) strText.insert(0, ERR_FIELD_PREFIX);
    m_strErrorText = strText;

    CCmdResponse cmd;
    const std::string document = cmd.Build(m_nErrorCode, "E", strText, m_strUserTraceData);
    return FinalizeResponse(document);
}
