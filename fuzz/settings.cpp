// What the server reads back from its own data folder, which anyone with access to the machine can
// change: the settings file, the one-line parameter form and the store file that keeps it.
#include "core/merchant_params.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_store.h"
#include "platform/settings_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

fuzz_support::ScratchFolder& Folder() {
    static fuzz_support::ScratchFolder folder;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz_support::Text(data, size);

    const std::string settingsPath = Folder() / "quenfold.ini";
    fuzz_support::WriteFile(settingsPath, text);
    platform::Settings settings;
    std::string error;
    (void)platform::LoadSettingsFile(settingsPath, settings, error);

    CMerchantParams params;
    params.SetDefaults();
    if (params.FromString(text)) (void)params.Dump();

    fuzz_support::WriteFile(Folder() / "settings.store", text);
    platform::FileStore store(Folder().Path());
    if (store.Open()) {
        std::string piece;
        for (int i = 0; i < platform::STORE_PIECE_COUNT; ++i) (void)store.ReadPiece(i, piece);
        std::int32_t number = 0;
        (void)store.ReadInstallationNumber(number);
        store.Close();
    }
    return 0;
}
