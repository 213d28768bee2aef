/*
 * Turns a numeric reply code into its fixed text by a binary search over a table built at compile
 * time. The search in ErrorCodeText is only right on strictly ascending codes, so IsSortedByCode
 * checks the table and a static assertion stops the build when a row is out of place. The table is
 * constant and a lookup writes only to the caller's string, so threads may look up codes at the
 * same time without a lock, each with its own string.
 */
#include "core/error_codes.h"

#include <algorithm>
#include <iterator>

namespace {

// A plain aggregate, so the braces of each table row fill the members in declared order: code
// first, then text.
struct CErrorRow {
    std::int32_t code;
    // Views a string literal, which lives as long as the program; no row allocates, and this lets
    // the whole table be a compile-time constant.
    std::string_view text;
};

// Sorted by code, so that a lookup can search it. The texts are what the clients show; they are kept
// exactly, trailing blanks and wording included.
constexpr CErrorRow ERROR_TABLE[] = {
    {ERR_CARD_TYPE_NOT_ACCEPTED, "Card Type Not Accepted"},
    {ERR_GENERAL_FAILURE, "General Failure."},
    {ERR_INVALID_COMMAND_FORMAT, "Invalid Command Format."},
    {ERR_INSUFFICIENT_FIELDS, "Insufficient Fields "},
    {ERR_HOST_API_NOT_INITIALIZED, "Brackmoore API Not Initialized."},
    {ERR_HOST_TIMEOUT, "Timeout on Response"},
    {ERR_USER_ABORT, "User Abort."},
    {ERR_EMPTY_COMMAND, "Empty command string."},
    {ERR_HOST_REPLY_TOO_SHORT, "Brackmoore Response Length Error(too short)."},
    {ERR_HOST_REPLY_UNPARSABLE, "Unable to parse response from Brackmoore(Tran Type not distinguishable)."},
    {ERR_HOST_FAILED, ""},
    {ERR_WEAK_ENCRYPTION_NOT_SUPPORTED, "Weak Encryption Request NOT supported."},
    {ERR_CLEAR_TEXT_NOT_SUPPORTED, "Clear Text Request NOT supported."},
    {ERR_OLD_CLIENT_NOT_SUPPORTED, "Old Client NOT Supported"},
    {ERR_UNRECOGNIZED_FORMAT, "Unrecognized Request Format."},
    {ERR_DECRYPT_FAILED, "Error occured while decrypting request."},
    {ERR_INVALID_CHECK_DIGIT, "Invalid Check Digit. Check Acct Number."},
    {ERR_NO_MERCHANT_ID, "Merchant ID Missing."},
    {ERR_NO_TSTREAM, "TStream Type Missing."},
    {ERR_COULD_NOT_ENCRYPT_RESPONSE, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
    {ERR_MUST_BE_SWIPED, "Data MUST BE Magnetically Entered."},
    {ERR_NO_INVOICE_NO, "Invoice Number Missing."},
    {ERR_NO_REF_NO, "Reference Number Missing."},
    {ERR_THREAD_FAILED, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Quenfold!"},
    {ERR_SHUTTING_DOWN, "Quenfold is Being Requested to ShutDown Restart Quenfold!"},
    {ERR_MUST_BE_MICR, "Data MUST BE MICR ID."},
    {ERR_CATEGORY_NOT_SUPPORTED, "Merchant Category does not support this Transaction!"},
    {ERR_NO_PIN_PAD_SERIAL_NO, "Pin Pad Serial Number Missing"},
    {ERR_NO_AUTH_CODE, "Auth Code Missing."},
    {ERR_USE_PORT_9000, "This TranType MUST BE sent to Port 9000."},
    {ERR_USE_PORT_9100, "This TranType MUST BE sent to Port 9100."},
    {ERR_BAD_TRAN_TYPE, "Transaction Type"},
    {ERR_BAD_OPERATOR_ID, "Operator Id"},
    {ERR_BAD_MEMO, "Memo"},
    {ERR_BAD_ACCOUNT, "Account Number"},
    {ERR_BAD_EXP_DATE, "Expiration Date"},
    {ERR_BAD_AUTH_CODE, "Auth Code"},
    {ERR_BAD_REF_NO, "Reference Number"},
    {ERR_BAD_AUTH_AMOUNT, "Auth Amount"},
    {ERR_BAD_CASH_BACK, "Cash Back Amount"},
    {ERR_BAD_GRATUITY, "Gratuity Amount"},
    {ERR_BAD_PURCHASE, "Purchase Amount"},
    {ERR_BAD_MAG_STRIPE, "Mag Stripe"},
    {ERR_BAD_PIN_BLOCK, "Pin Block"},
    {ERR_BAD_DERIVED_KEY, "DervdKey"},
    {ERR_BAD_STATE_CODE, "State Code"},
    {ERR_BAD_DATE_OF_BIRTH, "Date of Birth"},
    {ERR_BAD_CHECK_TYPE, "CheckType"},
    {ERR_BAD_ROUTING_NO, "Routing #"},
    {ERR_BAD_TRAN_CODE, "Invalid TranCode."},
    {ERR_BAD_MERCHANT_ID, "Merchant ID."},
    {ERR_BAD_TSTREAM, "TStream Type."},
    {ERR_BAD_BATCH_NO, "Batch Number"},
    {ERR_BAD_BATCH_ITEM_COUNT, "Batch Item Count."},
    {ERR_BAD_MICR_INPUT_TYPE, "MICR Input Type"},
    {ERR_BAD_DRIVERS_LICENSE, "Driver's License"},
    {ERR_BAD_SEQUENCE_NO, "Sequence Number"},
    {ERR_BAD_CARD_TYPE, "Card Type"},
    {ERR_BAD_VOUCHER_NO, "Voucher No"},
    {ERR_BAD_TAX_AMOUNT, "Tax Amount"},
    {ERR_BAD_MAC_VALUE, "MAC Value"},
    {ERR_BAD_ACCOUNT_SELECTION, "Account Selection"},
    {ERR_BAD_SEQUENCE_NO_2, "Sequence Number"},
    {ERR_BAD_ITEM_CODE, "Item Code"},
    {ERR_BAD_ITEM_QUANTITY, "Item Quantity"},
    {ERR_BAD_ITEM_UNIT_COST, "Unit Cost"},
    {ERR_BAD_TERMINAL_ID, "Invalid Field TerminalID"},
    {ERR_BAD_PIN_PAD_SERIAL_NO, "Pin Pad Serial Number"},
    {ERR_BAD_ITEM_TOTAL, "Total Item Cost"},
};

constexpr bool IsSortedByCode() {
    // Starts at 1 because each row is compared with the one before it; at 0 the unsigned index i -
    // 1 would wrap around.
    for (std::size_t i = 1; i < std::size(ERROR_TABLE); ++i) {
        // Equal codes fail too: with two rows for 1003, the search would only ever find the first.
        if (ERROR_TABLE[i - 1].code >= ERROR_TABLE[i].code) return false;
    }
    return true;
}
static_assert(IsSortedByCode(), "the error table must stay sorted by code, without duplicates");

}  // namespace

bool ErrorCodeText(std::int32_t code, std::string& text) {
    const auto* end = std::end(ERROR_TABLE);
    // Finds the first row whose code is not below the wanted one, which need not be a match: 1005
    // lands on the row of 1006, and 100227, a gap within the field range, on 100228.
    const auto* row = std::lower_bound(std::begin(ERROR_TABLE), end, code,
                                       [](const CErrorRow& r, std::int32_t c) { return r.code < c; });
    // The end test must come first: a code above 100244 gives the end pointer, which must not be
    // dereferenced.
    if (row == end || row->code != code) {
        // Drops what the caller's string held before, so an earlier text cannot pass for this
        // code's.
        text.clear();
        return false;
    }
    // May assign an empty text, as for 4003, so callers must tell a held code by the result and
    // not by the text.
    text.assign(row->text);
    return true;
}
