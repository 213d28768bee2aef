// Splitting the decrypted payload into its fields, checking them in a fixed order and copying what the
// rest of the system needs into the request. The first failed check leaves its code in m_nErrorCode and
// the tran code 0, which refuses the request.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "core/amounts.h"
#include "core/error_codes.h"
#include "core/request.h"
#include "core/text_fields.h"
#include "core/vocabulary.h"

namespace {

// The character 0x1C between the pieces of the payload. A field value cannot contain it, because
// SplitPayload cuts there before it looks at any name.
constexpr char FIELD_SEPARATOR = '\x1c';  // FS

// Expiry (MMYY) of a keyed card that was sent without one.
constexpr std::string_view DEFAULT_EXP_DATE = "1249";

// These lengths shorten a value without an error. Leftmost keeps the start of names, operator
// fields and the memo, while Rightmost keeps the end of invoice numbers and void auth codes.
// MIN_ACCOUNT_LENGTH and EXP_DATE_LENGTH are different: a value that breaks them refuses the
// request.
constexpr std::size_t NAME_LENGTH = 30;
constexpr std::size_t OPERATOR_FIELD_LENGTH = 20;  // OperatorID, ShiftID, TerminalName
constexpr std::size_t MEMO_LENGTH = 40;
constexpr std::size_t INVOICE_NO_LENGTH = 25;
constexpr std::size_t VOID_AUTH_CODE_LENGTH = 6;
constexpr std::size_t MIN_ACCOUNT_LENGTH = 4;
constexpr std::size_t EXP_DATE_LENGTH = 4;

// Accepted TranCodes of a stored-value transaction, in the order they are compared.
struct CTranCodeWord {
    std::string_view word;
    // Must not be 0, because ParsePrePaidRequest takes 0 to mean that no word matched.
    std::int32_t code;
};
constexpr CTranCodeWord PREPAID_TRAN_CODES[] = {
    {TRAN_CODE_ISSUE, TRAN_ISSUE},
    {TRAN_CODE_SALE, TRAN_SALE},
    {TRAN_CODE_RETURN, TRAN_RETURN},
    {TRAN_CODE_RELOAD, TRAN_RELOAD},
    {TRAN_CODE_VOID_SALE, TRAN_VOID_SALE},
    {TRAN_CODE_VOID_RETURN, TRAN_VOID_RETURN},
    {TRAN_CODE_VOID_RELOAD, TRAN_VOID_RELOAD},
    {TRAN_CODE_CASHOUT, TRAN_CASHOUT},
    {TRAN_CODE_BALANCE, TRAN_BALANCE},
    {TRAN_CODE_VOID_ISSUE, TRAN_VOID_ISSUE},
    {TRAN_CODE_NONSF_SALE, TRAN_NONSF_SALE},
};

// Line-item field names, item by item.
struct CLineItemFields {
    // The four names of one item. ParseLineItems treats the item as absent when its code field is
    // absent, whatever the other three hold.
    std::string_view code;
    std::string_view quantity;
    std::string_view unitCost;
    std::string_view total;
};
// The row index is also the index into m_LineItems, so the order of the rows decides where each
// item is stored.
constexpr CLineItemFields LINE_ITEM_FIELDS[LINE_ITEM_COUNT] = {
    {FIELD_ITEM_CODE1, FIELD_ITEM_QUANTITY1, FIELD_ITEM_UNIT_COST1, FIELD_ITEM_TOTAL1},
    {FIELD_ITEM_CODE2, FIELD_ITEM_QUANTITY2, FIELD_ITEM_UNIT_COST2, FIELD_ITEM_TOTAL2},
    {FIELD_ITEM_CODE3, FIELD_ITEM_QUANTITY3, FIELD_ITEM_UNIT_COST3, FIELD_ITEM_TOTAL3},
    {FIELD_ITEM_CODE4, FIELD_ITEM_QUANTITY4, FIELD_ITEM_UNIT_COST4, FIELD_ITEM_TOTAL4},
    {FIELD_ITEM_CODE5, FIELD_ITEM_QUANTITY5, FIELD_ITEM_UNIT_COST5, FIELD_ITEM_TOTAL5},
};

// Each FS-separated piece split at its first '='; pieces without '=' are ignored and a later piece
// with the same name replaces an earlier one.
CRequestFieldMap SplitPayload(const std::string& payload) {
    CRequestFieldMap fields;
    CFieldMap pieces;
    SplitFields(FIELD_SEPARATOR, payload, pieces);
    for (const auto& [number, piece] : pieces) {
        // Splitting at the first '=' keeps any later one in the value. Track data needs this: a
        // value of 5000123=2512101 must arrive whole, since ParsePrePaidRequest looks for that
        // inner '='.
        const std::size_t eq = piece.find('=');
        if (eq == std::string::npos) continue;
        // A piece that ends at its '=' is stored with an empty value, so Has and Find report the
        // field as present.
        fields.insert_or_assign(piece.substr(0, eq), piece.substr(eq + 1));
    }
    return fields;
}

// Tells a missing field (nullopt) from one sent empty (an empty string). The callers rely on that
// difference to choose between a default, an error and a plain copy.
std::optional<std::string> Find(const CRequestFieldMap& fields, std::string_view name) {
    const auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return it->second;
}

bool Has(const CRequestFieldMap& fields, std::string_view name) { return fields.find(name) != fields.end(); }

// Exact, case-sensitive comparison. A missing field gives false, just like a different value.
bool ValueIs(const CRequestFieldMap& fields, std::string_view name, std::string_view value) {
    const auto it = fields.find(name);
    return it != fields.end() && it->second == value;
}

std::string Leftmost(const std::string& text, std::size_t count) { return text.substr(0, count); }

// The size test has to come first: for a text shorter than count the unsigned subtraction would
// wrap to a huge position and substr would throw.
std::string Rightmost(const std::string& text, std::size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

// Drops the point without scaling, so 12.34 becomes 1234, which counts in hundredths. The number
// of decimals in the text therefore decides the unit of the result.
void RemoveSigns(std::string& text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '.' || c == '-' || c == '+'; }),
               text.end());
}

