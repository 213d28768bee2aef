/*
 * Turns the service's reply into a new parameter set or into the reason for refusing it. The body
 * is split into records at FS and each record at its first '='; the echo (500) and the service
 * error (510) are then taken out, and what remains is compared with the definitions in
 * g_SettingsStore. Accepted entries gather in a working map, which reaches the caller only after
 * the last record has passed. The store itself is only read here.
 */
#include "deployment/param_reply.h"

#include "core/settings_store.h"
#include "core/text_fields.h"
#include "core/vocabulary.h"

#include <cstdarg>
#include <cstdio>
#include <set>

namespace {

constexpr char kFS = '\x1c';

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    va_list args, measure;
    va_start(args, format);
    // Measuring uses up an argument list, so the first pass works on a copy and the second on the
    // original.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    // The size passed is one more than the text's, because the terminating null lands on the
    // string's own terminator.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

bool IsPasswordKey(long key) {
    return key == static_cast<long>(PARAM_KEY_HOST_PASSWORD) ||
           key == static_cast<long>(PARAM_KEY_CLIENT_SERVER_PASSWORD);
}

// Each character after the fourth '|' becomes '*'.
std::string MaskAfterFourthBar(std::string text) {
    // Bars after the fourth are masked too, so "a|b|c|d|xy|z" becomes "a|b|c|d|****" and the
    // length of the value stays visible.
    int bars = 0;
    for (char& c : text) {
        if (bars >= 4) {
            c = '*';
        } else if (c == '|') {
            ++bars;
        }
    }
    return text;
}

// In a parameter record, field 2 is the type, 3 the minimum length, 4 the maximum length and 5 the
// value.
std::string Field(const std::string& value, int n) {
    CFieldMap fields;
    SplitFields('|', value, fields);
    return GetField(fields, n);
}

}  // namespace

std::string LookupOrEmpty(const CStringMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

std::string MaskPasswordRecords(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\x1c\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string stretch = text.substr(start, end - start);
        // The search is tied to position 0, so a record such as "13=" is not taken for "3=".
        if (stretch.rfind("3=", 0) == 0 || stretch.rfind("6=", 0) == 0) stretch = MaskAfterFourthBar(stretch);
        out += stretch;
        if (end == text.size()) break;
        out += text[end];
        start = end + 1;
    }
    return out;
}

bool CParamReplyResult::ParseParameterReply(const std::string& body, CParamMap& output) {
    // Emptied before anything can fail, so that each false return leaves the caller an empty map.
    output.RemoveAll();
    CFieldMap records;
    SplitFields(kFS, body, records);
    CStringMap map;
    std::set<long> keysSeen;
    // A record that can never be stored; reported once the echo and the service error are read, so
    // the caller still checks the echo first.
    std::string refusal;
    for (const auto& [number, record] : records) {
        const std::size_t equals = record.find('=');
        // A stretch without '=' is dropped and does not count towards the expected number of
        // records.
        if (equals == std::string::npos) continue;
        const std::string name = record.substr(0, equals);
        std::string value = record.substr(equals + 1);
        if (name != "500" && name != "510") {
            const long key = static_cast<long>(LeadingNumber(name));
            // A key named twice ("1" and "01", or "1" twice) would leave another key without an entry,
            // or one record silently replacing another.
            if (!keysSeen.insert(key).second && refusal.empty()) {
                refusal = Printf("Parm#: %ld is given twice.", key);
            }
            // A password holding ';' cannot be kept by the one-line store without changing it.
            if (IsPasswordKey(key) && Field(value, 5).find(';') != std::string::npos && refusal.empty()) {
                refusal = Printf("Parm#: %ld holds a character the store cannot keep [%s]", key,
                                 MaskAfterFourthBar(value).c_str());
            }
        }
        // The store keeps its parameters on one line, where ';' is not allowed, so "a;b" goes on
        // as "a,b". This must follow the password check above, which looks for the original ';'.
        for (char& c : value) {
            if (c == ';') c = ',';
        }
        map[name] = value;
    }

    // The echo and the error are erased from the map so that the count below sees parameter
    // records only.
    if (const std::string echo = LookupOrEmpty(map, "500"); !echo.empty()) {
        m_strEcho = Field(echo, 5);
        map.erase("500");
    }
    if (const std::string error = LookupOrEmpty(map, "510"); !error.empty()) {
        m_strServiceError = Field(error, 5);
        map.erase("510");
        // An error record whose text field is empty does not stop the parse.
        if (!m_strServiceError.empty()) return false;
    }
    if (!refusal.empty()) {
        m_strMessage = refusal;
        return false;
    }

    const CParamMap local = g_SettingsStore.GetParams().CopyParams();
    const int expected = MAX_PARM + 1;
    // With repeated keys already refused and each key bounded below, the right count also means
    // that no key is missing.
    if (static_cast<int>(map.size()) != expected) {
        m_strMessage = Printf("Expected %d Parms Got %d", expected, static_cast<int>(map.size()));
        return false;
    }

    CParamMap working;
    for (const auto& [name, value] : map) {
        const long key = static_cast<long>(LeadingNumber(name));
        CParam localParam;
        // The range is tested before the cast, so a key outside it never reaches the lookup.
        if (key < FIRST_PARM || key > LAST_PARM || !local.Lookup(static_cast<std::uint32_t>(key), localParam)) {
            m_strMessage = Printf("Parm#: %ld is out of bounds.", key);
            return false;
        }
        const CParamDef& def = localParam.GetDef();
        const std::string type = Field(value, 2), minLen = Field(value, 3), maxLen = Field(value, 4);
        // The type is compared as text but the lengths as numbers, so "08" matches a length of 8.
        if (type != def.GetTypeCode()) {
            m_strMessage = Printf("Parm#: %ld [%s] Receive Data Type: [%s] is incorrect expecting: [%s].", key,
                                  localParam.GetName().c_str(), type.c_str(), def.GetTypeCode().c_str());
            return false;
        }
        if (LeadingNumber(minLen) != def.GetMinLen()) {
            m_strMessage = Printf("Parm#: %ld MinLen %s is incorrect [%d].", key, minLen.c_str(), def.GetMinLen());
            return false;
        }
        if (LeadingNumber(maxLen) != def.GetMaxLen()) {
            m_strMessage = Printf("Parm#: %ld MaxLen %s is incorrect [%d].", key, maxLen.c_str(), def.GetMaxLen());
            return false;
        }
        const std::string newValue = Field(value, 5);
        if (!CParamDef(def.GetTypeCode(), def.GetMinLen(), def.GetMaxLen()).IsValid(newValue)) {
            const std::string shown = IsPasswordKey(key) ? MaskAfterFourthBar(value) : value;
            m_strMessage = Printf("Parm#: %ld failed to Validate (1) [%s]", key, shown.c_str());
            return false;
        }
        // The definition and name stay the local ones; only the value comes from the service.
        working.SetAt(static_cast<std::uint32_t>(key), CParam(def, localParam.GetName(), newValue));
    }
    output = working;
    return true;
}
