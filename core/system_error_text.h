#pragma once
// The system's text for an error number, for log lines: the crypto provider's codes and errno values.

#include <cstdint>
#include <string>

// The text of a crypto provider code (platform/crypt.h) or of an errno value; "" when there is none.
std::string GetSystemErrorText(std::uint32_t code);
