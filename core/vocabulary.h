/*
 * Gives each shared word a compile-time view of a string literal, then gathers the views in one
 * array, in the order in which they are defined. A literal lives for the whole run, so a view can
 * be kept or copied freely and is ready before other static objects are built. The array's size is
 * written out and equals the sum of the groups: 16 + 1 + 4 + 4 + 1 + 3 + 84 + 7 + 3 + 3 + 31 + 4 =
 * 161. A new word therefore needs a constant, an entry at the matching place and a larger size. An
 * entry too many fails to compile, but one too few leaves an empty view at the end.
 */
#pragma once
// The words that the server and the other programs of its family share: card types, industries,
// reversal reasons, request field names and values, transaction types and codes, and the type codes of
// the merchant parameters. Every comparison or output of one of these words goes through its constant
// here, never through a second literal. All comparisons are exact and case-sensitive.
//
// Some words are used only by other programs of the family; they are defined all the same so that the
// set stays complete and in its fixed order (VOCABULARY_TEXTS).

#include <array>
#include <cstdint>
#include <string_view>

// Card types.
inline constexpr std::string_view CARD_TYPE_AMEX = "AMEX";
inline constexpr std::string_view CARD_TYPE_VISA = "VISA";
// The text has a slash that the constant's name lacks, so a text cannot be worked out from a name.
// XmlEscape leaves the slash as it is in both places.
inline constexpr std::string_view CARD_TYPE_MC = "M/C";
inline constexpr std::string_view CARD_TYPE_DCLB = "DCLB";
inline constexpr std::string_view CARD_TYPE_CART = "CART";
inline constexpr std::string_view CARD_TYPE_DCVR = "DCVR";
inline constexpr std::string_view CARD_TYPE_JCB = "JCB";
inline constexpr std::string_view CARD_TYPE_OTHER = "OTHER";
inline constexpr std::string_view CARD_TYPE_WEX = "WEX";
inline constexpr std::string_view CARD_TYPE_VOYAGER = "VOYAGER";
inline constexpr std::string_view CARD_TYPE_DEBIT = "DEBIT";
// The group changes here from capitals to mixed case. Turning input into capitals before comparing
// would match the words above but lose this one and those below it.
inline constexpr std::string_view CARD_TYPE_PERSONAL_CHECK = "PersonalCheck";
inline constexpr std::string_view CARD_TYPE_COMPANY_CHECK = "CompanyCheck";
// Only the F is a capital, so "FoodStamp" does not match.
inline constexpr std::string_view CARD_TYPE_FOODSTAMP = "Foodstamp";
inline constexpr std::string_view CARD_TYPE_CASH = "Cash";
// Same text as TRAN_TYPE_PREPAID, so the text alone does not tell a card type from a transaction
// type; the code must know which field it came from. With the two "DEBIT" entries this leaves 161
// - 2 = 159 different texts in VOCABULARY_TEXTS, and a search there by text stops at the card
// type.
inline constexpr std::string_view CARD_TYPE_PREPAID = "PrePaid";

// The debit word of its own (same text as CARD_TYPE_DEBIT, a distinct constant).
inline constexpr std::string_view DEBIT = "DEBIT";

// Industries.
inline constexpr std::string_view INDUSTRY_RETAIL = "RETAIL";
inline constexpr std::string_view INDUSTRY_MOTO = "MOTO";
inline constexpr std::string_view INDUSTRY_ECOMMERCE = "ECOMMERCE";
inline constexpr std::string_view INDUSTRY_PETROL = "PETROL";

// Reversal reasons.
inline constexpr std::string_view REVERSAL_REASON_TIMEOUT = "BrackmooreTimeout";
// The text ends in "ToClient", which the constant's name leaves out.
inline constexpr std::string_view REVERSAL_REASON_UNDELIVERABLE = "UndeliverableToClient";
inline constexpr std::string_view REVERSAL_REASON_PREVIOUS_FAILED = "PreviousReversalFailed";
inline constexpr std::string_view REVERSAL_REASON_MAC_FAILURE = "MACFailure";

