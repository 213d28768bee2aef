// The simulator's service key, hexadecimal, framing and parameter records.

#include "tools/deploysim/deploysim.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <fstream>

namespace deploysim {

namespace {

constexpr char kFS = '\x1c';

// A library context of the simulator's own with the default and legacy providers (RC4 is a legacy
// cipher); the process's default context is untouched.
class CryptoContext {
public:
    CryptoContext() {
        m_libctx = OSSL_LIB_CTX_new();
        if (m_libctx) {
            m_default = OSSL_PROVIDER_load(m_libctx, "default");
            m_legacy = OSSL_PROVIDER_load(m_libctx, "legacy");
            m_rc4 = EVP_CIPHER_fetch(m_libctx, "RC4", nullptr);
            m_md5 = EVP_MD_fetch(m_libctx, "MD5", nullptr);
        }
        ERR_clear_error();
    }
    ~CryptoContext() {
        EVP_MD_free(m_md5);
        EVP_CIPHER_free(m_rc4);
        if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
        if (m_default) OSSL_PROVIDER_unload(m_default);
        OSSL_LIB_CTX_free(m_libctx);
    }
    CryptoContext(const CryptoContext&) = delete;
    CryptoContext& operator=(const CryptoContext&) = delete;

    OSSL_LIB_CTX* m_libctx = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    EVP_CIPHER* m_rc4 = nullptr;
    EVP_MD* m_md5 = nullptr;
};

const CryptoContext& Crypto() {
    static const CryptoContext context;
    return context;
}

Bytes Md5(const std::string& data) {
    const CryptoContext& context = Crypto();
    if (!context.m_md5) return {};
    Bytes digest(16);
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex2(ctx, context.m_md5, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    return ok ? digest : Bytes{};
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Bytes ServiceKey(const platform::CryptoKeySettings& crypto) {
    const std::string& material = crypto.keyMaterial[2];
    const std::string& mask = crypto.keyMask[2];
    std::string phrase;
    for (std::size_t i = 0; i < material.size(); ++i) {
        if (i < mask.size() && mask[i] == '1') continue;
        phrase += material[i];
    }
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        const unsigned addend = static_cast<unsigned>(i % 2 == 0 ? crypto.evenAddend : crypto.oddAddend);
        unsigned value = (static_cast<unsigned char>(phrase[i]) + addend) % 256u;
        if (value == 0) value = 1;
        phrase[i] = static_cast<char>(value);
    }
    // An RC4-128 key made from an MD5 hash is the whole 16-byte digest.
    return Md5(phrase);
}

std::optional<Bytes> Rc4(const Bytes& key, const Bytes& data) {
    const CryptoContext& context = Crypto();
    if (!context.m_rc4 || key.empty()) return std::nullopt;
    if (data.empty()) return Bytes{};
    Bytes out(data.size());
    int updated = 0;
    int finished = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = ctx && EVP_EncryptInit_ex2(ctx, context.m_rc4, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
                    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &updated, data.data(), static_cast<int>(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + updated, &finished) == 1;
    EVP_CIPHER_CTX_free(ctx);
    ERR_clear_error();
    if (!ok || static_cast<std::size_t>(updated + finished) != data.size()) return std::nullopt;
    return out;
}

std::optional<Bytes> RandomBytes(std::size_t count) {
    const CryptoContext& context = Crypto();
    Bytes bytes(count);
    if (count == 0) return bytes;
    if (!context.m_libctx || RAND_bytes_ex(context.m_libctx, bytes.data(), count, 0) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return bytes;
}

std::string ToHex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

bool FromHex(const std::string& text, Bytes& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = DigitValue(text[i]);
        const int low = DigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

std::string Frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<Record> BuiltInRecords() {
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
        {"12", "LANE IDS|AN2|1|300|1$Front,2$Back,3$Drive"},
    };
}

bool LoadRecords(const std::string& path, std::vector<Record>& records, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<Record> loaded;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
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
