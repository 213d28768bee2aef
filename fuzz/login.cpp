// The login message a client sends after the welcome: the answer to the server's challenge, the
// client/server password before the ETX and the client's own challenge, evaluated as the connection
// does once the ETX has arrived. The parameter set in force asks for the password.
#include "clientserver/client_connection.h"
#include "core/merchant_params.h"
#include "core/settings_store.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// The server challenge whose upper-case hex is the right answer: 00112233445566778899AABBCCDDEEFF.
constexpr unsigned char kChallenge[LOGIN_CHALLENGE_BYTES] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

fuzz_support::ScratchFolder& DataFolder() {
    static fuzz_support::ScratchFolder folder;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_SettingsStore.AttachPersistentStore(std::make_unique<platform::FileStore>(DataFolder().Path()));
    g_SettingsStore.Open();
    CMerchantParams params;
    params.SetDefaults();
    CParam* use = params.Entries().Find(5);
    CParam* password = params.Entries().Find(6);
    if (use == nullptr || password == nullptr || !use->SetValue("Y") || !password->SetValue("Pw12")) __builtin_trap();
    if (!g_SettingsStore.SetParams(params)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text = fuzz_support::Text(data, size);
    CClientConnection connection;

    (void)connection.CheckChallengeAnswer(text, kChallenge, LOGIN_CHALLENGE_BYTES);

    // The connection evaluates only what holds an ETX.
    if (text.find('\x03') == std::string::npos) text.push_back('\x03');
    std::string clientChallenge;
    (void)connection.EvaluateLogin(text, kChallenge, LOGIN_CHALLENGE_BYTES, clientChallenge);
    return 0;
}