// The transactions that must carry the AuthCode of the one they undo.
bool IsVoid(std::int32_t nTranCode) {
    return nTranCode == TRAN_VOID_ISSUE || nTranCode == TRAN_VOID_SALE || nTranCode == TRAN_VOID_RETURN ||
           nTranCode == TRAN_VOID_RELOAD;
}

}  // namespace

// Success is read from m_nTranCode, not from a return value, so it has to be 0 before the call.
// Changing the envelope to ENVELOPE_ERROR makes FinalizeResponse send the document it is handed,
// unencrypted, where ENVELOPE_OK would send the request's own encrypted reply.
void CRequest::ParseRequest() {
    if (m_nEnvelope != ENVELOPE_OK) return;
    ParseTStream();
    if (m_nTranCode == 0) m_nEnvelope = ENVELOPE_ERROR;
}

// The order of the checks decides which error a client sees when several fields are wrong. Values
// copied before a failing check stay in the request.
void CRequest::ParseTStream() {
    // Stands until a check fails; each refusal below and in the two parsers called from here
    // overwrites it.
    m_nErrorCode = ERR_FIELDS_ACCEPTED;
    const CRequestFieldMap fields = SplitPayload(m_strRequest);

    const auto tstream = Find(fields, FIELD_TSTREAM);
    if (!tstream) {
        m_nErrorCode = ERR_NO_TSTREAM;
        return;
    }
    const bool bTransaction = *tstream == TSTREAM_TRANSACTION;
    if (!bTransaction && *tstream != TSTREAM_ADMIN) {
        m_nErrorCode = ERR_BAD_TSTREAM;
        return;
    }
    // Stored once the value is known to be one of the two accepted ones, because
    // BuildReplyDocument chooses between the admin and the transaction reply by it.
    m_strTStream = *tstream;

    if (const auto v = Find(fields, FIELD_TERMINAL_ID)) m_strTerminalID = *v;
    if (const auto v = Find(fields, FIELD_NAME)) m_strName = Leftmost(*v, NAME_LENGTH);

    // Presence alone is checked and the value is not kept. The MerchantID in the reply comes from
    // the settings.
    if (!Has(fields, FIELD_MERCHANT_ID)) {
        m_nErrorCode = ERR_NO_MERCHANT_ID;
        return;
    }

    if (const auto v = Find(fields, FIELD_OPERATOR_ID)) m_strOperatorID = Leftmost(*v, OPERATOR_FIELD_LENGTH);
    if (const auto v = Find(fields, FIELD_SHIFT_ID)) m_strShiftID = Leftmost(*v, OPERATOR_FIELD_LENGTH);
    if (const auto v = Find(fields, FIELD_TERMINAL_NAME)) m_strTerminalName = Leftmost(*v, OPERATOR_FIELD_LENGTH);
    if (const auto v = Find(fields, FIELD_MEMO)) m_strMemo = Leftmost(*v, MEMO_LENGTH);
    // Both flags are assigned even when their field is missing, which makes them false.
    m_bOverride = ValueIs(fields, FIELD_DUPLICATE, TRAN_CODE_OVERRIDE);
    m_bContactless = ValueIs(fields, FIELD_ACCOUNT_SOURCE, ACCOUNT_SOURCE_CONTACTLESS);

    // Only a missing TranType is caught here. A wrong value is reported further down, after the
    // invoice and reference numbers have been checked.
    if (bTransaction && !Has(fields, FIELD_TRAN_TYPE)) {
        m_nErrorCode = ERR_BAD_TRAN_TYPE;
        return;
    }
    // Admin requests leave here, so they need neither an invoice number nor a reference number.
    if (!bTransaction) {
        ParseAdminRequest(fields);
        return;
    }

    const auto invoiceNo = Find(fields, FIELD_INVOICE_NO);
    if (!invoiceNo) {
        m_nErrorCode = ERR_NO_INVOICE_NO;
        return;
    }
    // Keeps the last 25 characters: an invoice number of 30 loses its first 5.
    m_strInvoiceNo = Rightmost(*invoiceNo, INVOICE_NO_LENGTH);
    const auto refNo = Find(fields, FIELD_REF_NO);
    if (!refNo) {
        m_nErrorCode = ERR_NO_REF_NO;
        return;
    }
    m_strRefNo = *refNo;
    if (!ValueIs(fields, FIELD_TRAN_TYPE, TRAN_TYPE_PREPAID)) {
        m_nErrorCode = ERR_BAD_TRAN_TYPE;
        return;
    }
    // The returned bool can be ignored, since ParseRequest judges the outcome by m_nTranCode.
    ParsePrePaidRequest(fields);
}

