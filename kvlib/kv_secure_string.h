#pragma once
// kvSecureString: a kvString whose text is overwritten with zero bytes before its storage is freed,
// for texts that should not linger in released memory. Like its base, its only virtual operation is
// the destructor.

#include "kvlib/kv_string.h"

class kvSecureString : public kvString {
public:
    using kvString::kvString;
    kvSecureString() = default;
    kvSecureString(const kvSecureString& other) = default;
    kvSecureString& operator=(const kvSecureString& other) {
        if (this != &other) {
            Clear(true);
            assign(other);
        }
        return *this;
    }
    ~kvSecureString() override { Clear(true); }
};