// The zero text.
inline constexpr std::string_view ZERO_TEXT = "00000";

// TStream values.
inline constexpr std::string_view TSTREAM_TRANSACTION = "Transaction";
// Not interchangeable with TRAN_TYPE_ADMINISTRATIVE, although that text begins with this one: the
// whole length counts, and 5 characters do not equal 14.
inline constexpr std::string_view TSTREAM_ADMIN = "Admin";
inline constexpr std::string_view TSTREAM_KORVANE = "Korvane";

// Request field names.
inline constexpr std::string_view FIELD_TSTREAM = "TStream";
inline constexpr std::string_view FIELD_CARD_TYPE = "CardType";
inline constexpr std::string_view FIELD_TRACK2 = "Track2";
inline constexpr std::string_view FIELD_ACCT_NO = "AcctNo";
inline constexpr std::string_view FIELD_EXP_DATE = "ExpDate";
inline constexpr std::string_view FIELD_DRIVERS_LICENSE = "DriversLicense";
inline constexpr std::string_view FIELD_STATE_CODE = "StateCode";
inline constexpr std::string_view FIELD_DATE_OF_BIRTH = "DateOfBirth";
inline constexpr std::string_view FIELD_MICR = "MICR";
inline constexpr std::string_view FIELD_ROUTING_NO = "RoutingNo";
// This constant and the next are field names; the words that stand in these fields begin with
// TRAN_CODE_ and TRAN_TYPE_.
inline constexpr std::string_view FIELD_TRAN_CODE = "TranCode";
inline constexpr std::string_view FIELD_TRAN_TYPE = "TranType";
inline constexpr std::string_view FIELD_PURCHASE = "Purchase";
inline constexpr std::string_view FIELD_CASH_BACK = "CashBack";
inline constexpr std::string_view FIELD_TAX = "Tax";
inline constexpr std::string_view FIELD_CUSTOMER_CODE = "CustomerCode";
inline constexpr std::string_view FIELD_AUTHORIZE = "Authorize";
inline constexpr std::string_view FIELD_GRATUITY = "Gratuity";
inline constexpr std::string_view FIELD_SELECTION = "Selection";
inline constexpr std::string_view FIELD_ACCOUNT_SOURCE = "AccountSource";
// "PIN" is in capitals here and in "FleetPINBlock", but "PinPadSerialNo" has "Pin". Making them
// alike would change a word that the other programs compare exactly.
inline constexpr std::string_view FIELD_PIN_BLOCK = "PINBlock";
// The short spelling "Dervd" is part of the shared word, here and in "FleetDervdKey". Writing it
// out in full in this program alone would stop the name from matching.
inline constexpr std::string_view FIELD_DERVD_KEY = "DervdKey";
inline constexpr std::string_view FIELD_MAC_VALUE = "MACValue";
inline constexpr std::string_view FIELD_SEQUENCE_NO = "SequenceNo";
inline constexpr std::string_view FIELD_PIN_PAD_SERIAL_NO = "PinPadSerialNo";
// "Que" is the spelling the programs share, so it has to stay.
inline constexpr std::string_view FIELD_REVERSAL_QUE_NO = "ReversalQueNo";
inline constexpr std::string_view FIELD_AUTH_CODE = "AuthCode";
inline constexpr std::string_view FIELD_REF_NO = "RefNo";
inline constexpr std::string_view FIELD_INVOICE_NO = "InvoiceNo";
inline constexpr std::string_view FIELD_VOUCHER_NO = "VoucherNo";
inline constexpr std::string_view FIELD_ADDRESS = "Address";
inline constexpr std::string_view FIELD_ZIP = "Zip";
// Four field names end in "ID" with both letters in capitals: this one, "MerchantID", "TerminalID"
// and "OperatorID".
inline constexpr std::string_view FIELD_SHIFT_ID = "ShiftID";
inline constexpr std::string_view FIELD_TERMINAL_NAME = "TerminalName";
inline constexpr std::string_view FIELD_MERCHANT_ID = "MerchantID";
inline constexpr std::string_view FIELD_TERMINAL_ID = "TerminalID";
inline constexpr std::string_view FIELD_OPERATOR_ID = "OperatorID";
inline constexpr std::string_view FIELD_MEMO = "Memo";
inline constexpr std::string_view FIELD_ACQ_REF_DATA = "AcqRefData";
inline constexpr std::string_view FIELD_CVV_DATA = "CVVData";
inline constexpr std::string_view FIELD_CVV_RESULT = "CVVResult";
inline constexpr std::string_view FIELD_AVS_RESULT = "AVSResult";
inline constexpr std::string_view FIELD_DUPLICATE = "Duplicate";
inline constexpr std::string_view FIELD_NAME = "Name";
inline constexpr std::string_view FIELD_BATCH_NO = "BatchNo";
inline constexpr std::string_view FIELD_BATCH_ITEM_COUNT = "BatchItemCount";
inline constexpr std::string_view FIELD_NET_BATCH_TOTAL = "NetBatchTotal";
// The eight names from here on combine Credit or Debit, Purchase or Return, and Count or Amount: 2
// * 2 * 2 = 8. Each pair keeps the count before the amount.
inline constexpr std::string_view FIELD_CREDIT_PURCHASE_COUNT = "CreditPurchaseCount";
inline constexpr std::string_view FIELD_CREDIT_PURCHASE_AMOUNT = "CreditPurchaseAmount";
inline constexpr std::string_view FIELD_CREDIT_RETURN_COUNT = "CreditReturnCount";
inline constexpr std::string_view FIELD_CREDIT_RETURN_AMOUNT = "CreditReturnAmount";
inline constexpr std::string_view FIELD_DEBIT_PURCHASE_COUNT = "DebitPurchaseCount";
inline constexpr std::string_view FIELD_DEBIT_PURCHASE_AMOUNT = "DebitPurchaseAmount";
inline constexpr std::string_view FIELD_DEBIT_RETURN_COUNT = "DebitReturnCount";
inline constexpr std::string_view FIELD_DEBIT_RETURN_AMOUNT = "DebitReturnAmount";
// "Number" is written out here and in the next name, while names such as "InvoiceNo" and "BatchNo"
// shorten it, so the ending has to be looked up.
inline constexpr std::string_view FIELD_DRIVER_NUMBER = "DriverNumber";
inline constexpr std::string_view FIELD_VEHICLE_NUMBER = "VehicleNumber";
inline constexpr std::string_view FIELD_ODOMETER_READING = "OdometerReading";
inline constexpr std::string_view FIELD_FLEET_PIN_BLOCK = "FleetPINBlock";
inline constexpr std::string_view FIELD_FLEET_DERVD_KEY = "FleetDervdKey";
// Five items of four names each follow, 20 in all. The item's number is the last character and
// runs from 1 to 5, so a loop that counts from 0 has to add one: index 0 belongs to "ItemCode1". A
// sixth item would need four more constants, four more array entries and an array size of 165.
inline constexpr std::string_view FIELD_ITEM_CODE1 = "ItemCode1";
inline constexpr std::string_view FIELD_ITEM_QUANTITY1 = "ItemQuantity1";
inline constexpr std::string_view FIELD_ITEM_UNIT_COST1 = "ItemUnitCost1";
inline constexpr std::string_view FIELD_ITEM_TOTAL1 = "ItemTotal1";
inline constexpr std::string_view FIELD_ITEM_CODE2 = "ItemCode2";
inline constexpr std::string_view FIELD_ITEM_QUANTITY2 = "ItemQuantity2";
inline constexpr std::string_view FIELD_ITEM_UNIT_COST2 = "ItemUnitCost2";
inline constexpr std::string_view FIELD_ITEM_TOTAL2 = "ItemTotal2";
inline constexpr std::string_view FIELD_ITEM_CODE3 = "ItemCode3";
inline constexpr std::string_view FIELD_ITEM_QUANTITY3 = "ItemQuantity3";
inline constexpr std::string_view FIELD_ITEM_UNIT_COST3 = "ItemUnitCost3";
inline constexpr std::string_view FIELD_ITEM_TOTAL3 = "ItemTotal3";
inline constexpr std::string_view FIELD_ITEM_CODE4 = "ItemCode4";
inline constexpr std::string_view FIELD_ITEM_QUANTITY4 = "ItemQuantity4";
inline constexpr std::string_view FIELD_ITEM_UNIT_COST4 = "ItemUnitCost4";
inline constexpr std::string_view FIELD_ITEM_TOTAL4 = "ItemTotal4";
// In VOCABULARY_TEXTS, counted from 0, the items start at 89 and take four places each, so this
// word stands at 89 + 4 * (5 - 1) = 105. A word put in anywhere before it moves that place.
inline constexpr std::string_view FIELD_ITEM_CODE5 = "ItemCode5";
inline constexpr std::string_view FIELD_ITEM_QUANTITY5 = "ItemQuantity5";
inline constexpr std::string_view FIELD_ITEM_UNIT_COST5 = "ItemUnitCost5";
inline constexpr std::string_view FIELD_ITEM_TOTAL5 = "ItemTotal5";
inline constexpr std::string_view FIELD_QUERY = "Query";
inline constexpr std::string_view FIELD_NUM_FIELDS = "NumFields";
inline constexpr std::string_view FIELD_SPECIAL = "Special";
inline constexpr std::string_view FIELD_RAW_REVERSAL_REASON = "RawReversalReason";

