/*
 * Formats the printf-style arguments into the message that a catcher reads.
 */
#include "kvlib/kv_exception.h"

kvException::kvException(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    m_Message.FormatV(format, arguments);
    va_end(arguments);
}
