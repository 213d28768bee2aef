/*
 * Builds, checks, saves and reloads the merchant settings from one table whose row index is the
 * parameter key. SetDefaults turns the rows into CParam entries that carry their own definition,
 * and SetValue checks a new value against that definition. FromString starts from these defaults
 * and lays the fields of the saved line over them, so a rejected field leaves its default
 * standing. ToString and FromString agree by position alone, since neither names nor keys are
 * written.
 */
#include "core/merchant_params.h"

#include "core/text_fields.h"

#include <algorithm>
#include <array>

namespace {

// Lengths count characters and matter only for the types with a length check, so the Y/N rows
// carry 0 and 0.
struct ParamRow {
    const char* name;
    std::string_view type;
    std::int32_t minLen;
    std::int32_t maxLen;
    // nullptr: the definition's own default value.
    const char* fixedDefault;
};

// The row order must match the key constants: rows 3 and 6 are the ones IsPasswordKey masks. A row
// inserted in the middle would also shift the field positions of lines already saved.
const std::array<ParamRow, LAST_PARM + 1>& ParamTable() {
    // Must be static, because row 0 keeps the pointer from c_str() for as long as the table lives.
    static const std::string lastParm = FormatInt(LAST_PARM);
    static const std::array<ParamRow, LAST_PARM + 1> rows = {{
        {"NUMPARMS", PARAM_TYPE_NS1, 1, 2, lastParm.c_str()},
        {"DOMAIN", PARAM_TYPE_AN1, 1, 26, nullptr},
        {"PROFILE ID", PARAM_TYPE_AN1, 1, 26, nullptr},
        {"BRACKMOORE PASSWORD", PARAM_TYPE_AN1, 1, 26, nullptr},
        {"SELLER PROFILE ID", PARAM_TYPE_AN1, 1, 26, nullptr},
        {"USE OVIX CLIENT/SERVER PASSWORD", PARAM_TYPE_YN1, 0, 0, nullptr},
        {"OVIX CLIENT/SERVER PASSWORD", PARAM_TYPE_AN2, 0, 12, nullptr},
        {"DO NOT CONNECT TO HOST ON STARTUP", PARAM_TYPE_YN1, 0, 0, "N"},
        {"VERIFY SSL CERTIFICATE", PARAM_TYPE_YN1, 0, 0, "Y"},
        {"GO TO SYSTEM TRAY WHEN MINIMIZED", PARAM_TYPE_YN1, 0, 0, "N"},
        {"NUMBER OF LANES", PARAM_TYPE_NS1, 1, 2, "1"},
        {"LANE SPECIAL", PARAM_TYPE_AN1, 2, 6, nullptr},
        {"LANE IDS", PARAM_TYPE_AN2, 1, 300, nullptr},
    }};
    return rows;
}

bool IsPasswordKey(std::uint32_t key) {
    return key == PARAM_KEY_HOST_PASSWORD || key == PARAM_KEY_CLIENT_SERVER_PASSWORD;
}

}  // namespace

CParamDef::CParamDef() : CParamDef(std::string(PARAM_TYPE_INVALID), 0, 0) {}

// The length flag reads the member, not the parameter, which has been moved from by then. This
// relies on m_strTypeCode being declared before m_bCheckLength in the class.
CParamDef::CParamDef(std::string typeCode, std::int32_t minLen, std::int32_t maxLen)
    : m_strTypeCode(std::move(typeCode)),
      m_nMinLen(minLen),
      m_nMaxLen(maxLen),
      m_bCheckLength(m_strTypeCode == PARAM_TYPE_NS1 || m_strTypeCode == PARAM_TYPE_AN1 ||
                     m_strTypeCode == PARAM_TYPE_AN2) {}

bool CParamDef::LengthFits(const std::string& value) const {
    if (!m_bCheckLength) return true;
    const auto length = static_cast<std::int64_t>(value.size());
    return length >= m_nMinLen && length <= m_nMaxLen;
}

// An empty value passes the character test, so the minimum length decides: a type AN2 definition
// with minimum 0 accepts it. Y/N accepts just the two capital letters, and an unknown type code
// accepts nothing.
bool CParamDef::IsValid(const std::string& value) const {
    auto every = [&](auto accepts) {
        for (unsigned char c : value) {
            if (!accepts(c)) return false;
        }
        return true;
    };
    if (m_strTypeCode == PARAM_TYPE_NS1) {
        return LengthFits(value) && every([](unsigned char c) { return c >= '0' && c <= '9'; });
    }
    if (m_strTypeCode == PARAM_TYPE_YN1) return value == "Y" || value == "N";
    if (m_strTypeCode == PARAM_TYPE_AN1) {
        return LengthFits(value) && every([](unsigned char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               });
    }
    if (m_strTypeCode == PARAM_TYPE_AN2) {
        return LengthFits(value) && every([](unsigned char c) { return c >= 0x20 && c <= 0x7F; });
    }
    return false;
}

