// possim: the point-of-sale client simulator on the command line.
//
//   possim [--config FILE] [--host H] [--port P] COMMAND ...
//     login [--answer lower|extra|wrong|none] [--challenge none|odd|long] [--password PW]
//           [--password-fault wrong|case|extra] [--silent] [--no-etx]
//     send TRANCODE [Name=Value ...] [--trace TEXT]
//     serverversion [--trace TEXT]
//     load --lanes N --count M [--trancode CODE] [--seconds S]
//
// The key material comes from the settings file: --config, else QUENFOLD_CONFIG, else the default path.

#include "tools/possim/possim.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Turns a command line into one simulated client session, or into a load run, and reports the
// outcome in text and an exit code. Parse splits the arguments into options and plain words, the
// first word being the command. main checks the options and loads the settings before anything is
// sent, then hands load to RunLoad. For the other commands it builds the request first, connects,
// and logs in through RunLogin; only a verified login lets RunRequest send the request on the same
// client.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char* const USAGE =
    "usage: possim [--config FILE] [--host H] [--port P] COMMAND ...\n"
    "  login [--answer lower|extra|wrong|none] [--challenge none|odd|long] [--password PW]\n"
    "        [--password-fault wrong|case|extra] [--silent] [--no-etx]\n"
    "  send TRANCODE [Name=Value ...] [--trace TEXT]\n"
    "  serverversion [--trace TEXT]\n"
    "  load --lanes N --count M [--trancode CODE] [--seconds S]\n";

// Options are keyed by their full name with the dashes, so lookups must use "--port" and not
// "port". The words keep their order, because their position gives them their meaning.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> words;
};

// These two take no value. A new option without a value must be added here, or Parse will take the
// argument after it as its value.
bool IsFlag(const std::string& name) { return name == "--silent" || name == "--no-etx"; }

bool Parse(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            arguments.words.push_back(arg);
        } else if (IsFlag(arg)) {
            arguments.options[arg] = "1";
        } else if (i + 1 < argc) {
            // The next argument is the value whatever it looks like, even with leading dashes.
            // When an option is repeated, the last value stays.
            arguments.options[arg] = argv[++i];
        } else {
            return false;
        }
    }
    // At least one word is required, which is what lets main call words.front().
    return !arguments.words.empty();
}

// Accepts a decimal number only if it fills the whole text and lies within low and high, both
// included. "80x", an empty text and a number too big for int all fail. value is written only on
// success, so a caller's default survives a failure.
bool Number(const std::string& text, int low, int high, int& value) {
    int parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// Control characters shown by name, so that markers in a text can be seen.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        switch (c) {
            case possim::DC1: shown += "<DC1>"; break;
            case possim::DC2: shown += "<DC2>"; break;
            case possim::RS: shown += "<RS>"; break;
            case possim::US: shown += "<US>"; break;
            case possim::FS: shown += "<FS>"; break;
            case possim::STX: shown += "<STX>"; break;
            case possim::ETX: shown += "<ETX>"; break;
            default: shown += c;
        }
    }
    return shown;
}

// Returns false for an unknown fault word. An option that is not given leaves its field in login
// as it was, so the defaults of LoginOptions apply.
bool LoginOptionsOf(const Arguments& arguments, possim::LoginOptions& login) {
    const auto& o = arguments.options;
    if (auto it = o.find("--answer"); it != o.end()) {
        const std::map<std::string, possim::AnswerFault> faults = {{"lower", possim::AnswerFault::LowerCase},
                                                                   {"extra", possim::AnswerFault::ExtraByte},
                                                                   {"wrong", possim::AnswerFault::Wrong},
                                                                   {"none", possim::AnswerFault::Missing}};
        // Checked before at(), which would throw for a word that is not in the map.
        if (!faults.count(it->second)) return false;
        login.answer = faults.at(it->second);
    }
    if (auto it = o.find("--challenge"); it != o.end()) {
        const std::map<std::string, possim::ChallengeFault> faults = {{"none", possim::ChallengeFault::Missing},
                                                                      {"odd", possim::ChallengeFault::OddLength},
                                                                      {"long", possim::ChallengeFault::OverLong}};
        if (!faults.count(it->second)) return false;
        login.challenge = faults.at(it->second);
    }
    if (auto it = o.find("--password"); it != o.end()) login.password = it->second;
    if (auto it = o.find("--password-fault"); it != o.end()) {
        const std::map<std::string, possim::PasswordFault> faults = {{"wrong", possim::PasswordFault::Wrong},
                                                                     {"case", possim::PasswordFault::WrongCase},
                                                                     {"extra", possim::PasswordFault::ExtraChar}};
        if (!faults.count(it->second)) return false;
        login.passwordFault = faults.at(it->second);
    }
    if (o.count("--silent")) login.send = possim::SendFault::Silent;
    // Both flags set the same field, so --no-etx wins when both are given.
    if (o.count("--no-etx")) login.send = possim::SendFault::NoEtx;
    return true;
}

