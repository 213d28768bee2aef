// deploysim: the deployment-service simulator on the command line.
//
//   deploysim [--config FILE] [--port P] [--host H] (--cert FILE --key FILE | --make-certs DIR)
//             [--params FILE] [--fault MODE]...
//
// The key material comes from the settings file: --config, else QUENFOLD_CONFIG, else the default path.
// --make-certs makes a test CA and certificates in DIR and serves the valid one (the CA file to give the
// server is printed). Each connection's messages are printed with the passwords masked.
//
// Fault modes: wrong-echo, missing-echo, error=TEXT, bad-record, missing-record, extra-record,
// duplicate-record, no-content-length, split, silent-first, silent-second, close-after-request,
// odd-challenge, lower-challenge, with-handshake, tls12, wrong-name-cert, untrusted-cert.

#include "tools/deploysim/deploysim.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char* const USAGE =
    "usage: deploysim [--config FILE] [--port P] [--host H] (--cert FILE --key FILE | --make-certs DIR)\n"
    "                 [--params FILE] [--fault MODE]...\n"
    "  fault modes: wrong-echo missing-echo error=TEXT bad-record missing-record extra-record\n"
    "               duplicate-record no-content-length split silent-first silent-second\n"
    "               close-after-request odd-challenge lower-challenge with-handshake tls12\n"
    "               wrong-name-cert untrusted-cert\n";

// The type a signal handler may write while the main loop reads it; volatile makes the loop read
// it afresh on each pass.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void Replace(std::vector<deploysim::Record>& records, const std::string& name, const std::string& value) {
    for (auto& record : records) {
        if (record.name == name) record.value = value;
    }
}

// Changes the plan in place, so several faults add up on one plan. False means that the mode is
// unknown, or that it needs made certificates and certs is null; main reports both alike.
bool ApplyFault(const std::string& mode, const std::vector<deploysim::Record>& base,
                const testpki::TestCertificates* certs, deploysim::ExchangePlan& plan) {
    using deploysim::EchoMode;
    // Starts from the list an earlier record fault left in the plan, so bad-record followed by
    // extra-record serves both changes. The base set is copied only for the first one.
    std::vector<deploysim::Record> records = plan.records ? *plan.records : base;
    if (mode == "wrong-echo") {
        plan.echo = EchoMode::Wrong;
    } else if (mode == "missing-echo") {
        plan.echo = EchoMode::Missing;
    } else if (mode.rfind("error=", 0) == 0) {
        // Drops the six characters of "error=", so error=Busy gives the text Busy.
        plan.serviceError = mode.substr(6);
    } else if (mode == "bad-record") {
        Replace(records, "1", "DOMAIN|AN2|1|26|DemoDomain1");
    } else if (mode == "missing-record") {
        std::erase_if(records, [](const deploysim::Record& r) { return r.name == "11"; });
    } else if (mode == "extra-record") {
        records.push_back({"13", "EXTRA|AN1|1|26|Extra13"});
    } else if (mode == "duplicate-record") {
        // One record goes and one comes, so a set with a single record 2 keeps its size. The new
        // name 01 differs from 1 as text but is the same number, which a check of the count or of
        // the plain names would not notice.
        std::erase_if(records, [](const deploysim::Record& r) { return r.name == "2"; });
        records.push_back({"01", "DOMAIN|AN1|1|26|SecondDomain"});
    } else if (mode == "no-content-length") {
        plan.noContentLength = true;
    } else if (mode == "split") {
        plan.splitAt = {10, 40, 200};
    } else if (mode == "silent-first") {
        plan.silentFirst = true;
    } else if (mode == "silent-second") {
        plan.silentSecond = true;
    } else if (mode == "close-after-request") {
        plan.closeAfterRequest = true;
    } else if (mode == "odd-challenge") {
        // Seventeen hex digits, an odd number, so they do not pair up into whole bytes.
        plan.challenge = "0123456789ABCDEF0";
        plan.requireAnswer = false;
    } else if (mode == "lower-challenge") {
        // Thirty-two digits make 16 whole bytes, so only the lower case of the letters is unusual
        // here.
        plan.challenge = "0123456789abcdef0123456789abcdef";
        plan.requireAnswer = false;
    } else if (mode == "with-handshake") {
        plan.withHandshake = true;
        plan.maxTlsVersion = TLS1_2_VERSION;
    } else if (mode == "tls12") {
        plan.maxTlsVersion = TLS1_2_VERSION;
    } else if ((mode == "wrong-name-cert" || mode == "untrusted-cert") && certs) {
        // The certificate and its key are replaced together, since a key from another pair would
        // not match. If both certificate modes are given, the later one wins.
        const auto& files =
            certs->Get(mode == "wrong-name-cert" ? testpki::CertKind::WrongName : testpki::CertKind::Untrusted);
        plan.certFile = files.certFile;
        plan.keyFile = files.keyFile;
    } else {
        return false;
    }
    // Only the record modes touch the list, so the other modes do not store their unedited copy in
    // the plan.
    if (mode.find("-record") != std::string::npos) plan.records = records;
    return true;
}

