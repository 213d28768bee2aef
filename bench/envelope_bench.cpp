// The server's own cost per request: opening and decrypting one client envelope, and building and
// encrypting one reply. Both run against a real exchange key in a temporary key container.

#include "core/crypto_service.h"
#include "core/request.h"
#include "tests/support/client_envelope.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

namespace {

// Times two paths over one shared, lazily built fixture, whose constructor starts the global
// crypto service and seals this sale into a single client frame. The first benchmark opens that
// frame afresh in every iteration. The second opens it once before timing, then encrypts a reply
// from a fresh copy of the request each time. Both check the outcome inside the loop, so a failed
// open or encryption shows as an error rather than as a fast result.
const std::string kSale =
    "TStream=Transaction\x1c"
    "MerchantID=M100\x1c"
    "TranType=PrePaid\x1c"
    "InvoiceNo=INV1\x1c"
    "RefNo=REF1\x1c"
    "TranCode=Sale\x1c"
    "OperatorID=op1\x1c"
    "AcctNo=6000123456789012\x1c"
    "Purchase=12.34";

struct Fixture {
    TempFolder data;
    std::unique_ptr<test_support::ClientEnvelope> client;
    std::string frame;

    Fixture() {
        UseParamsInGlobalStore(DefaultParams());
        SCryptoSettings settings;
        settings.m_strDataFolder = data.Path();
        for (int i = 0; i < 3; ++i) {
            settings.m_strKeyMaterial[i] = std::string(i == 2 ? 70 : 60, static_cast<char>('a' + i));
            settings.m_strKeyMask[i] = std::string(i == 2 ? 70 : 60, '0');
        }
        // The order matters: the service needs its settings before Init, and the client envelope
        // below is built from the public key read after Init.
        g_CryptoService.Configure(settings);
        if (!g_CryptoService.Init()) std::abort();
        std::vector<unsigned char> key(16);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 3);
        client = std::make_unique<test_support::ClientEnvelope>(g_CryptoService.GetPublicKeyText(), key);
        frame = client->RequestFrame("LANE1", kSale);
    }
    // The body runs before the members are destroyed, so the service is released while its data
    // folder still exists.
    ~Fixture() { g_CryptoService.Release(); }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_OpenAndDecryptEnvelope(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        CRequest request;
        request.SetRequest(f.frame);
        if (request.m_nTranCode != TRAN_SALE) state.SkipWithError("the request did not open");
        benchmark::DoNotOptimize(request.m_strAcctNo);
    }
}
BENCHMARK(BM_OpenAndDecryptEnvelope);

void BM_BuildAndEncryptReply(benchmark::State& state) {
    Fixture& f = Shared();
    CRequest opened;
    opened.SetRequest(f.frame);
    opened.m_bApproved = true;
    opened.m_bCaptured = true;
    opened.m_strReplyText = "APPROVED";
    opened.m_strReplyRefNo = "ORDER1";
    opened.m_strBalance = "87.66";
    for (auto _ : state) {
        // FinalizeResponse works on a copy so that each iteration starts from the same opened
        // request; the cost of the copy is part of the measured time.
        CRequest request = opened;
        const std::string wire = request.FinalizeResponse(std::string());
        if (request.m_nEnvelope != ENVELOPE_OK) state.SkipWithError("the reply was not encrypted");
        benchmark::DoNotOptimize(wire);
    }
}
BENCHMARK(BM_BuildAndEncryptReply);

}  // namespace

BENCHMARK_MAIN();