void PrintReply(const char* label, const possim::Reply& reply) {
    // A mode of zero is shown as '?', because printing the zero itself would put a NUL byte in the
    // output.
    std::printf("%s: mode %c  code %s  status %s  text \"%s\"  trace \"%s\"\n", label, reply.mode ? reply.mode : '?',
                reply.returnCode.c_str(), reply.status.c_str(), Printable(reply.text).c_str(),
                Printable(reply.userTraceData).c_str());
    if (!reply.hasCmdResponse) std::printf("  (no reply document: \"%s\")\n", Printable(reply.wireText).c_str());
    for (const auto& [name, value] : reply.tranResponse) std::printf("  %s = %s\n", name.c_str(), value.c_str());
    for (const auto& [name, value] : reply.serverVersion) std::printf("  %s = %s\n", name.c_str(), value.c_str());
    for (const auto& [name, value] : reply.other) std::printf("  %s = %s\n", name.c_str(), value.c_str());
}

// Exit code 0 needs a verified login, not merely one that ran without an error. quietOnSuccess
// keeps the output of the other commands to their own replies, but a login that is not verified is
// still printed.
int RunLogin(possim::Client& client, const possim::LoginOptions& login, bool quietOnSuccess) {
    const possim::LoginResult result = client.Login(login);
    if (!result.error.empty()) {
        std::fprintf(stderr, "possim: login: %s\n", result.error.c_str());
        return EXIT_FAILED;
    }
    if (!quietOnSuccess || !result.Verified()) {
        std::printf("login: %d %s\n", result.code, Printable(result.text).c_str());
        if (result.code == 2000) {
            std::printf("server's answer to the client challenge: %s\n", result.serverAnswerRight ? "right" : "WRONG");
        }
    }
    return result.Verified() ? 0 : EXIT_FAILED;
}

int RunRequest(possim::Client& client, const possim::Request& request) {
    const possim::Exchange exchange = client.Transact(request);
    // Printed before the outcome is checked, so an acknowledgement is shown even when the final
    // reply never came.
    if (exchange.ack) PrintReply("ack", *exchange.ack);
    if (!exchange.Ok()) {
        std::fprintf(stderr, "possim: %s\n", exchange.error.c_str());
        return EXIT_FAILED;
    }
    PrintReply("reply", *exchange.reply);
    std::printf("latency: %.2f ms\n", std::chrono::duration<double, std::milli>(exchange.latency).count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!Parse(argc, argv, arguments)) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const auto& o = arguments.options;
    const std::string command = arguments.words.front();

    const std::string path = o.count("--config") ? o.at("--config") : platform::SettingsFilePath();
    platform::Settings settings;
    std::string error;
    if (!platform::LoadSettingsFile(path, settings, error)) {
        std::fprintf(stderr, "possim: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    const std::string host = o.count("--host") ? o.at("--host") : "127.0.0.1";
    int port = 9100;
    if (o.count("--port") && !Number(o.at("--port"), 1, 65535, port)) {
        std::fprintf(stderr, "possim: bad --port\n");
        return EXIT_USAGE;
    }
    possim::LoginOptions login;
    // The login options are checked for every command, since load passes them on and the others
    // log in with them.
    if (!LoginOptionsOf(arguments, login)) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const std::string trace = o.count("--trace") ? o.at("--trace") : "possim";

    if (command == "load") {
        possim::LoadOptions load;
        load.host = host;
        load.port = static_cast<std::uint16_t>(port);
        load.crypto = settings.crypto;
        load.login = login;
        // Time limit in seconds when --seconds is not given.
        int seconds = 60;
        // --lanes and --count are required, --seconds is optional. The count tests stand before
        // at(), which would throw for an absent option.
        if (!o.count("--lanes") || !Number(o.at("--lanes"), 1, 10000, load.lanes) || !o.count("--count") ||
            !Number(o.at("--count"), 1, 1000000, load.count) ||
            (o.count("--seconds") && !Number(o.at("--seconds"), 1, 86400, seconds))) {
            std::fputs(USAGE, stderr);
            return EXIT_USAGE;
        }
        load.timeLimit = std::chrono::seconds(seconds);
        if (o.count("--trancode")) load.tranCode = o.at("--trancode");
        const possim::LoadResult result = possim::RunLoad(load);
        std::fputs(possim::FormatLoadResult(result).c_str(), stdout);
        // A single failed request is enough for a failing exit code.
        return result.failed == 0 ? 0 : EXIT_FAILED;
    }

    // Built before connecting, so a usage mistake costs no connection or login. For login it stays
    // empty and is not sent.
    possim::Request request;
    // A send without a code does not match here and ends in the usage text of the last branch.
    if (command == "send" && arguments.words.size() >= 2) {
        request = possim::TransactionRequest(arguments.words[1], trace);
        // Word 0 is the command and word 1 the code, so fields start at 2.
        for (std::size_t i = 2; i < arguments.words.size(); ++i) {
            const std::string& field = arguments.words[i];
            const std::size_t equals = field.find('=');
            if (equals == std::string::npos) {
                std::fputs(USAGE, stderr);
                return EXIT_USAGE;
            }
            // Splits at the first equals sign: "Note=a=b" sets Note to "a=b", and "Note=" sets it
            // to an empty text.
            possim::SetField(request.fields, field.substr(0, equals), field.substr(equals + 1));
        }
    } else if (command == "serverversion") {
        request = possim::ServerVersionRequest(trace);
    } else if (command != "login") {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }

    possim::Client client(settings.crypto);
    if (!client.Connect(host, static_cast<std::uint16_t>(port), error)) {
        std::fprintf(stderr, "possim: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    const int loggedIn = RunLogin(client, login, command != "login");
    // The login command ends here with its own result; for the others a failed login stops the
    // request from being sent.
    if (command == "login" || loggedIn != 0) return loggedIn;
    return RunRequest(client, request);
}