// The names in requestNames must all be keys of request, because at() throws for a missing one.
void Print(const deploysim::Exchange& exchange) {
    std::printf("connection %d: handshake %s, challenge %s\n", exchange.connection,
                exchange.handshakeDone ? "done" : "failed", exchange.challenge.c_str());
    if (exchange.requestSeen) {
        std::printf("  answer %s\n", exchange.answerValid ? "valid" : "WRONG");
        for (const std::string& name : exchange.requestNames) {
            std::printf("  %s=%s\n", name.c_str(), exchange.request.at(name).c_str());
        }
    }
    // With a request seen the list starts at index 1, as the request's fields are already printed
    // above; without one it starts at 0, so that nothing is left out.
    for (std::size_t i = exchange.requestSeen ? 1 : 0; i < exchange.messages.size(); ++i) {
        std::printf("  message: %s\n", deploysim::MaskPasswords(exchange.messages[i]).c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    std::vector<std::string> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a name at the very end is a usage error. The value is
        // taken as it stands, even when it starts with two dashes.
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
            std::fputs(USAGE, stderr);
            return EXIT_USAGE;
        }
        // Faults go into a list because they may repeat and their order counts; for any other
        // option given twice the last value wins.
        if (arg == "--fault") {
            faults.push_back(argv[++i]);
        } else {
            options[arg] = argv[++i];
        }
    }
    const std::string configPath = options.count("--config") ? options["--config"] : platform::SettingsFilePath();
    platform::Settings settings;
    std::string error;
    if (!platform::LoadSettingsFile(configPath, settings, error)) {
        std::fprintf(stderr, "deploysim: %s\n", error.c_str());
        return EXIT_FAILED;
    }

    deploysim::DeploySim::Options simOptions;
    simOptions.crypto = settings.crypto;
    testpki::TestCertificates certs;
    const bool madeCerts = options.count("--make-certs") != 0;
    // --make-certs takes precedence over --cert and --key, and only this branch fills certs for
    // the two certificate faults. Without it both --cert and --key are needed; one alone ends in
    // the usage text.
    if (madeCerts) {
        if (!testpki::MakeTestCertificates(options["--make-certs"], certs, error, "Deploysim")) {
            std::fprintf(stderr, "deploysim: %s\n", error.c_str());
            return EXIT_FAILED;
        }
        simOptions.cert = certs.Get(testpki::CertKind::Valid);
        std::printf("CA file for [deployment] ca_file: %s\n", certs.caFile.c_str());
    } else if (options.count("--cert") && options.count("--key")) {
        simOptions.cert = {options["--cert"], options["--key"]};
    } else {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    if (options.count("--params") && !deploysim::LoadRecords(options["--params"], simOptions.records, error)) {
        std::fprintf(stderr, "deploysim: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    if (options.count("--port")) simOptions.port = std::atoi(options["--port"].c_str());
    if (options.count("--host")) simOptions.host = options["--host"];
    // The set that the record faults edit. It falls back to the built-in records, so that a fault
    // such as missing-record has something to work on when no records were loaded.
    const std::vector<deploysim::Record> base =
        simOptions.records.empty() ? deploysim::BuiltInRecords() : simOptions.records;

    deploysim::ExchangePlan plan;
    // Applied in command-line order: wrong-echo followed by missing-echo leaves the echo missing.
    for (const std::string& fault : faults) {
        if (!ApplyFault(fault, base, madeCerts ? &certs : nullptr, plan)) {
            std::fprintf(stderr, "deploysim: unknown fault mode %s\n%s", fault.c_str(), USAGE);
            return EXIT_USAGE;
        }
    }

    deploysim::DeploySim sim(simOptions);
    sim.SetDefaultPlan(plan);
    if (!sim.Start(error)) {
        std::fprintf(stderr, "deploysim: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    std::printf("deploysim listening on %s:%d\n", simOptions.host.c_str(), sim.Port());
    // Output to a pipe is buffered in blocks, so without the flush a script that waits for this
    // line could wait until the program ends.
    std::fflush(stdout);
    // Installed after the start has succeeded; until then either signal ends the program in the
    // default way.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::size_t printed = 0;
    while (!g_stop) {
        // Waits for one exchange more than were printed. With 2 printed and 5 there on return, the
        // loop prints indexes 2 to 4 and next waits for a sixth. The limit brings control back to
        // the g_stop test when nobody connects.
        if (sim.WaitForExchanges(printed + 1, 200)) {
            const auto exchanges = sim.Exchanges();
            for (; printed < exchanges.size(); ++printed) Print(exchanges[printed]);
        }
    }
    // The handler only sets the flag, so the simulator is stopped here in normal code and not
    // inside a signal handler.
    sim.Stop();
    return 0;
}
