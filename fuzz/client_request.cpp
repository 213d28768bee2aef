// A client's frame as the connection hands it over: the envelope is opened with the exchange key,
// then the request fields are checked. The second pass checks the fields of an already opened
// envelope, so that the mutations reach the field checks without having to survive the decryption.
#include "core/crypto_service.h"
#include "core/request.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

fuzz_support::ScratchFolder& DataFolder() {
    static fuzz_support::ScratchFolder folder;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string key = fuzz_support::ReadSourceFile("tests/fixtures/crypt/exchange_key.pem");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    fuzz_support::WriteFile(DataFolder() / "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem", key);
    SCryptoSettings settings;
    settings.m_strDataFolder = DataFolder().Path();
    settings.m_strKeyMaterial[0] = std::string(60, 'a');
    settings.m_strKeyMaterial[1] = std::string(60, 'b');
    settings.m_strKeyMaterial[2] = std::string(70, 'c');
    settings.m_strKeyMask[0] = std::string(60, '0');
    settings.m_strKeyMask[1] = std::string(60, '0');
    settings.m_strKeyMask[2] = std::string(70, '0');
    g_CryptoService.Configure(settings);
    if (!g_CryptoService.Init()) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz_support::Text(data, size);

    CRequest framed;
    framed.SetRequest(text);

    CRequest opened;
    opened.m_nEnvelope = ENVELOPE_OK;
    opened.m_strRequest = text;
    opened.ParseRequest();
    return 0;
}
