/*
 * Composes the XML request for a transaction or reversal and records its operation in m_nHostOp.
 * BuildHostRequest dispatches on the transaction code, and each builder joins a common head, the
 * operation's elements and, where a card is needed, a card block into m_strHostRequest. The
 * channel posts that text and ParseHostReply later depends on m_nHostOp, so a builder must have
 * run before a reply is parsed. Some fragments leave tags open for the next one, which makes their
 * order part of the format.
 */
#include "processor/host_request.h"

#include "core/request.h"
#include "core/settings_store.h"
#include "core/xml_text.h"

#include <ctime>

// Written by ApplyProcessorSettings and read by Head without a lock, so it must not change once
// processor threads run.
std::string g_ProcessorXmlNamespace;

namespace {

constexpr const char* kCrLf = "\r\n";

// Merchant parameters that every request head carries.
constexpr std::uint32_t PARAM_DOMAIN = 1;
constexpr std::uint32_t PARAM_PROFILE_ID = 2;
constexpr std::uint32_t PARAM_HOST_PASSWORD = 3;
constexpr std::uint32_t PARAM_SELLER_PROFILE_ID = 4;

std::string Line(const char* text) { return std::string(text) + kCrLf; }

std::string OrderDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own structure, so threads building requests at the same time
    // do not share a result buffer.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Head(const std::string& requestId) {
    // One copy serves all the parameters below, so a settings change during the build cannot mix
    // old and new values in one head.
    const CParamMap params = g_SettingsStore.GetParams().CopyParams();
    std::string head = Line("<request");
    head += XmlAttributeLine("xmlns", g_ProcessorXmlNamespace);
    head += Line("terminalId=\"1\"");
    head += XmlAttributeLine("requestId", requestId);
    head += Line("posVersion=\"2.3\"");
    head += XmlAttributeLine("domain", params.GetValue(PARAM_DOMAIN));
    head += XmlAttributeLine("profileId", params.GetValue(PARAM_PROFILE_ID));
    head += XmlAttributeLine("password", params.GetValue(PARAM_HOST_PASSWORD));
    // The suffix ">" closes the <request tag opened above, so a new attribute has to go before
    // this line. The element itself stays open until the builder adds </request>.
    head += XmlAttributeLine("sellerProfileId", params.GetValue(PARAM_SELLER_PROFILE_ID), {}, ">");
    return head;
}

// Completes an element the caller has opened, as BuildActivate does with <cashPayment; the "/>"
// after the currency ends it.
std::string Amount(const std::string& cents) {
    return XmlAttributeLine("amount", cents) + XmlAttributeLine("currency", "USD", {}, "/>");
}

// The lines of a newOrder that carries one order item, with any extra attribute lines before the
// currency.
std::string NewOrder(const char* item, const std::string& cents, const std::string& beforeCurrency = {}) {
    // Leaves <newOrder> and <order> open so that more items can follow; CloseOrder must come after
    // it. The item is passed with its '<' but without an end, because the currency line closes it.
    std::string body = Line("<newOrder>");
    body += Line("<order");
    body += XmlAttributeLine("orderDate", OrderDate(), {}, ">");
    body += Line(item);
    // Matches the id="1" that CardBlock writes, tying the order item to the card sent in the same
    // request.
    body += Line("svaRef=\"1\"");
    body += XmlAttributeLine("amount", cents);
    body += beforeCurrency;
    body += XmlAttributeLine("currency", "USD", {}, "/>");
    return body;
}

std::string CloseOrder() { return Line("</order>") + Line("</newOrder>"); }

}  // namespace

std::string XmlAttributeLine(const std::string& name, const std::string& value, const std::string& prefix,
                             const std::string& suffix) {
    // Only the value is escaped; name, prefix and suffix are markup and go out as given. With name
    // amount, value 1250 and suffix "/>" the line reads amount="1250"/>.
    return prefix + name + "=\"" + XmlEscape(value, XmlPlace::AttributeValue) + "\"" + suffix + kCrLf;
}

namespace {

// The card: swiped (or contactless) cards send their Track2, keyed ones the account number.
std::string CardBlock(const CRequest& request, bool closeForm) {
    const bool swipe = request.m_bSwiped || request.m_bContactless;
    std::string block = Line("<svaRef");
    block += XmlAttributeLine("acquired", swipe ? "SWIPE" : "MANUAL");
    block += XmlAttributeLine("val", swipe ? request.m_strTrack2 : request.m_strAcctNo);
    // A close request sends the card without the promo attribute; the other requests with a card
    // include it.
    if (closeForm) {
        block += Line("id=\"1\"/>");
    } else {
        block += Line("id=\"1\"");
        block += Line("promo=\"true\"/>");
    }
    return block;
}

}  // namespace

