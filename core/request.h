#pragma once
// One point-of-sale transaction from the arrival of its framed message until its reply has been sent.
// A request is never shared between threads: every holder works on its own copy (copy constructor and
// assignment) and writes changes back into the request queue by sequence number. The copies share only
// the unwrapped session key, which nothing changes.

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct CryptKey;
}

// Queue status (CRequest::m_nStatus).
inline constexpr std::int32_t REQ_NEW = 1;           // accepted, waiting for a transaction thread
inline constexpr std::int32_t REQ_IN_PROGRESS = 2;   // handed to a transaction thread
inline constexpr std::int32_t REQ_ABORTED = 3;       // cancelled by an abort request of the same client
inline constexpr std::int32_t REQ_HOST_TIMEOUT = 4;  // sent to the processor, no reply in time
inline constexpr std::int32_t REQ_HOST_FAILED = 5;   // connection or exchange with the processor failed
inline constexpr std::int32_t REQ_INTERNAL_ERROR =
    6;  // the server could not carry it to the host (no thread, refused id, no request XML)
inline constexpr std::int32_t REQ_DONE = 7;            // answered; to be removed from the queue
inline constexpr std::int32_t REQ_REPLY_RECEIVED = 8;  // the processor's reply waits to be parsed

// Envelope state (CRequest::m_nEnvelope).
inline constexpr std::int32_t ENVELOPE_OK = 0;     // decrypted and accepted; replies are encrypted
inline constexpr std::int32_t ENVELOPE_ABORT = 1;  // an abort request; it never gets a reply
inline constexpr std::int32_t ENVELOPE_ERROR = 2;  // refused; the reply is an error reply in clear

// Internal tran codes (CRequest::m_nTranCode); 0 until a request is accepted.
inline constexpr std::int32_t TRAN_ISSUE = 60;
inline constexpr std::int32_t TRAN_VOID_ISSUE = 61;
inline constexpr std::int32_t TRAN_SALE = 62;
inline constexpr std::int32_t TRAN_RETURN = 63;
inline constexpr std::int32_t TRAN_RELOAD = 64;
inline constexpr std::int32_t TRAN_VOID_SALE = 65;
inline constexpr std::int32_t TRAN_VOID_RETURN = 66;
inline constexpr std::int32_t TRAN_VOID_RELOAD = 67;
inline constexpr std::int32_t TRAN_BALANCE = 68;
inline constexpr std::int32_t TRAN_NONSF_SALE = 69;
inline constexpr std::int32_t TRAN_CASHOUT = 70;
inline constexpr std::int32_t TRAN_SERVER_VERSION = 900;  // the Admin request "ServerVersion"
inline constexpr std::int32_t TRAN_REVERSAL = 50;
// The word of every tran code without a TranCode word of its own.
inline constexpr std::string_view TRAN_CODE_NAME_INVALID = "INVALID";

// Payload fields by name. The transparent comparator lets the vocabulary's string_views look them up.
using CRequestFieldMap = std::map<std::string, std::string, std::less<>>;

// One line item: code, quantity, unit cost and total as kept by CRequest::ParseLineItems.
struct CLineItem {
    std::string m_strItemCode;
    std::string m_strQuantity;
    std::string m_strUnitCost;
    std::string m_strTotal;
};

inline constexpr std::size_t LINE_ITEM_COUNT = 5;

class CRequest {
public:
    CRequest() = default;
    CRequest(const CRequest&) = default;
    CRequest& operator=(const CRequest&) = default;
    CRequest(CRequest&&) = default;
    CRequest& operator=(CRequest&&) = default;
    virtual ~CRequest() = default;

    // The word of an internal tran code; "INVALID" for every code without one (0, 50, 900 included).
    static std::string GetTranCodeName(std::int32_t nTranCode);

    std::string GetResponse() const { return m_strResponse; }
    std::string GetRequestText() const { return m_strRequest; }
    std::string GetClientName() const { return m_strClientName; }
    // m_timeDispatched as local time "%H:%M:%S".
    std::string GetDispatchTimeText() const;

    // Request fields and validation (request_fields.cpp).

    // For an opened envelope (ENVELOPE_OK): ParseTStream, and ENVELOPE_ERROR when no tran code was
    // settled. Any other envelope state is left alone.
    void ParseRequest();
    // Splits m_strRequest into its fields and checks them in order; the first failure leaves its code in
    // m_nErrorCode and the tran code 0.
    void ParseTStream();
    // The version query; true when it settled the tran code.
    bool ParseAdminRequest(const CRequestFieldMap& fields);
    // A stored-value transaction; true when it settled the tran code.
    bool ParsePrePaidRequest(const CRequestFieldMap& fields);
    // The amount text without '.', '-' and '+'; the empty text is read as ".00".
    static std::string AmountDigits(const std::string& strAmount);
    // The quantity text without '.', '-' and '+'; the empty text is read as ".000".
    static std::string QuantityDigits(const std::string& strQuantity);
    // Reads one line-item field (missing counts as empty) as a quantity or an amount into strValue;
    // false, with nErrorCode in m_nErrorCode, when it is not valid.
    bool ParseAmountField(const CRequestFieldMap& fields, std::string_view name, bool bQuantity,
                          std::int32_t nErrorCode, std::string& strValue);
    // Line items 1 to 5 into m_LineItems; false with the error code at the first bad field.
    bool ParseLineItems(const CRequestFieldMap& fields);
    // The card type word of an account number by its first digit and length; sets m_chCardLetter and
    // m_bCardFlag.
    std::string GetCardTypeFromAccount(const std::string& strAccount);
    // The mod-10 (Luhn) check digit test; false for an empty text or one that is not all digits.
    static bool IsCheckDigitValid(const std::string& strAccount);

