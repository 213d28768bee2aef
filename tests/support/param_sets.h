#pragma once
// Parameter sets that several tests share.

#include "core/merchant_params.h"

inline CMerchantParams DefaultParams() {
    CMerchantParams p;
    p.SetDefaults();
    return p;
}

// A set with the longest value every definition allows: its line is 445 characters long.
inline CMerchantParams LongestParams() {
    CMerchantParams p = DefaultParams();
    for (std::uint32_t key = FIRST_PARM; key <= static_cast<std::uint32_t>(LAST_PARM); ++key) {
        CParam* param = p.Entries().Find(key);
        const CParamDef& def = param->GetDef();
        const bool digits = def.GetTypeCode() == PARAM_TYPE_NS1;
        param->SetValue(def.GetTypeCode() == PARAM_TYPE_YN1
                            ? std::string("Y")
                            : std::string(static_cast<std::size_t>(def.GetMaxLen()), digits ? '9' : 'z'));
    }
    return p;
}
