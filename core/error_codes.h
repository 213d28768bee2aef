#pragma once
// The numeric codes that a point-of-sale client receives when a request is refused or fails, and their
// fixed texts. An error reply carries the code as six digits and the text in TextResponse.

#include <cstdint>
#include <string>
#include <string_view>

// Not codes of the table: the state of a fresh request, the result of field checks that passed (the
// same number as ERR_INVALID_COMMAND_FORMAT) and the return code of the server-version reply.
inline constexpr std::int32_t ERR_INITIAL = 1000;
inline constexpr std::int32_t ERR_FIELDS_ACCEPTED = 1003;
inline constexpr std::int32_t ERR_VERSION_REPLY = 500000;

// Request and connection failures.
inline constexpr std::int32_t ERR_CARD_TYPE_NOT_ACCEPTED = 100;
inline constexpr std::int32_t ERR_GENERAL_FAILURE = 1001;
inline constexpr std::int32_t ERR_INVALID_COMMAND_FORMAT = 1003;
inline constexpr std::int32_t ERR_INSUFFICIENT_FIELDS = 1004;
inline constexpr std::int32_t ERR_HOST_API_NOT_INITIALIZED = 1006;
inline constexpr std::int32_t ERR_HOST_TIMEOUT = 1007;
inline constexpr std::int32_t ERR_USER_ABORT = 1010;
inline constexpr std::int32_t ERR_EMPTY_COMMAND = 1011;

// Processor replies, envelope and server failures.
inline constexpr std::int32_t ERR_HOST_REPLY_TOO_SHORT = 4001;
inline constexpr std::int32_t ERR_HOST_REPLY_UNPARSABLE = 4002;
// The text is the processor's own error text of the request, not a fixed one.
inline constexpr std::int32_t ERR_HOST_FAILED = 4003;
inline constexpr std::int32_t ERR_WEAK_ENCRYPTION_NOT_SUPPORTED = 4004;
inline constexpr std::int32_t ERR_CLEAR_TEXT_NOT_SUPPORTED = 4005;
inline constexpr std::int32_t ERR_OLD_CLIENT_NOT_SUPPORTED = 4006;
inline constexpr std::int32_t ERR_UNRECOGNIZED_FORMAT = 4010;
inline constexpr std::int32_t ERR_DECRYPT_FAILED = 4011;
inline constexpr std::int32_t ERR_INVALID_CHECK_DIGIT = 4017;
inline constexpr std::int32_t ERR_NO_MERCHANT_ID = 4018;
inline constexpr std::int32_t ERR_NO_TSTREAM = 4019;
inline constexpr std::int32_t ERR_COULD_NOT_ENCRYPT_RESPONSE = 4020;
inline constexpr std::int32_t ERR_MUST_BE_SWIPED = 4021;
inline constexpr std::int32_t ERR_NO_INVOICE_NO = 4022;
inline constexpr std::int32_t ERR_NO_REF_NO = 4023;
inline constexpr std::int32_t ERR_THREAD_FAILED = 4024;
inline constexpr std::int32_t ERR_SHUTTING_DOWN = 4027;
inline constexpr std::int32_t ERR_MUST_BE_MICR = 4028;
inline constexpr std::int32_t ERR_CATEGORY_NOT_SUPPORTED = 4029;
inline constexpr std::int32_t ERR_NO_PIN_PAD_SERIAL_NO = 4030;
inline constexpr std::int32_t ERR_NO_AUTH_CODE = 4032;
inline constexpr std::int32_t ERR_USE_PORT_9000 = 4101;
inline constexpr std::int32_t ERR_USE_PORT_9100 = 4102;

