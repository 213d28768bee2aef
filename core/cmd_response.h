#pragma once
// The CmdResponse element of every reply to a point-of-sale client (origin, return code, status, text
// and the client's own trace text) and the short RStream documents that carry only it.
//
// Every line ends with CR LF and is indented by one TAB per level: this is the layout that the clients
// read. Every value is escaped for XML element text (XmlEscape), so that no value can end its element
// or add one; a value without markup or control characters goes in exactly as it is.

#include <cstdint>
#include <string>
#include <string_view>

// What every RStream document starts and ends with.
inline constexpr std::string_view RSTREAM_DOCUMENT_START = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
inline constexpr std::string_view RSTREAM_DOCUMENT_END = "</RStream>\r\n";

class CCmdResponse {
public:
    CCmdResponse() = default;
    CCmdResponse(const CCmdResponse&) = default;
    CCmdResponse& operator=(const CCmdResponse&) = default;
    virtual ~CCmdResponse() = default;

    // Sets the return code ("%06d"), the status ("Approved" for the letter "A", "Declined" for "D",
    // "Success" for "S", "Error" for anything else), the text and the trace, and returns the whole
    // document. The origin is left as it is.
    std::string Build(std::int32_t nCode, std::string_view strStatusLetter, const std::string& strText,
                      const std::string& strTrace);
    // The same, returning the CmdResponse element alone.
    std::string BuildFragment(std::int32_t nCode, std::string_view strStatusLetter, const std::string& strText,
                              const std::string& strTrace);
    // The RStream document that holds the CmdResponse element only, from the members.
    std::string FormatDocument() const;
    // The CmdResponse element, from "\t<CmdResponse>\r\n" to "\t</CmdResponse>\r\n", from the members.
    std::string FormatFragment() const;
    // Sets the return code ("%06d"); the text replaces the current one only when it is not empty.
    void SetReturnCode(std::int32_t nCode, const std::string& strText);

    std::string m_strOrigin{"Server"};
    std::string m_strReturnCode{"999999"};
    std::string m_strStatus{"Error"};
    std::string m_strText{"Unknown Error"};
    std::string m_strTrace;

private:
    void Set(std::int32_t nCode, std::string_view strStatusLetter, const std::string& strText,
             const std::string& strTrace);
};

// Every character but the last four replaced by 'X'; a text of four characters or fewer is unchanged.
std::string MaskAccountNumber(const std::string& strText);
// Every character replaced by 'X'.
std::string MaskAll(const std::string& strText);
