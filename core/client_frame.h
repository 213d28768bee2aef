#pragma once
// The frame of every message that the server sends to a point-of-sale client: FS, the mode ('2' for
// upper-case hex of an encrypted text, '0' for a text in clear), "00", STX, the text and ETX. The
// client reads up to the ETX; the text is not checked for one.

#include <string>

inline constexpr char CLIENT_FRAME_START = '\x1c';  // FS
inline constexpr char CLIENT_FRAME_MODE_ENCRYPTED = '2';
inline constexpr char CLIENT_FRAME_MODE_CLEAR = '0';
inline constexpr char CLIENT_FRAME_TEXT_START = '\x02';  // STX
inline constexpr char CLIENT_FRAME_END = '\x03';         // ETX

// The framed text; six bytes more than the text.
std::string FrameClientMessage(const std::string& strText, bool bEncrypted);

// The text with its last four characters replaced by "XXXX"; a shorter text comes back unchanged.
std::string MaskLastFour(const std::string& strText);