// Fills up to the minimum length so that the default is itself valid: LANE SPECIAL, with minimum
// 2, gets "00", while the AN2 password with minimum 0 stays empty.
std::string CParamDef::DefaultValue() const {
    if (m_strTypeCode == PARAM_TYPE_NS1 || m_strTypeCode == PARAM_TYPE_AN1) {
        return std::string(static_cast<std::size_t>(std::max(m_nMinLen, 1)), '0');
    }
    if (m_strTypeCode == PARAM_TYPE_AN2) {
        return m_nMinLen > 0 ? std::string(static_cast<std::size_t>(m_nMinLen), '0') : std::string();
    }
    if (m_strTypeCode == PARAM_TYPE_YN1) return "N";
    return {};
}

CParam::CParam(CParamDef def, std::string name, std::string value)
    : m_strName(std::move(name)), m_strValue(std::move(value)), m_Def(std::move(def)) {}

bool CParam::SetValue(const std::string& value) {
    if (!IsValid(value)) return false;
    m_strValue = value;
    return true;
}

CParamMap& CParamMap::operator=(const CParamMap& other) {
    if (this != &other) m_Entries = other.m_Entries;
    return *this;
}

std::string CParamMap::GetValue(std::uint32_t key) const {
    auto it = m_Entries.find(key);
    return it == m_Entries.end() ? std::string() : it->second.GetValue();
}

// Copies the entry out; when the key is missing, the caller's param keeps its former content.
bool CParamMap::Lookup(std::uint32_t key, CParam& param) const {
    auto it = m_Entries.find(key);
    if (it == m_Entries.end()) return false;
    param = it->second;
    return true;
}

// Points into the map itself, so the pointer must not be used after RemoveAll or an assignment to
// the map.
CParam* CParamMap::Find(std::uint32_t key) {
    auto it = m_Entries.find(key);
    return it == m_Entries.end() ? nullptr : &it->second;
}

bool CMerchantParams::SetDefaults() {
    m_strVersion = PARAM_FORMAT_VERSION;
    m_Entries.RemoveAll();
    const auto& rows = ParamTable();
    for (std::uint32_t key = FIRST_PARM; key <= static_cast<std::uint32_t>(LAST_PARM); ++key) {
        const ParamRow& row = rows[key];
        CParamDef def(std::string(row.type), row.minLen, row.maxLen);
        std::string value = row.fixedDefault ? std::string(row.fixedDefault) : def.DefaultValue();
        // SetAt stores without validating, so a fixed default in the table has to satisfy its own
        // row.
        m_Entries.SetAt(key, CParam(def, row.name, value));
    }
    return true;
}

std::string CMerchantParams::ToString() const {
    std::string line(PARAM_FORMAT_VERSION);
    line += ';';
    for (std::uint32_t key = FIRST_PARM; key <= static_cast<std::uint32_t>(LAST_PARM); ++key) {
        CParam param;
        // A missing entry leaves no empty field behind, so later values move forward; the
        // positions FromString expects hold only when all keys are present.
        if (!m_Entries.Lookup(key, param)) continue;
        line += param.GetValue();
        line += ';';
    }
    return line;
}

bool CMerchantParams::FromString(const std::string& line) {
    CFieldMap fields;
    SplitFields(';', line, fields);
    const std::string version = GetField(fields, 1);
    // Has to come before the version test, which compares with the m_strVersion set here, and it
    // makes a refused line end with the defaults.
    SetDefaults();
    if (version != m_strVersion) return false;
    for (std::uint32_t key = FIRST_PARM; key <= static_cast<std::uint32_t>(LAST_PARM); ++key) {
        // Field 1 is the version and key 0 is field 2, so key 3 is read from field 5. The result
        // of SetValue is ignored on purpose: an invalid field doesn't stop the others.
        if (CParam* param = m_Entries.Find(key)) param->SetValue(GetField(fields, static_cast<std::int32_t>(key) + 2));
    }
    return true;
}

std::string CMerchantParams::Dump() const {
    std::string text = "Param Settings:\n";
    text += "Ver=" + m_strVersion + "\n";
    for (std::uint32_t key = FIRST_PARM; key <= static_cast<std::uint32_t>(LAST_PARM); ++key) {
        CParam param;
        if (!m_Entries.Lookup(key, param)) continue;
        const CParamDef& def = param.GetDef();
        std::string value = param.GetValue();
        // Stars replace the characters of the local copy one for one; the stored password is
        // unchanged.
        if (IsPasswordKey(key)) value.assign(value.size(), '*');
        text += "No." + FormatInt(static_cast<std::int32_t>(key)) + " " + param.GetName() + "." + def.GetTypeCode() +
                "." + FormatInt(def.GetMinLen()) + "." + FormatInt(def.GetMaxLen()) + "." + value + "\n";
    }
    return text;
}

bool CMerchantParams::operator=(const CParamMap& entries) {
    m_Entries = entries;
    return true;
}

bool IsSameParamSet(const CParamMap& first, const CParamMap& second) {
    // With equal counts, finding each key of the first map in the second proves that the key sets
    // match, so no reverse pass is needed.
    if (first.GetCount() != second.GetCount()) return false;
    for (const auto& [key, param] : first) {
        CParam other;
        if (!second.Lookup(key, other)) return false;
        if (!(param.GetDef() == other.GetDef()) || param.GetName() != other.GetName() ||
            param.GetValue() != other.GetValue()) {
            return false;
        }
    }
    return true;
}
