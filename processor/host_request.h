#pragma once
// The processor's XML request for one queued transaction or reversal, and the kind of processor
// operation it is, which tells the reply parser where the outcome stands.

#include <cstdint>
#include <string>

inline constexpr std::int32_t HOSTOP_ACTIVATE = 0;
inline constexpr std::int32_t HOSTOP_ADD_VALUE = 1;
inline constexpr std::int32_t HOSTOP_BALANCE_INQUIRY = 2;
inline constexpr std::int32_t HOSTOP_PAYMENT = 3;
inline constexpr std::int32_t HOSTOP_PAYMENT_ACCEPT_NSF = 4;
inline constexpr std::int32_t HOSTOP_CLOSE = 5;
inline constexpr std::int32_t HOSTOP_VOID_ORDER = 6;
inline constexpr std::int32_t HOSTOP_TIMEOUT_REVERSAL = 7;

// The processor's XML namespace, a setting read at start-up.
extern std::string g_ProcessorXmlNamespace;

// prefix name="value" suffix CR LF; the value is written with XML character references so that it
// never ends its attribute or tag early.
std::string XmlAttributeLine(const std::string& name, const std::string& value, const std::string& prefix = {},
                             const std::string& suffix = {});