// TranType values.
inline constexpr std::string_view TRAN_TYPE_ADMINISTRATIVE = "Administrative";
inline constexpr std::string_view TRAN_TYPE_CREDIT = "Credit";
// Neither DEBIT nor CARD_TYPE_DEBIT can stand in for this one: "Debit" and "DEBIT" have the same
// length but differ from the second character on.
inline constexpr std::string_view TRAN_TYPE_DEBIT = "Debit";
// A type of its own, not a kind of TRAN_TYPE_DEBIT: a test for "Debit" does not match it, so code
// meant for both has to test both.
inline constexpr std::string_view TRAN_TYPE_CANADIAN_DEBIT = "CanadianDebit";
// The one transaction type written wholly in capitals.
inline constexpr std::string_view TRAN_TYPE_EBT = "EBT";
inline constexpr std::string_view TRAN_TYPE_CHECK_AUTH = "CheckAuth";
inline constexpr std::string_view TRAN_TYPE_PREPAID = "PrePaid";

// AccountSource values.
inline constexpr std::string_view ACCOUNT_SOURCE_READER = "Reader";
inline constexpr std::string_view ACCOUNT_SOURCE_KEYED = "Keyed";
inline constexpr std::string_view ACCOUNT_SOURCE_CONTACTLESS = "Contactless";

