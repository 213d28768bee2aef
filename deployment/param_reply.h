#pragma once
// Checking the deployment service's parameter reply: the echo of the client challenge, an optional
// service error, and thirteen parameter records that must repeat the local definitions exactly.

#include "core/merchant_params.h"

#include <map>
#include <string>

using CStringMap = std::map<std::string, std::string>;

class CParamReplyResult {
public:
    virtual ~CParamReplyResult() = default;

    // True when all records are valid; the output map then holds the thirteen new entries. On false
    // the map is empty and the reason is the message (or the service error).
    bool ParseParameterReply(const std::string& body, CParamMap& output);

    std::string m_strEcho;
    std::string m_strServiceError;
    std::string m_strMessage;
};

// The value under the key, or empty text.
std::string LookupOrEmpty(const CStringMap& map, const std::string& key);

// Masks the password values in a text received from the service: in every stretch between FS, CR,
// LF or the text's ends that starts with "3=" or "6=", each character after the fourth '|' is '*'.
std::string MaskPasswordRecords(const std::string& text);
