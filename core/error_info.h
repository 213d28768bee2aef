#pragma once
// The record of a failure that stores and channels hand out: a number and its text.

#include <cstdint>
#include <string>

class CErrorInfo {
public:
    CErrorInfo() = default;
    CErrorInfo(std::int32_t code, std::string text) : m_nCode(code), m_strText(std::move(text)) {}
    virtual ~CErrorInfo() = default;
    CErrorInfo(const CErrorInfo&) = default;
    CErrorInfo& operator=(const CErrorInfo&) = default;

    std::int32_t GetCode() const { return m_nCode; }
    std::string GetText() const { return m_strText; }
    void Set(std::int32_t code, std::string text) {
        m_nCode = code;
        m_strText = std::move(text);
    }

private:
    std::int32_t m_nCode = 0;
    std::string m_strText;
};
