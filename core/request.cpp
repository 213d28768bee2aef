/*
 * Turns two request values into text for display: the internal tran code into its word, and the
 * dispatch time into a local clock time.
 */
#include "core/request.h"

#include <ctime>

#include "core/vocabulary.h"

std::string CRequest::GetTranCodeName(std::int32_t nTranCode) {
    // Codes that match no case keep this word, so a new tran code needs its own case here.
    std::string_view word = TRAN_CODE_NAME_INVALID;
    switch (nTranCode) {
        case TRAN_ISSUE: word = TRAN_CODE_ISSUE; break;
        case TRAN_VOID_ISSUE: word = TRAN_CODE_VOID_ISSUE; break;
        case TRAN_SALE: word = TRAN_CODE_SALE; break;
        case TRAN_RETURN: word = TRAN_CODE_RETURN; break;
        case TRAN_RELOAD: word = TRAN_CODE_RELOAD; break;
        case TRAN_VOID_SALE: word = TRAN_CODE_VOID_SALE; break;
        case TRAN_VOID_RETURN: word = TRAN_CODE_VOID_RETURN; break;
        case TRAN_VOID_RELOAD: word = TRAN_CODE_VOID_RELOAD; break;
        case TRAN_BALANCE: word = TRAN_CODE_BALANCE; break;
        case TRAN_NONSF_SALE: word = TRAN_CODE_NONSF_SALE; break;
        case TRAN_CASHOUT: word = TRAN_CODE_CASHOUT; break;
        default: break;
    }
    return std::string(word);
}

std::string CRequest::GetDispatchTimeText() const {
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads formatting times at once don't
    // overwrite each other's result.
    if (localtime_r(&m_timeDispatched, &local) == nullptr) return {};
    // The text needs 8 characters and the terminating null.
    char text[16] = {};
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) return {};
    return text;
}