// Field codes: the reply text is ERR_FIELD_PREFIX followed by the table text, which names the field.
inline constexpr std::int32_t ERR_FIELD_FIRST = 100201;
inline constexpr std::int32_t ERR_FIELD_LAST = 100244;
inline constexpr std::int32_t ERR_BAD_TRAN_TYPE = 100201;
inline constexpr std::int32_t ERR_BAD_OPERATOR_ID = 100202;
inline constexpr std::int32_t ERR_BAD_MEMO = 100203;
inline constexpr std::int32_t ERR_BAD_ACCOUNT = 100204;
inline constexpr std::int32_t ERR_BAD_EXP_DATE = 100205;
inline constexpr std::int32_t ERR_BAD_AUTH_CODE = 100206;
inline constexpr std::int32_t ERR_BAD_REF_NO = 100207;
inline constexpr std::int32_t ERR_BAD_AUTH_AMOUNT = 100208;
inline constexpr std::int32_t ERR_BAD_CASH_BACK = 100209;
inline constexpr std::int32_t ERR_BAD_GRATUITY = 100210;
inline constexpr std::int32_t ERR_BAD_PURCHASE = 100211;
inline constexpr std::int32_t ERR_BAD_MAG_STRIPE = 100212;
inline constexpr std::int32_t ERR_BAD_PIN_BLOCK = 100213;
inline constexpr std::int32_t ERR_BAD_DERIVED_KEY = 100214;
inline constexpr std::int32_t ERR_BAD_STATE_CODE = 100215;
inline constexpr std::int32_t ERR_BAD_DATE_OF_BIRTH = 100216;
inline constexpr std::int32_t ERR_BAD_CHECK_TYPE = 100217;
inline constexpr std::int32_t ERR_BAD_ROUTING_NO = 100218;
inline constexpr std::int32_t ERR_BAD_TRAN_CODE = 100219;
inline constexpr std::int32_t ERR_BAD_MERCHANT_ID = 100220;
inline constexpr std::int32_t ERR_BAD_TSTREAM = 100221;
inline constexpr std::int32_t ERR_BAD_BATCH_NO = 100222;
inline constexpr std::int32_t ERR_BAD_BATCH_ITEM_COUNT = 100223;
inline constexpr std::int32_t ERR_BAD_MICR_INPUT_TYPE = 100224;
inline constexpr std::int32_t ERR_BAD_DRIVERS_LICENSE = 100225;
inline constexpr std::int32_t ERR_BAD_SEQUENCE_NO = 100226;
inline constexpr std::int32_t ERR_BAD_CARD_TYPE = 100228;
inline constexpr std::int32_t ERR_BAD_VOUCHER_NO = 100229;
inline constexpr std::int32_t ERR_BAD_TAX_AMOUNT = 100230;
inline constexpr std::int32_t ERR_BAD_MAC_VALUE = 100231;
inline constexpr std::int32_t ERR_BAD_ACCOUNT_SELECTION = 100232;
// The second sequence-number code; it has the same text as ERR_BAD_SEQUENCE_NO.
inline constexpr std::int32_t ERR_BAD_SEQUENCE_NO_2 = 100233;
inline constexpr std::int32_t ERR_BAD_ITEM_CODE = 100239;
inline constexpr std::int32_t ERR_BAD_ITEM_QUANTITY = 100240;
inline constexpr std::int32_t ERR_BAD_ITEM_UNIT_COST = 100241;
inline constexpr std::int32_t ERR_BAD_TERMINAL_ID = 100242;
inline constexpr std::int32_t ERR_BAD_PIN_PAD_SERIAL_NO = 100243;
inline constexpr std::int32_t ERR_BAD_ITEM_TOTAL = 100244;

// What every code that the table does not hold is answered with.
inline constexpr std::int32_t ERR_UNDEFINED = 8888;
inline constexpr std::string_view ERR_UNDEFINED_TEXT = "Error to be defined.";

// Put before the table text of a field code.
inline constexpr std::string_view ERR_FIELD_PREFIX = "Invalid Field - ";

// True for the field codes, whose reply text gets ERR_FIELD_PREFIX.
constexpr bool IsFieldErrorCode(std::int32_t code) { return code >= ERR_FIELD_FIRST && code <= ERR_FIELD_LAST; }

// The table text of a code, without the field prefix. True when the table holds the code; ERR_HOST_FAILED
// is held with an empty text, since its text comes from the request. False, with an empty text, for
// every other code (ERR_UNDEFINED itself included).
bool ErrorCodeText(std::int32_t code, std::string& text);