// Account types.
inline constexpr std::string_view ACCOUNT_TYPE_SAVINGS = "Savings";
inline constexpr std::string_view ACCOUNT_TYPE_CHECKING = "Checking";
// A separate word from "Checking", though both have eight letters; they differ in the fourth and
// fifth. Code that treats the two alike must name both constants.
inline constexpr std::string_view ACCOUNT_TYPE_CHEQUING = "Chequing";

// TranCodes and related words.
inline constexpr std::string_view TRAN_CODE_SALE = "Sale";
inline constexpr std::string_view TRAN_CODE_NONSF_SALE = "NoNSFSale";
inline constexpr std::string_view TRAN_CODE_RETURN = "Return";
inline constexpr std::string_view TRAN_CODE_RELOAD = "Reload";
// "Void" stands before Sale, Return, Reload and Issue only. Putting it before any other code gives
// a word outside the set, such as "VoidPreAuth".
inline constexpr std::string_view TRAN_CODE_VOID_SALE = "VoidSale";
inline constexpr std::string_view TRAN_CODE_VOID_RETURN = "VoidReturn";
inline constexpr std::string_view TRAN_CODE_VOID_RELOAD = "VoidReload";
inline constexpr std::string_view TRAN_CODE_PRE_AUTH = "PreAuth";
inline constexpr std::string_view TRAN_CODE_VOICE_AUTH = "VoiceAuth";
// Begins with the whole of TRAN_CODE_PRE_AUTH, so a test on the beginning of the text would take a
// capture for a pre-authorization. Compare the full text.
inline constexpr std::string_view TRAN_CODE_PRE_AUTH_CAPTURE = "PreAuthCapture";
inline constexpr std::string_view TRAN_CODE_AUTH_ONLY = "AuthOnly";
inline constexpr std::string_view TRAN_CODE_OVERRIDE = "Override";
inline constexpr std::string_view TRAN_CODE_ADJUST = "Adjust";
// A word like the others, not the lack of one: an empty or absent code does not equal "None".
inline constexpr std::string_view TRAN_CODE_NONE = "None";
inline constexpr std::string_view TRAN_CODE_ILLEGIBLE = "Illegible";
inline constexpr std::string_view TRAN_CODE_BALANCE = "Balance";
// The text has a capital O, although the constant's name runs the two parts together.
inline constexpr std::string_view TRAN_CODE_CASHOUT = "CashOut";
inline constexpr std::string_view TRAN_CODE_VOUCHER = "Voucher";
inline constexpr std::string_view TRAN_CODE_VOUCHER_RETURN = "VoucherReturn";
inline constexpr std::string_view TRAN_CODE_ISSUE = "Issue";
inline constexpr std::string_view TRAN_CODE_VOID_ISSUE = "VoidIssue";
// Differs from TRAN_CODE_VOID_SALE, as "ReverseReturn" does from "VoidReturn"; a test for one form
// does not catch the other.
inline constexpr std::string_view TRAN_CODE_REVERSE_SALE = "ReverseSale";
inline constexpr std::string_view TRAN_CODE_REVERSE_RETURN = "ReverseReturn";
inline constexpr std::string_view TRAN_CODE_BATCH_CLEAR = "BatchClear";
// Shares its length and its first seven characters, "BatchCl", with "BatchClear", so only the last
// three letters tell the two codes apart.
inline constexpr std::string_view TRAN_CODE_BATCH_CLOSE = "BatchClose";
inline constexpr std::string_view TRAN_CODE_BATCH_SUMMARY = "BatchSummary";
inline constexpr std::string_view TRAN_CODE_ITEM_DETAIL = "ItemDetail";
inline constexpr std::string_view TRAN_CODE_KEY_CHANGE = "KeyChange";
inline constexpr std::string_view TRAN_CODE_SERVER_VERSION = "ServerVersion";
// The field FIELD_QUERY has the shorter text "Query"; this one is a transaction code.
inline constexpr std::string_view TRAN_CODE_SQL_QUERY = "SQLQuery";
inline constexpr std::string_view TRAN_CODE_DATA_TRAN = "DataTran";