bool CRequest::ParseAdminRequest(const CRequestFieldMap& fields) {
    if (!ValueIs(fields, FIELD_TRAN_CODE, TRAN_CODE_SERVER_VERSION)) {
        m_nErrorCode = ERR_BAD_TRAN_CODE;
        return false;
    }
    m_nTranCode = TRAN_SERVER_VERSION;
    m_strTranCodeName = GetTranCodeName(m_nTranCode);
    return true;
}

// Works with a local tran code and local account data while checks can still fail, and sets
// m_nTranCode at the end. Every false return has put its reason in m_nErrorCode first.
bool CRequest::ParsePrePaidRequest(const CRequestFieldMap& fields) {
    m_bSwiped = false;

    std::int32_t nTranCode = 0;
    if (const auto word = Find(fields, FIELD_TRAN_CODE)) {
        for (const auto& entry : PREPAID_TRAN_CODES) {
            if (*word == entry.word) {
                nTranCode = entry.code;
                break;
            }
        }
    }
    if (nTranCode == 0) {
        m_nErrorCode = ERR_BAD_TRAN_CODE;
        return false;
    }

    std::string strAuthCode;
    if (IsVoid(nTranCode)) {
        const auto authCode = Find(fields, FIELD_AUTH_CODE);
        if (!authCode) {
            m_nErrorCode = ERR_NO_AUTH_CODE;
            return false;
        }
        strAuthCode = *authCode;
        // The full code is kept here; void sales and void returns shorten it near the end of the
        // method.
        m_strAuthCode = strAuthCode;
    }

    if (const auto cvv = Find(fields, FIELD_CVV_DATA)) {
        m_strCVVData = *cvv;
        m_bCVVPresent = true;
    }

    const auto track2 = Find(fields, FIELD_TRACK2);
    const auto acctNo = Find(fields, FIELD_ACCT_NO);
    std::string strAccount;
    // Track data wins when both Track2 and AcctNo are sent, and AcctNo is then ignored.
    if (track2) {
        m_bSwiped = true;
        strAccount = *track2;
    } else if (acctNo) {
        strAccount = *acctNo;
    } else {
        m_nErrorCode = ERR_BAD_ACCOUNT;
        return false;
    }

    std::string strExpiry;
    if (!m_bSwiped) {
        const auto expDate = Find(fields, FIELD_EXP_DATE);
        // The default applies only to a missing field. One sent empty has length 0 and is refused
        // like any other wrong length.
        if (!expDate) {
            strExpiry = DEFAULT_EXP_DATE;
        } else if (expDate->size() != EXP_DATE_LENGTH) {
            m_nErrorCode = ERR_BAD_EXP_DATE;
            return false;
        } else {
            strExpiry = *expDate;
        }
    }

    // Also catches a Track2 or AcctNo that was sent empty, which Find reports as present.
    if (strAccount.size() < MIN_ACCOUNT_LENGTH) {
        m_nErrorCode = ERR_BAD_ACCOUNT;
        return false;
    }

    if (const auto purchase = Find(fields, FIELD_PURCHASE)) {
        if (!IsValidAmount(*purchase)) {
            m_nErrorCode = ERR_BAD_PURCHASE;
            return false;
        }
        m_strPurchase = AmountDigits(*purchase);
        m_strAuthorize = m_strPurchase;
        // The digits count in the smallest unit, so 0.01 becomes 001 and passes, while 0.00
        // becomes 000 and is refused. Balance and cashout requests may carry zero.
        if (nTranCode != TRAN_BALANCE && nTranCode != TRAN_CASHOUT && LeadingNumber(m_strPurchase) < 1) {
            m_nErrorCode = ERR_BAD_AUTH_AMOUNT;
            // Only a balance request may leave Purchase out; it is then treated as 0.00. A cashout
            // may send zero but has to send the field.
            return false;
        }
    } else if (nTranCode == TRAN_BALANCE) {
        m_strPurchase = AmountDigits("0.00");
        m_strAuthorize = m_strPurchase;
    } else {
        m_nErrorCode = ERR_BAD_PURCHASE;
        return false;
    }

    if (m_bSwiped) {
        m_strTrack2 = *track2;
        const std::size_t e = m_strTrack2.find('=');
        if (e != std::string::npos) {
            m_strAcctNo = m_strTrack2.substr(0, e);
            // Makes sure that four characters follow the '='. With the '=' at index 7 the track
            // needs at least 12 characters.
            if (m_strTrack2.size() > e + 4) {
                const std::string yymm = m_strTrack2.substr(e + 1, 4);
                // The track holds the expiry as YYMM and the request keeps MMYY: 5000123=2512101
                // gives yymm 2512 and an expiry of 1225.
                m_strExpDate = yymm.substr(2, 2) + yymm.substr(0, 2);
            }
        }
    } else {
        m_strAcctNo = *acctNo;
        m_strExpDate = strExpiry;
    }

    // Fixed values for stored-value cards. GetCardTypeFromAccount, which sets the same two members
    // from the account number, is not consulted here.
    m_bCardFlag = true;
    m_chCardLetter = 'P';

    if (nTranCode == TRAN_VOID_SALE || nTranCode == TRAN_VOID_RETURN) {
        // Keeps the last six characters, so 12345678 becomes 345678. Void issue and void reload
        // keep the code as it was sent.
        m_strAuthCode = Rightmost(strAuthCode, VOID_AUTH_CODE_LENGTH);
    }

    // This assignment accepts the request, so it has to stay behind the last check that can fail.
    // Set earlier, it would let a request with a later error through ParseRequest.
    m_nTranCode = nTranCode;
    m_strTranCodeName = GetTranCodeName(nTranCode);
    m_strCardType = CARD_TYPE_PREPAID;
    return true;
}

