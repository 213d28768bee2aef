#pragma once
// The start-up check of the merchant parameters before the interfaces start.

// True when the current merchant parameter set may be used. A set that equals the defaults (never
// configured) or whose format version is not the current one is refused with a logged message that
// sends the operator to the setup dialog.
[[nodiscard]] bool CheckConfiguration();