// Merchant parameter type codes.
inline constexpr std::string_view PARAM_TYPE_NS1 = "NS1";
inline constexpr std::string_view PARAM_TYPE_YN1 = "YN1";
inline constexpr std::string_view PARAM_TYPE_AN1 = "AN1";
// Differs from "AN1" in the digit alone, so all three characters have to be compared.
inline constexpr std::string_view PARAM_TYPE_AN2 = "AN2";

// Merchant parameter keys: FIRST_PARM to LAST_PARM; a parameter reply holds MAX_PARM + 1 records.
inline constexpr std::int32_t NUM_PARMS = 12;
// The highest key, not a size: an array indexed by key needs 12 + 1 = 13 places.
inline constexpr std::int32_t MAX_PARM = 12;
// Key 0 is a real parameter, so 0 cannot serve as a mark for "no key".
inline constexpr std::int32_t FIRST_PARM = 0;
// Belongs to the range: a loop has to run while the key is <= LAST_PARM, which visits 0 to 12, or
// 13 keys, one for each record of a reply. With < it would miss key 12. This number and MAX_PARM
// are written separately, so they have to change together.
inline constexpr std::int32_t LAST_PARM = 12;

// The whole set of texts in its fixed order.
inline constexpr std::array<std::string_view, 161> VOCABULARY_TEXTS = {
    CARD_TYPE_AMEX,
    CARD_TYPE_VISA,
    CARD_TYPE_MC,
    CARD_TYPE_DCLB,
    CARD_TYPE_CART,
    CARD_TYPE_DCVR,
    CARD_TYPE_JCB,
    CARD_TYPE_OTHER,
    CARD_TYPE_WEX,
    CARD_TYPE_VOYAGER,
    CARD_TYPE_DEBIT,
    CARD_TYPE_PERSONAL_CHECK,
    CARD_TYPE_COMPANY_CHECK,
    CARD_TYPE_FOODSTAMP,
    CARD_TYPE_CASH,
    CARD_TYPE_PREPAID,

    DEBIT,

    INDUSTRY_RETAIL,
    INDUSTRY_MOTO,
    INDUSTRY_ECOMMERCE,
    INDUSTRY_PETROL,

    REVERSAL_REASON_TIMEOUT,
    REVERSAL_REASON_UNDELIVERABLE,
    REVERSAL_REASON_PREVIOUS_FAILED,
    REVERSAL_REASON_MAC_FAILURE,

    ZERO_TEXT,

    TSTREAM_TRANSACTION,
    TSTREAM_ADMIN,
    TSTREAM_KORVANE,

    FIELD_TSTREAM,
    FIELD_CARD_TYPE,
    FIELD_TRACK2,
    FIELD_ACCT_NO,
    FIELD_EXP_DATE,
    FIELD_DRIVERS_LICENSE,
    FIELD_STATE_CODE,
    FIELD_DATE_OF_BIRTH,
    FIELD_MICR,
    FIELD_ROUTING_NO,
    FIELD_TRAN_CODE,
    FIELD_TRAN_TYPE,
    FIELD_PURCHASE,
    FIELD_CASH_BACK,
    FIELD_TAX,
    FIELD_CUSTOMER_CODE,
    FIELD_AUTHORIZE,
    FIELD_GRATUITY,
    FIELD_SELECTION,
    FIELD_ACCOUNT_SOURCE,
    FIELD_PIN_BLOCK,
    FIELD_DERVD_KEY,
    FIELD_MAC_VALUE,
    FIELD_SEQUENCE_NO,
    FIELD_PIN_PAD_SERIAL_NO,
    FIELD_REVERSAL_QUE_NO,
    FIELD_AUTH_CODE,
    FIELD_REF_NO,
    FIELD_INVOICE_NO,
    FIELD_VOUCHER_NO,
    FIELD_ADDRESS,
    FIELD_ZIP,
    FIELD_SHIFT_ID,
    FIELD_TERMINAL_NAME,
    FIELD_MERCHANT_ID,
    FIELD_TERMINAL_ID,
    FIELD_OPERATOR_ID,
    FIELD_MEMO,
    FIELD_ACQ_REF_DATA,
    FIELD_CVV_DATA,
    FIELD_CVV_RESULT,
    FIELD_AVS_RESULT,
    FIELD_DUPLICATE,
    FIELD_NAME,
    FIELD_BATCH_NO,
    FIELD_BATCH_ITEM_COUNT,
    FIELD_NET_BATCH_TOTAL,
    FIELD_CREDIT_PURCHASE_COUNT,
    FIELD_CREDIT_PURCHASE_AMOUNT,
    FIELD_CREDIT_RETURN_COUNT,
    FIELD_CREDIT_RETURN_AMOUNT,
    FIELD_DEBIT_PURCHASE_COUNT,
    FIELD_DEBIT_PURCHASE_AMOUNT,
    FIELD_DEBIT_RETURN_COUNT,
    FIELD_DEBIT_RETURN_AMOUNT,
    FIELD_DRIVER_NUMBER,
    FIELD_VEHICLE_NUMBER,
    FIELD_ODOMETER_READING,
    FIELD_FLEET_PIN_BLOCK,
    FIELD_FLEET_DERVD_KEY,
    FIELD_ITEM_CODE1,
    FIELD_ITEM_QUANTITY1,
    FIELD_ITEM_UNIT_COST1,
    FIELD_ITEM_TOTAL1,
    FIELD_ITEM_CODE2,
    FIELD_ITEM_QUANTITY2,
    FIELD_ITEM_UNIT_COST2,
    FIELD_ITEM_TOTAL2,
    FIELD_ITEM_CODE3,
    FIELD_ITEM_QUANTITY3,
    FIELD_ITEM_UNIT_COST3,
    FIELD_ITEM_TOTAL3,
    FIELD_ITEM_CODE4,
    FIELD_ITEM_QUANTITY4,
    FIELD_ITEM_UNIT_COST4,
    FIELD_ITEM_TOTAL4,
    FIELD_ITEM_CODE5,
    FIELD_ITEM_QUANTITY5,
    FIELD_ITEM_UNIT_COST5,
    FIELD_ITEM_TOTAL5,
    FIELD_QUERY,
    FIELD_NUM_FIELDS,
    FIELD_SPECIAL,
    FIELD_RAW_REVERSAL_REASON,

    TRAN_TYPE_ADMINISTRATIVE,
    TRAN_TYPE_CREDIT,
    TRAN_TYPE_DEBIT,
    TRAN_TYPE_CANADIAN_DEBIT,
    TRAN_TYPE_EBT,
    TRAN_TYPE_CHECK_AUTH,
    TRAN_TYPE_PREPAID,

    ACCOUNT_SOURCE_READER,
    ACCOUNT_SOURCE_KEYED,
    ACCOUNT_SOURCE_CONTACTLESS,

    ACCOUNT_TYPE_SAVINGS,
    ACCOUNT_TYPE_CHECKING,
    ACCOUNT_TYPE_CHEQUING,

    TRAN_CODE_SALE,
    TRAN_CODE_NONSF_SALE,
    TRAN_CODE_RETURN,
    TRAN_CODE_RELOAD,
    TRAN_CODE_VOID_SALE,
    TRAN_CODE_VOID_RETURN,
    TRAN_CODE_VOID_RELOAD,
    TRAN_CODE_PRE_AUTH,
    TRAN_CODE_VOICE_AUTH,
    TRAN_CODE_PRE_AUTH_CAPTURE,
    TRAN_CODE_AUTH_ONLY,
    TRAN_CODE_OVERRIDE,
    TRAN_CODE_ADJUST,
    TRAN_CODE_NONE,
    TRAN_CODE_ILLEGIBLE,
    TRAN_CODE_BALANCE,
    TRAN_CODE_CASHOUT,
    TRAN_CODE_VOUCHER,
    TRAN_CODE_VOUCHER_RETURN,
    TRAN_CODE_ISSUE,
    TRAN_CODE_VOID_ISSUE,
    TRAN_CODE_REVERSE_SALE,
    TRAN_CODE_REVERSE_RETURN,
    TRAN_CODE_BATCH_CLEAR,
    TRAN_CODE_BATCH_CLOSE,
    TRAN_CODE_BATCH_SUMMARY,
    TRAN_CODE_ITEM_DETAIL,
    TRAN_CODE_KEY_CHANGE,
    TRAN_CODE_SERVER_VERSION,
    TRAN_CODE_SQL_QUERY,
    TRAN_CODE_DATA_TRAN,

    PARAM_TYPE_NS1,
    PARAM_TYPE_YN1,
    PARAM_TYPE_AN1,
    PARAM_TYPE_AN2,
};