// An empty amount counts as .00 and gives 00; 5.25 gives 525.
std::string CRequest::AmountDigits(const std::string& strAmount) {
    std::string digits = strAmount.empty() ? std::string(".00") : strAmount;
    RemoveSigns(digits);
    return digits;
}

// Like AmountDigits but with three decimals for an empty text, which gives 000; 1.500 gives 1500.
std::string CRequest::QuantityDigits(const std::string& strQuantity) {
    std::string digits = strQuantity.empty() ? std::string(".000") : strQuantity;
    RemoveSigns(digits);
    return digits;
}

// Checks and converts one number of a line item. A missing field is validated as an empty text,
// and strValue is left alone when the check fails.
bool CRequest::ParseAmountField(const CRequestFieldMap& fields, std::string_view name, bool bQuantity,
                                std::int32_t nErrorCode, std::string& strValue) {
    const std::string text = Find(fields, name).value_or(std::string());
    if (bQuantity ? !IsValidQuantity(text) : !IsValidAmount(text)) {
        m_nErrorCode = nErrorCode;
        return false;
    }
    strValue = bQuantity ? QuantityDigits(text) : AmountDigits(text);
    return true;
}

// Items are independent, so a gap between them is allowed. On a failure the items already read,
// and the code of the failing one, stay in m_LineItems.
bool CRequest::ParseLineItems(const CRequestFieldMap& fields) {
    for (std::size_t n = 0; n < LINE_ITEM_COUNT; ++n) {
        const CLineItemFields& names = LINE_ITEM_FIELDS[n];
        auto code = Find(fields, names.code);
        if (!code) continue;
        // Two-character codes get a leading zero, so 12 becomes 012. Any length other than three
        // after that is refused.
        if (code->size() == 2) code->insert(0, 1, '0');
        if (code->size() != 3) {
            m_nErrorCode = ERR_BAD_ITEM_CODE;
            return false;
        }
        CLineItem& item = m_LineItems[n];
        item.m_strItemCode = *code;
        if (!ParseAmountField(fields, names.quantity, true, ERR_BAD_ITEM_QUANTITY, item.m_strQuantity)) return false;
        // The unit cost follows the quantity rules, unlike the total, which is checked and
        // converted as an amount.
        if (!ParseAmountField(fields, names.unitCost, true, ERR_BAD_ITEM_UNIT_COST, item.m_strUnitCost)) return false;
        if (!ParseAmountField(fields, names.total, false, ERR_BAD_ITEM_TOTAL, item.m_strTotal)) return false;
    }
    return true;
}

