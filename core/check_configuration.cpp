/*
 * Compares the stored merchant parameters with a freshly built default set and reports a refusal
 * through a timed message, silent in service mode.
 */
#include "core/check_configuration.h"

#include "core/app_mode.h"
#include "core/merchant_params.h"
#include "core/settings_store.h"
#include "core/timed_message.h"

bool CheckConfiguration() {
    CMerchantParams defaults;
    defaults.SetDefaults();
    const CMerchantParams current = g_SettingsStore.GetParams();
    const bool silent = IsRunningAsService();
    // The version must match here too; default values under another version fall through to the
    // second message.
    if (IsSameParamSet(current.CopyParams(), defaults.CopyParams()) && current.GetVersion() == defaults.GetVersion()) {
        ShowTimedMessage("Configuration not Set! - Use Setup | Merchant Parameters", true, silent, 0);
        return false;
    }
    if (current.GetVersion() != defaults.GetVersion()) {
        ShowTimedMessage("Problem reading Configuration File - Use Setup | Merchant Parameters", true, silent, 0);
        return false;
    }
    return true;
}
