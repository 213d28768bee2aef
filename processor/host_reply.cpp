/*
 * Reads the outcome of a processor operation straight from the reply text, without building an XML
 * tree. ForEachElement finds start tags and hands their attribute text to a visitor,
 * GetXmlAttribute walks that text, and the getters differ in which tag they accept and which
 * attribute they take. CRequest::ParseHostReply uses the operation stored when the request was
 * built to choose the element that decides approval, then fills the balance and amount fields
 * before finishing the response. Nesting is not considered: an element counts wherever it stands.
 */
#include "processor/host_reply.h"

#include "core/amounts.h"
#include "core/error_codes.h"
#include "core/request.h"
#include "core/text_fields.h"
#include "processor/host_request.h"

#include <cctype>
#include <functional>

namespace {

bool IsNameChar(char c) {
    // std::isalnum is undefined for negative values, hence the cast. Bytes from 0x80 up count as
    // name characters, so a UTF-8 name is not split in the middle.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':' || u >= 0x80;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The attribute text of a start tag beginning at `nameEnd` (just after the element's name): everything
// up to the '>' that closes the tag, quoted values skipped; npos when the tag never closes.
std::size_t TagEnd(const std::string& text, std::size_t nameEnd) {
    // Holds the quote character that opened the current value, or 0 outside one. In reason="a>b"
    // the '>' is passed over, and an apostrophe inside double quotes does not end the value.
    char quote = 0;
    for (std::size_t i = nameEnd; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

// Calls `visit` with the attribute text of each start tag of the element, in order, until it returns
// true.
void ForEachElement(const std::string& reply, const std::string& element,
                    const std::function<bool(const std::string&)>& visit) {
    if (element.empty()) return;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = reply.find(element, from);
        if (at == std::string::npos) return;
        // A rejected hit resumes one character further on, so the loop always advances.
        from = at + 1;
        // A start tag: '<' directly before the name, or '<prefix:' before it.
        std::size_t begin = at;
        // Steps back over a namespace prefix. In "<ns:close" the name is found at 4 and the colon
        // at 3; p moves back to 1, where the '<' before it confirms a start tag. An empty prefix,
        // as in "<:close", is rejected.
        if (begin > 0 && reply[begin - 1] == ':') {
            std::size_t p = begin - 1;
            while (p > 0 && IsNameChar(reply[p - 1]) && reply[p - 1] != ':') --p;
            if (p == begin - 1) continue;
            begin = p;
        }
        if (begin == 0 || reply[begin - 1] != '<') continue;
        const std::size_t nameEnd = at + element.size();
        // The name must end here, otherwise a search for "close" would also accept "<closeOrder".
        if (nameEnd < reply.size() && !IsSpace(reply[nameEnd]) && reply[nameEnd] != '/' && reply[nameEnd] != '>') {
            continue;
        }
        const std::size_t end = TagEnd(reply, nameEnd);
        // A tag that never closes ends the whole search, since no later tag can be told from its
        // contents.
        if (end == std::string::npos) return;
        std::string tag = reply.substr(nameEnd, end - nameEnd);
        if (!tag.empty() && tag.back() == '/') tag.pop_back();
        if (visit(tag)) return;
        // Continuing behind the '>' keeps the attribute values of a visited tag from being
        // searched for the element name.
        from = end + 1;
    }
}

std::string FirstElementAttribute(const std::string& reply, const std::string& element, const std::string& name) {
    std::string value;
    ForEachElement(reply, element, [&](const std::string& tag) {
        value = GetXmlAttribute(tag, name);
        // Stops at the first matching element even if it lacks the attribute; the result is then
        // empty and later elements are not tried.
        return true;
    });
    return value;
}

// One pass from left to right, never looking again at what it has written: "&amp;lt;" becomes
// "&lt;", not "<". Other references, such as numeric ones, are copied unchanged.
std::string DecodeEntities(const std::string& text) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                const std::string_view e(entity);
                if (text.compare(i, e.size(), e) == 0) {
                    out += c;
                    i += e.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace

std::string GetXmlAttribute(const std::string& tagText, const std::string& name) {
    if (name.empty()) return {};
    std::size_t i = 0;
    const std::size_t n = tagText.size();
    // Walk the attributes one by one: name, optional blanks, '=', optional blanks, quoted value.
    while (i < n) {
        while (i < n && !IsNameChar(tagText[i])) ++i;
        const std::size_t nameStart = i;
        while (i < n && IsNameChar(tagText[i])) ++i;
        const std::string attribute = tagText.substr(nameStart, i - nameStart);
        while (i < n && IsSpace(tagText[i])) ++i;
        // A name without '=' carries no value; the walk goes on from where it stopped.
        if (i >= n || tagText[i] != '=') continue;
        ++i;
        while (i < n && IsSpace(tagText[i])) ++i;
        if (i >= n || (tagText[i] != '"' && tagText[i] != '\'')) continue;
        const char quote = tagText[i++];
        const std::size_t close = tagText.find(quote, i);
        // Without a closing quote the rest of the tag cannot be divided into attributes, so the
        // search ends empty.
        if (close == std::string::npos) return {};
        if (attribute == name) return DecodeEntities(tagText.substr(i, close - i));
        // Jumping past the closing quote keeps the value's contents from being read as attributes:
        // in reason="status='okay'" no status is found.
        i = close + 1;
    }
    return {};
}

std::string GetElementStatus(const std::string& reply, const std::string& element) {
    return FirstElementAttribute(reply, element, "status");
}

std::string GetElementReason(const std::string& reply, const std::string& element) {
    return FirstElementAttribute(reply, element, "reason");
}

std::string GetOrderId(const std::string& reply) { return FirstElementAttribute(reply, "orderReceipt", "orderId"); }

std::string GetValueStoreBalance(const std::string& reply) {
    std::string amount;
    ForEachElement(reply, "valueStoreBalance", [&](const std::string& tag) {
        const std::string status = GetXmlAttribute(tag, "status");
        // Returning false moves on to the next balance element, so one in another currency or
        // state does not hide a usable one after it. The first accepted element ends the search
        // even when its amount is missing.
        if (GetXmlAttribute(tag, "currency") != "USD" || (status != "ACTIVE" && status != "NEW")) return false;
        amount = GetXmlAttribute(tag, "amount");
        return true;
    });
    return amount;
}

namespace {

// Unlike FirstElementAttribute, this passes over elements in other currencies; the first one in
// USD decides, with or without the attribute.
std::string UsdAttribute(const std::string& reply, const std::string& element, const std::string& name) {
    std::string value;
    ForEachElement(reply, element, [&](const std::string& tag) {
        if (GetXmlAttribute(tag, "currency") != "USD") return false;
        value = GetXmlAttribute(tag, name);
        return true;
    });
    return value;
}

}  // namespace

std::string GetAmountForCurrency(const std::string& reply, const std::string& element) {
    return UsdAttribute(reply, element, "amount");
}

std::string GetActualForCurrency(const std::string& reply, const std::string& element) {
    return UsdAttribute(reply, element, "actual");
}

std::string StripXmlUnsafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '<' || c == '>' || c == '&') continue;
        out += c;
    }
    return out;
}

void CRequest::ParseHostReply() {
    // Cleared first, so a missing or unknown status leaves the request unapproved.
    m_bApproved = false;
    m_bCaptured = false;
    m_bAdminSuccess = false;
    const std::string& reply = m_strHostReply;

    const char* element = nullptr;
    switch (m_nHostOp) {
        case HOSTOP_ACTIVATE:
        case HOSTOP_ADD_VALUE:
        case HOSTOP_PAYMENT:
        case HOSTOP_PAYMENT_ACCEPT_NSF: element = "newOrder"; break;
        case HOSTOP_BALANCE_INQUIRY: element = "balanceInquiry"; break;
        case HOSTOP_CLOSE: element = "close"; break;
        case HOSTOP_VOID_ORDER: element = "voidOrderById"; break;
        case HOSTOP_TIMEOUT_REVERSAL: element = "timeoutReversal"; break;
        default:
            // Without a known operation there is no element to look for. This path builds an error
            // response and returns, so FinalizeResponse is not reached.
            m_nErrorCode = ERR_HOST_REPLY_UNPARSABLE;
            m_nEnvelope = ENVELOPE_ERROR;
            BuildErrorResponse();
            return;
    }

    if (GetElementStatus(reply, element) == "okay") {
        m_bApproved = true;
        m_bCaptured = true;
        m_strReplyText = "APPROVED";
        m_strOrderId = GetOrderId(reply);
        m_strReplyRefNo = m_strOrderId;
    } else {
        // An absent element gives an empty status and an empty reason, so it ends here as a
        // decline without text.
        m_strReplyText = StripXmlUnsafe(GetElementReason(reply, element));
    }

    // Runs for approved and declined replies alike. Without a usable balance both fields keep
    // their earlier values; a balance of 12.50 is 1250 cents and gives the auth code "001250".
    const auto balanceStep = [&] {
        const std::string balance = GetValueStoreBalance(reply);
        if (balance.empty()) return;
        m_strBalance = NormalizeAmount(balance);
        m_strReplyAuthCode = FormatZeroPadded(AmountToCents(m_strBalance), 6);
    };
    switch (m_nHostOp) {
        case HOSTOP_PAYMENT_ACCEPT_NSF: {
            balanceStep();
            const std::string actual = GetActualForCurrency(reply, "adjustedPayment");
            // The amount the processor actually took replaces the requested one; when the reply
            // names none, the requested amount stays.
            if (!actual.empty()) m_strAuthorize = actual;
            break;
        }
        case HOSTOP_VOID_ORDER: {
            balanceStep();
            // The void request names just an order, so the transaction code tells which kind of
            // element carries the voided amount. For other codes m_strAuthorize is left alone.
            const char* voided = m_nTranCode == TRAN_VOID_SALE ? "storedValuePayment"
                                 : m_nTranCode == TRAN_VOID_RETURN || m_nTranCode == TRAN_VOID_RELOAD ? "addValue"
                                 : m_nTranCode == TRAN_VOID_ISSUE                                     ? "activate"
                                                                                                      : nullptr;
            if (voided) {
                const std::string amount = GetAmountForCurrency(reply, voided);
                if (!amount.empty()) m_strAuthorize = amount;
            }
            break;
        }
        case HOSTOP_CLOSE: {
            const std::string balance = GetValueStoreBalance(reply);
            // On an approved close the reported balance becomes the transaction amount and the
            // card is left at zero. On a declined one it is still the card's balance, and unlike
            // in balanceStep an empty value is normalized too.
            if (m_bApproved) {
                m_strAuthorize = balance.empty() ? "0" : balance;
                m_strBalance = "0.00";
                m_strReplyAuthCode = "000000";
            } else {
                m_strBalance = NormalizeAmount(balance);
                m_strReplyAuthCode = FormatZeroPadded(AmountToCents(m_strBalance), 6);
            }
            break;
        }
        default: balanceStep(); break;
    }
    FinalizeResponse(std::string());
}