// Picks the type by the first digit, then by length and longer prefixes. It also overwrites
// m_chCardLetter and m_bCardFlag on every call, so it is not a pure lookup.
std::string CRequest::GetCardTypeFromAccount(const std::string& strAccount) {
    const std::size_t length = strAccount.size();
    const std::string first2 = strAccount.substr(0, std::min<std::size_t>(2, length));
    const std::string first4 = strAccount.substr(0, std::min<std::size_t>(4, length));
    const std::string first6 = strAccount.substr(0, std::min<std::size_t>(6, length));
    const char first = length > 0 ? strAccount[0] : '\0';

    // The result for an account that no branch recognises, including an empty one, whose first
    // character is read as '\0'.
    std::string_view type = CARD_TYPE_OTHER;
    char letter = 'O';
    bool flag = true;
    switch (first) {
        case '1':
            if (length == 15 && first4 == "1800") {
                type = CARD_TYPE_JCB;
                letter = 'J';
            }
            break;
        case '2':
            if (length == 15 && first4 == "2131") {
                type = CARD_TYPE_JCB;
                letter = 'J';
            }
            break;
        case '3':
            if (length == 15 && (first2 == "34" || first2 == "37")) {
                type = CARD_TYPE_AMEX;
            } else if (length == 14 && first2 == "36") {
                type = CARD_TYPE_MC;
            } else if (length == 14 && (first2 == "30" || first2 == "38")) {
                type = CARD_TYPE_DCLB;
            } else if (length == 16 && LeadingNumber(first4) >= 3528 && LeadingNumber(first4) <= 3589) {
                type = CARD_TYPE_JCB;
            }
            break;
        case '4':
            if (length == 13 || length == 16 || length == 19) {
                type = CARD_TYPE_VISA;
                letter = 'V';
                // The flag is cleared only here and in the '5' branch; every other outcome leaves
                // it true.
                flag = false;
            }
            break;
        case '5':
            if (length == 16) {
                type = CARD_TYPE_MC;
                letter = 'M';
                flag = false;
            }
            break;
        case '6':
            if (length == 16 && (first4 == "6011" || first2 == "65")) {
                type = CARD_TYPE_DCVR;
                letter = 'D';
            } else if (length == 19 && first6 == "690046") {
                type = CARD_TYPE_WEX;
                letter = 'W';
            }
            break;
        case '7':
            if (length == 19 && first4 == "7088") {
                type = CARD_TYPE_VOYAGER;
                letter = 'V';
            }
            break;
        case '8':
            if (length == 13 && first2 == "81") {
                type = CARD_TYPE_DCLB;
                letter = 'C';
            }
            break;
        default: break;
    }
    m_chCardLetter = letter;
    m_bCardFlag = flag;
    return std::string(type);
}

// The Luhn check: every second digit from the right is doubled and the total must be a multiple of
// 10. For 59 the 9 counts as it is and the 5 becomes 10, then 1, so the sum is 10 and the number
// is valid.
bool CRequest::IsCheckDigitValid(const std::string& strAccount) {
    if (strAccount.empty()) return false;
    int sum = 0;
    bool doubled = false;
    // Runs from the right because the doubling is counted from the last digit, whatever the length
    // of the number.
    for (auto it = strAccount.rbegin(); it != strAccount.rend(); ++it) {
        // A blank, a dash or any other non-digit makes the number invalid. The cast is needed
        // because isdigit is undefined for negative char values.
        if (std::isdigit(static_cast<unsigned char>(*it)) == 0) return false;
        int digit = *it - '0';
        if (doubled) {
            digit *= 2;
            // Subtracting 9 equals adding the two digits of the doubled value: 14 gives 5, which
            // is 1 + 4.
            if (digit > 9) digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}
