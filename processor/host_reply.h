#pragma once
// Reading the processor's XML reply. Values are found by name in the reply text: an element is a
// start tag "<name" (optionally with a namespace prefix) followed by white space, '/' or '>', and an
// attribute is a name standing alone inside that tag, followed by '=' and a quoted value. So a name
// that merely occurs inside another name or inside an attribute value is never taken for it.
// The first matching element wins; comparisons are exact and case-sensitive.

#include <string>

// The value of the first attribute with this name in the tag text, the five predefined XML entities
// decoded; empty when there is none.
std::string GetXmlAttribute(const std::string& tagText, const std::string& name);
// "status" and "reason" of the first element with this name.
std::string GetElementStatus(const std::string& reply, const std::string& element);
std::string GetElementReason(const std::string& reply, const std::string& element);
// "orderId" of the element "orderReceipt".
std::string GetOrderId(const std::string& reply);
// "amount" of the first "valueStoreBalance" in USD whose status is "ACTIVE" or "NEW".
std::string GetValueStoreBalance(const std::string& reply);
// "amount" / "actual" of the first element with this name in USD.
std::string GetAmountForCurrency(const std::string& reply, const std::string& element);
std::string GetActualForCurrency(const std::string& reply, const std::string& element);
// The text without control bytes, bytes of 0x80 and above, '<', '>' and '&'.
std::string StripXmlUnsafe(const std::string& text);