// False means that no builder ran: m_nHostOp and m_strHostRequest then still hold what they held
// before.
bool CRequest::BuildHostRequest() {
    if (m_nTranCode == TRAN_REVERSAL) return BuildReversalRequest();
    if (m_nTranCode >= TRAN_ISSUE && m_nTranCode <= TRAN_CASHOUT) return BuildStoredValueRequest();
    return false;
}

bool CRequest::BuildStoredValueRequest() {
    switch (m_nTranCode) {
        case TRAN_ISSUE: return BuildActivate();
        // The four voids share one request, since it names an order rather than a kind of
        // transaction; ParseHostReply separates them again by transaction code.
        case TRAN_VOID_ISSUE:
        case TRAN_VOID_SALE:
        case TRAN_VOID_RETURN:
        case TRAN_VOID_RELOAD: return BuildVoidOrder();
        case TRAN_SALE: return BuildPayment();
        case TRAN_RETURN:
        case TRAN_RELOAD: return BuildAddValue();
        case TRAN_BALANCE: return BuildBalanceInquiry();
        case TRAN_NONSF_SALE: return BuildPaymentAcceptNsf();
        case TRAN_CASHOUT: return BuildClose();
        default: return false;
    }
}

bool CRequest::BuildReversalRequest() { return BuildTimeoutReversal(); }

bool CRequest::BuildTimeoutReversal() {
    m_nHostOp = HOSTOP_TIMEOUT_REVERSAL;
    // Two ids with different roles: the head carries this request's own id, the inner element that
    // of the request to be undone.
    m_strHostRequest = Head(m_strRequestId) + Line("<timeoutReversal") +
                       XmlAttributeLine("requestId", m_strReverseRequestId, {}, "/>") + Line("</request>");
    return true;
}

bool CRequest::BuildActivate() {
    m_nHostOp = HOSTOP_ACTIVATE;
    // The amount appears twice, as the value activated and as the cash paid for it. Both items
    // belong inside the order, so CloseOrder comes after the second.
    m_strHostRequest = Head(m_strRequestId) + NewOrder("<activate", m_strAuthorize) + Line("<cashPayment") +
                       Amount(m_strAuthorize) + CloseOrder() + CardBlock(*this, false) + Line("</request>");
    return true;
}

bool CRequest::BuildAddValue() {
    m_nHostOp = HOSTOP_ADD_VALUE;
    m_strHostRequest = Head(m_strRequestId) + NewOrder("<addValue", m_strAuthorize) + CloseOrder() +
                       CardBlock(*this, false) + Line("</request>");
    return true;
}

bool CRequest::BuildPayment() {
    m_nHostOp = HOSTOP_PAYMENT;
    m_strHostRequest = Head(m_strRequestId) + NewOrder("<storedValuePayment", m_strAuthorize) + CloseOrder() +
                       CardBlock(*this, false) + Line("</request>");
    return true;
}

bool CRequest::BuildPaymentAcceptNsf() {
    m_nHostOp = HOSTOP_PAYMENT_ACCEPT_NSF;
    // Differs from BuildPayment in the acceptNsf line and the operation code, which makes
    // ParseHostReply look for an adjusted payment amount.
    m_strHostRequest = Head(m_strRequestId) +
                       NewOrder("<storedValuePayment", m_strAuthorize, XmlAttributeLine("acceptNsf", "true")) +
                       CloseOrder() + CardBlock(*this, false) + Line("</request>");
    return true;
}

bool CRequest::BuildVoidOrder() {
    m_nHostOp = HOSTOP_VOID_ORDER;
    // No card block is sent: the order id taken from m_strRefNo alone identifies what to void.
    m_strHostRequest = Head(m_strRequestId) + Line("<voidOrderById") +
                       XmlAttributeLine("orderId", m_strRefNo, {}, "/>") + Line("</request>");
    return true;
}

bool CRequest::BuildClose() {
    m_nHostOp = HOSTOP_CLOSE;
    m_strHostRequest =
        Head(m_strRequestId) + Line("<close svaRef=\"1\"/>") + CardBlock(*this, true) + Line("</request>");
    return true;
}

bool CRequest::BuildBalanceInquiry() {
    m_nHostOp = HOSTOP_BALANCE_INQUIRY;
    // Carries neither an order nor an amount, just the reference to the card block that follows.
    m_strHostRequest = Head(m_strRequestId) + Line("<balanceInquiry") + Line("svaRef=\"1\"/>") +
                       CardBlock(*this, false) + Line("</request>");
    return true;
}
