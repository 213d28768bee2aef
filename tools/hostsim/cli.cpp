// hostsim: the processor-host simulator as a program. It serves until interrupted and prints one line
// per request, with the merchant's password and the card number masked.

#include "tools/hostsim/hostsim.h"

#include <openssl/ssl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: hostsim [--host ADDRESS] [--port N] (--cert FILE --key FILE | --make-certs FOLDER\n"
                 "               [--cert-kind valid|expired|wrong-name|wrong-usage|untrusted])\n"
                 "               [--tls12] [--fault none|delay|close|http-error|no-content-length|one-byte|\n"
                 "               renegotiate|refuse] [--delay-ms N] [--no-resume] [--quiet]\n");
}

}  // namespace

int main(int argc, char** argv) {
    hostsim::HostSim::Options options;
    // Replaces the Options default of 0. With `--port 0` a free port is taken, and the listening
    // line below tells which.
    options.port = 8443;
    hostsim::ConnectionPlan plan;
    std::string makeCerts;
    std::string certKind = "valid";
    std::string fault = "none";
    // Reaches the plan only with `--fault delay`; `--delay-ms` alone changes nothing.
    int delayMs = 40000;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures `i` by reference, so taking a value also moves the loop past it: for `--port
        // 9000` at 1 and 2, `i` becomes 2 here and the loop goes on at 3.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--host") options.host = value();
        else if (arg == "--port") options.port = std::atoi(value().c_str());
        else if (arg == "--cert") options.cert.certFile = value();
        else if (arg == "--key") options.cert.keyFile = value();
        else if (arg == "--make-certs") makeCerts = value();
        else if (arg == "--cert-kind") certKind = value();
        else if (arg == "--tls12") plan.maxTlsVersion = TLS1_2_VERSION;
        else if (arg == "--fault") fault = value();
        else if (arg == "--delay-ms") delayMs = std::atoi(value().c_str());
        else if (arg == "--no-resume") options.resumeSessions = false;
        else if (arg == "--quiet") quiet = true;
        else {
            Usage();
            return 2;
        }
    }
    if (!makeCerts.empty()) {
        hostsim::TestCertificates certs;
        std::string error;
        if (!hostsim::MakeTestCertificates(makeCerts, certs, error)) {
            std::fprintf(stderr, "hostsim: %s\n", error.c_str());
            return 1;
        }
        const std::map<std::string, hostsim::CertKind> kinds = {{"valid", hostsim::CertKind::Valid},
                                                                {"expired", hostsim::CertKind::Expired},
                                                                {"wrong-name", hostsim::CertKind::WrongName},
                                                                {"wrong-usage", hostsim::CertKind::WrongUsage},
                                                                {"untrusted", hostsim::CertKind::Untrusted}};
        // Looked up only with `--make-certs`, after the files are written, so an unknown kind
        // still leaves them in the folder.
        auto kind = kinds.find(certKind);
        if (kind == kinds.end()) {
            Usage();
            return 2;
        }
        // An explicit `--cert` wins over the made files. Without one the pair is replaced whole,
        // so a lone `--key` is overwritten.
        if (options.cert.certFile.empty()) options.cert = certs.Get(kind->second);
        std::printf("hostsim: test CA %s\n", certs.caFile.c_str());
    }
    if (options.cert.certFile.empty() || options.cert.keyFile.empty()) {
        Usage();
        return 2;
    }
    // Each fault sets fields of the one plan that all connections share. `refuse` passes through
    // unchanged, as it concerns the listener and is applied after Start.
    if (fault == "delay") plan.delayMs = delayMs;
    else if (fault == "close") plan.closeWithoutReply = true;
    else if (fault == "http-error") {
        // Any status but 200 makes AnswerRequest send the two error headers with no body and leave
        // the card model unasked.
        plan.httpStatus = 412;
        plan.errorCode = "17";
        plan.errorReason = "Simulated failure";
    } else if (fault == "no-content-length") plan.noContentLength = true;
    else if (fault == "one-byte") plan.oneByteWrites = true;
    else if (fault == "renegotiate") plan.renegotiate = true;
    else if (fault != "none" && fault != "refuse") {
        Usage();
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before Start and the printer: new threads inherit the mask, so neither signal can
    // end the process through one of them, and it stays pending for sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    hostsim::HostSim sim(options);
    sim.SetDefaultPlan(plan);
    std::string error;
    if (!sim.Start(error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 1;
    }
    // SetRefusing waits for the accepting thread to apply the change, so before Start it would
    // block forever.
    if (fault == "refuse") sim.SetRefusing(true);
    std::printf("hostsim: listening on %s:%d%s\n", options.host.c_str(), sim.Port(),
                fault == "refuse" ? " (refusing connections)" : "");
    // Piped output is buffered in full, so without this a program waiting for the line would not
    // see it yet.
    std::fflush(stdout);

    std::thread printer;
    std::size_t printed = 0;
    std::atomic<bool> done{false};
    if (!quiet) {
        printer = std::thread([&] {
            while (!done) {
                // The time-out lets the loop look at `done` every 200 ms; without it the join
                // below could hang when no request comes. With 3 printed, it waits for a 4th.
                if (!sim.WaitForRequests(printed + 1, 200)) continue;
                const auto requests = sim.Requests();
                // Several requests may have arrived since the last pass, so this catches up to the
                // end of the copy.
                for (; printed < requests.size(); ++printed) {
                    const auto& parsed = requests[printed].parsed;
                    std::printf("[connection %d] %s requestId=%s amount=%lld card=%s\n", requests[printed].connection,
                                parsed.operation.c_str(), parsed.requestId.c_str(), parsed.amount,
                                hostsim::MaskCardValue(parsed.card).c_str());
                }
                std::fflush(stdout);
            }
        });
    }
    int signal = 0;
    sigwait(&signals, &signal);
    done = true;
    // The printer uses `sim`, `printed` and `done` by reference, so it has to end before they do.
    // With `--quiet` it never started and isn't joinable.
    if (printer.joinable()) printer.join();
    sim.Stop();
    return 0;
}
