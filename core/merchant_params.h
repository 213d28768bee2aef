#pragma once
// The thirteen typed merchant parameters: definitions, validation, the default set, the one-line form
// the settings store keeps, and the "Param Settings:" log text with the passwords masked.

#include "core/vocabulary.h"

#include <cstdint>
#include <map>
#include <string>

// Definition of a key that a map does not hold; accepts nothing.
inline constexpr std::string_view PARAM_TYPE_INVALID = "INV";
// Version of the one-line form written and accepted.
inline constexpr std::string_view PARAM_FORMAT_VERSION = "1";

// Keys whose values are passwords: masked wherever they are written or shown.
inline constexpr std::uint32_t PARAM_KEY_HOST_PASSWORD = 3;
inline constexpr std::uint32_t PARAM_KEY_CLIENT_SERVER_PASSWORD = 6;

class CParamDef {
public:
    // The empty definition of a missing entry.
    CParamDef();
    CParamDef(std::string typeCode, std::int32_t minLen, std::int32_t maxLen);
    virtual ~CParamDef() = default;
    CParamDef(const CParamDef&) = default;
    CParamDef& operator=(const CParamDef&) = default;

    bool IsValid(const std::string& value) const;
    std::string DefaultValue() const;

    const std::string& GetTypeCode() const { return m_strTypeCode; }
    std::int32_t GetMinLen() const { return m_nMinLen; }
    std::int32_t GetMaxLen() const { return m_nMaxLen; }
    bool HasLengthCheck() const { return m_bCheckLength; }
    bool operator==(const CParamDef& other) const = default;

private:
    bool LengthFits(const std::string& value) const;

    std::string m_strTypeCode;
    std::int32_t m_nMinLen;
    std::int32_t m_nMaxLen;
    bool m_bCheckLength;
};

class CParam {
public:
    CParam() = default;
    CParam(CParamDef def, std::string name, std::string value);
    virtual ~CParam() = default;
    CParam(const CParam&) = default;
    CParam& operator=(const CParam&) = default;

    bool IsValid(const std::string& value) const { return m_Def.IsValid(value); }
    // Takes the value when it is valid; otherwise keeps the old one and returns false.
    bool SetValue(const std::string& value);

    const std::string& GetName() const { return m_strName; }
    const std::string& GetValue() const { return m_strValue; }
    const CParamDef& GetDef() const { return m_Def; }

private:
    std::string m_strName;
    std::string m_strValue;
    CParamDef m_Def;
};

class CParamMap {
public:
    using Entries = std::map<std::uint32_t, CParam>;

    CParamMap() = default;
    virtual ~CParamMap() = default;
    CParamMap(const CParamMap&) = default;
    CParamMap& operator=(const CParamMap& other);

    // The value under the key; empty text when the map has no such entry.
    std::string GetValue(std::uint32_t key) const;
    bool Lookup(std::uint32_t key, CParam& param) const;
    CParam* Find(std::uint32_t key);
    void SetAt(std::uint32_t key, const CParam& param) { m_Entries[key] = param; }
    void RemoveAll() { m_Entries.clear(); }
    std::size_t GetCount() const { return m_Entries.size(); }
    Entries::const_iterator begin() const { return m_Entries.begin(); }
    Entries::const_iterator end() const { return m_Entries.end(); }

private:
    Entries m_Entries;
};

class CMerchantParams {
public:
    CMerchantParams() = default;
    virtual ~CMerchantParams() = default;
    CMerchantParams(const CMerchantParams&) = default;
    CMerchantParams& operator=(const CMerchantParams&) = default;

    // Version "1" and the thirteen entries with their default values.
    bool SetDefaults();
    // "1;" followed by each held value and ';', in key order, without escaping.
    std::string ToString() const;
    // Reads the one-line form over the defaults; false (defaults kept) when the version is not "1".
    bool FromString(const std::string& line);
    // The "Param Settings:" text with both password values masked.
    std::string Dump() const;
    CParamMap CopyParams() const { return m_Entries; }
    // Replaces every entry by copies of the map's; the version stays.
    bool operator=(const CParamMap& entries);
    std::string GetVersion() const { return m_strVersion; }
    const CParamMap& Entries() const { return m_Entries; }
    CParamMap& Entries() { return m_Entries; }

private:
    CParamMap m_Entries;
    std::string m_strVersion{PARAM_FORMAT_VERSION};
};

// True when both maps hold the same keys with equal definitions, names and values.
bool IsSameParamSet(const CParamMap& first, const CParamMap& second);
