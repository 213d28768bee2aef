/*
 * Builds the byte frame around a client message and masks the end of a text.
 */
#include "core/client_frame.h"

namespace {

constexpr char FRAME_RESERVED[] = "00";
// FS, mode, two reserved characters, STX and ETX: 1 + 1 + 2 + 1 + 1 = 6.
constexpr std::size_t FRAME_OVERHEAD = 6;
constexpr std::size_t MASKED_TAIL = 4;

}  // namespace

std::string FrameClientMessage(const std::string& strText, bool bEncrypted) {
    std::string frame;
    frame.reserve(strText.size() + FRAME_OVERHEAD);
    frame += CLIENT_FRAME_START;
    frame += bEncrypted ? CLIENT_FRAME_MODE_ENCRYPTED : CLIENT_FRAME_MODE_CLEAR;
    frame += FRAME_RESERVED;
    frame += CLIENT_FRAME_TEXT_START;
    frame += strText;
    frame += CLIENT_FRAME_END;
    return frame;
}

std::string MaskLastFour(const std::string& strText) {
    // Exactly four characters are masked whole: "1234" gives "XXXX".
    if (strText.size() < MASKED_TAIL) return strText;
    std::string masked = strText;
    masked.replace(masked.size() - MASKED_TAIL, MASKED_TAIL, MASKED_TAIL, 'X');
    return masked;
}