    // The envelope (request_envelope.cpp): the message without its ETX becomes the trace data, the
    // envelope state and, for an encrypted request, the decrypted and parsed fields.
    void SetRequest(const std::string& strMessage);
    void OpenEnvelope();
    // Cuts the first DC1...DC2 span out of the text into m_strKeyBlob; false when there is none.
    bool ExtractKeyBlob(std::string& strText);
    // Decrypts the hex payload with the request's session key, which it keeps for the reply.
    bool DecryptRequest(const std::string& strHexPayload, std::string& strText);
    // Encrypts a reply text with the request's session key into upper-case hex.
    bool EncryptForClient(std::string& strHexText, const std::string& strText);
    bool TranslateHexStringToByteArray(std::size_t& nCount, std::vector<unsigned char>& buffer,
                                       const std::string& strHexText);
    bool EncryptToHex(std::string& strText);
    bool DecryptFromHex(const std::string& strHexText, std::string& strText);

    // The processor's XML request (processor/host_request.cpp): the document in m_strHostRequest and the
    // operation kind in m_nHostOp.
    [[nodiscard]] bool BuildHostRequest();
    bool BuildStoredValueRequest();
    bool BuildReversalRequest();
    bool BuildTimeoutReversal();
    bool BuildActivate();
    bool BuildAddValue();
    bool BuildPayment();
    bool BuildPaymentAcceptNsf();
    bool BuildVoidOrder();
    bool BuildClose();
    bool BuildBalanceInquiry();

    // Reads the processor's reply in m_strHostReply into the reply members and builds the client's
    // reply (processor/host_reply.cpp).
    void ParseHostReply();

    // Replies (request_reply.cpp and request_error.cpp).
    // The error reply for m_nErrorCode; in clear when the envelope is ENVELOPE_ERROR.
    std::string BuildErrorResponse();
    // The RStream document of the request's own reply.
    std::string BuildReplyDocument();
    std::string BuildTranResponse();
    std::string BuildAdminResponse();
    // The wire reply by envelope state, kept in m_strResponse.
    std::string FinalizeResponse(const std::string& strDocument);

    std::string m_strKeyBlob;
    // The session key of m_strKeyBlob, unwrapped when the request was decrypted, so that its reply
    // needs no second private-key operation. The key never changes once made: copies share it.
    std::shared_ptr<const platform::CryptKey> m_pSessionKey;
    std::string m_strTStream;
    std::string m_strUserTraceData;
    std::string m_strRequest;
    std::string m_strResponse;
    std::int32_t m_nErrorCode = 1000;
    std::string m_strErrorText;
    std::int32_t m_nTranCode = 0;
    std::string m_strTranCodeName{TRAN_CODE_NAME_INVALID};
    std::int32_t m_nHostOp = -1;  // set when the processor request is built
    std::int32_t m_nStatus = 0;
    std::int32_t m_nEnvelope = ENVELOPE_ERROR;
    std::string m_strAuthCode;
    std::string m_strRefNo;
    std::string m_strInvoiceNo;
    std::string m_strClientName;

    // Card data.
    std::string m_strAcctNo;
    std::string m_strExpDate;  // MMYY
    std::string m_strTrack2;
    std::string m_strCardType;
    std::string m_strName;
    std::string m_strCVVData;
    char m_chCardLetter = 'O';
    bool m_bCardFlag = false;

    // Amounts, as decimal digits of cents.
    std::string m_strAuthorize;
    std::string m_strPurchase;

    // Entry flags.
    bool m_bSwiped = false;
    bool m_bOverride = false;
    bool m_bCVVPresent = false;
    bool m_bContactless = false;

    // Operator data.
    std::string m_strOperatorID;
    std::string m_strMemo;
    std::string m_strTerminalID;
    std::string m_strShiftID;
    std::string m_strTerminalName;

    // Processor result.
    bool m_bApproved = false;
    bool m_bCaptured = false;
    bool m_bAdminSuccess = false;
    std::string m_strHostRequest;
    std::string m_strHostReply;
    std::string m_strReplyAuthCode;
    std::string m_strReplyRefNo;
    std::string m_strHostError;
    std::string m_strReplyText;
    std::string m_strOrderId;
    std::string m_strCVVResult;
    std::string m_strAVSResult;
    std::string m_strBalance;  // two decimals
    std::string m_strAcqRefData;
    std::string m_strAdminText;

    std::array<CLineItem, LINE_ITEM_COUNT> m_LineItems{};
    std::time_t m_timeDispatched = 0;  // whole seconds

    // Queue and reversal.
    std::int32_t m_nSequence = -1;
    std::string m_strRequestId;
    std::string m_strReverseRequestId;
    std::int32_t m_nReversalAttempt = 0;
};
