// The simulator's service key, framing and parameter records.

#include "tools/deploysim/deploysim.h"

#include <fstream>

namespace deploysim {

namespace {

// Turns key material, hexadecimal text and record lists into what the simulator sends and checks.
// Records are joined into a body in which each one ends with the byte 0x1C, and the framing then
// puts the length header before that body. The functions share no state and need no order of
// calls.
constexpr char kFS = '\x1c';

}  // namespace

Bytes ServiceKey(const platform::CryptoKeySettings& crypto) {
    return simcrypto::PassPhraseKey(crypto.keyMaterial[2], crypto.keyMask[2], crypto.evenAddend, crypto.oddAddend);
}

bool FromHex(const std::string& text, Bytes& bytes) {
    std::optional<Bytes> read = simcrypto::FromHex(text);
    // A failed read empties the output, so no bytes of an earlier call remain in it.
    bytes = read ? std::move(*read) : Bytes{};
    return read.has_value();
}

std::string Frame(const std::string& body) {
    // The length counts the body alone: "ABCD" is announced as 4.
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<Record> BuiltInRecords() {
    // The last field of record 0 is 12, the number of records after it, so a change to the list
    // must change it too.
    return {
        {"0", "NUMPARMS|NS1|1|2|12"},
        {"1", "DOMAIN|AN1|1|26|DemoDomain1"},
        {"2", "PROFILE ID|AN1|1|26|DemoProfile2"},
        {"3", "BRACKMOORE PASSWORD|AN1|1|26|DemoPass3"},
        {"4", "SELLER PROFILE ID|AN1|1|26|DemoSeller4"},
        {"5", "USE OVIX CLIENT/SERVER PASSWORD|YN1|0|0|Y"},
        {"6", "OVIX CLIENT/SERVER PASSWORD|AN2|0|12|demo pass 6"},
        {"7", "DO NOT CONNECT TO HOST ON STARTUP|YN1|0|0|N"},
        {"8", "VERIFY SSL CERTIFICATE|YN1|0|0|Y"},
        {"9", "GO TO SYSTEM TRAY WHEN MINIMIZED|YN1|0|0|N"},
        {"10", "NUMBER OF LANES|NS1|1|2|3"},
        {"11", "LANE SPECIAL|AN1|2|6|LS11"},
        {"12", "LANE IDS|AN2|1|300|01$02$03"},
    };
}

bool LoadRecords(const std::string& path, std::vector<Record>& records, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // Collected apart, so that a bad line leaves the caller's list as it was.
    std::vector<Record> loaded;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline keeps the CR of a CRLF file, which would end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' divides, so the value may hold more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = path + ", line " + std::to_string(number) + ": not a name=value record";
            return false;
        }
        loaded.push_back({line.substr(0, equals), line.substr(equals + 1)});
    }
    records = loaded;
    return true;
}

std::string JoinRecords(const std::vector<Record>& records) {
    std::string body;
    for (const Record& record : records) body += record.name + "=" + record.value + kFS;
    return body;
}

std::string MaskPasswords(const std::string& text) {
    std::string masked = text;
    std::size_t start = 0;
    while (start <= masked.size()) {
        std::size_t end = masked.find_first_of(std::string("\x1c\r\n", 3), start);
        if (end == std::string::npos) end = masked.size();
        if (masked.compare(start, 2, "3=") == 0 || masked.compare(start, 2, "6=") == 0) {
            int bars = 0;
            for (std::size_t i = start; i < end; ++i) {
                // Later bars are masked as well: "3=P|AN1|1|26|a|b" becomes "3=P|AN1|1|26|***".
                if (bars >= 4) {
                    masked[i] = '*';
                } else if (masked[i] == '|') {
                    ++bars;
                }
            }
        }
        start = end + 1;
    }
    return masked;
}

}  // namespace deploysim
