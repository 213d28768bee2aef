#include "platform/crypt.h"
#include "platform/files.h"
#include "tests/support/client_envelope.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <openssl/provider.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using test_support::FromHex;
using test_support::UpperHex;

namespace {

const std::string kContainer = "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}";

// The fixtures in tests/fixtures/crypt were made once with the openssl command line:
//   openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out exchange_key.pem
//   openssl rand -hex 16 > session_key.hex
//   openssl pkeyutl -encrypt -inkey exchange_key.pem -pkeyopt rsa_padding_mode:pkcs1 (of the key bytes)
//   the SIMPLEBLOB: 01 02 00 00, 01 68 00 00, 00 A4 00 00, then the RSA block byte-reversed;
//   the PUBLICKEYBLOB from `openssl rsa -noout -modulus` (header, "RSA1", bit length, 65537, the
//   modulus byte-reversed);
//   sale_request_rc4.hex: kSaleRequest through `openssl enc -rc4 -K <session key> -nosalt`.
const std::string kSaleRequest =
    "TStream=Transaction\x1cMerchantID=M100\x1cTranType=PrePaid\x1cInvoiceNo=INV1\x1cRefNo=REF1\x1c"
    "TranCode=Sale\x1c"
    "AcctNo=6000123456789012\x1cPurchase=1.00";

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tests/fixtures/crypt/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::vector<unsigned char> FixtureBytes(const std::string& name) { return FromHex(Fixture(name)); }

void WriteText(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A provider on a container that holds the fixture's exchange key.
struct FixtureProvider {
    TempFolder folder;
    ProviderHandle provider;
    KeyHandle exchange;

    FixtureProvider() {
        WriteText(KeyContainerPath(folder.Path(), kContainer), Fixture("exchange_key.pem"));
        EXPECT_EQ(AcquireContext(provider, folder.Path(), kContainer, ContainerAction::Open), CRYPT_OK);
        EXPECT_EQ(GetExchangeKey(provider.get(), exchange), CRYPT_OK);
    }

    CryptError Import(const std::vector<unsigned char>& blob, KeyHandle& key) {
        return ImportSimpleBlob(provider.get(), blob.data(), blob.size(), exchange.get(), key);
    }
};

std::vector<unsigned char> ExportBlob(const CryptKey* key) {
    std::uint32_t size = 0;
    EXPECT_EQ(ExportPublicKeyBlob(key, nullptr, size), CRYPT_OK);
    std::vector<unsigned char> blob(size);
    EXPECT_EQ(ExportPublicKeyBlob(key, blob.data(), size), CRYPT_OK);
    EXPECT_EQ(size, blob.size());
    return blob;
}

std::string EncryptText(const CryptKey* key, const std::string& text) {
    std::vector<unsigned char> bytes(text.begin(), text.end());
    auto length = static_cast<std::uint32_t>(bytes.size());
    EXPECT_EQ(Encrypt(key, bytes.data(), length, length), CRYPT_OK);
    return UpperHex(bytes.data(), length);
}

std::string DecryptHexText(const CryptKey* key, const std::string& hex) {
    std::vector<unsigned char> bytes = FromHex(hex);
    auto length = static_cast<std::uint32_t>(bytes.size());
    if (Decrypt(key, bytes.data(), length) != CRYPT_OK) return "<failed>";
    return std::string(bytes.begin(), bytes.begin() + length);
}

// The client's side, built on OpenSSL alone, for a session key of any length.
test_support::ClientEnvelope Client(const std::vector<unsigned char>& sessionKey) {
    return test_support::ClientEnvelope(test_support::PublicKeyTextOfPem(Fixture("exchange_key.pem")), sessionKey);
}

}  // namespace

TEST(Crypt, ContainerIsCreatedFilledReopenedAndDeleted) {
    TempFolder tmp;
    const std::string folder = tmp / "data";
    const std::string path = KeyContainerPath(folder, kContainer);
    EXPECT_EQ(path, folder + "/" + kContainer + ".pem");

    ProviderHandle provider;
    EXPECT_EQ(AcquireContext(provider, folder, kContainer, ContainerAction::Open), NTE_BAD_KEYSET);
    EXPECT_FALSE(provider);
    ASSERT_EQ(AcquireContext(provider, folder, kContainer, ContainerAction::CreateNewKeySet), CRYPT_OK);
    ASSERT_TRUE(provider);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);

    KeyHandle key;
    EXPECT_EQ(GetExchangeKey(provider.get(), key), NTE_NO_KEY);
    ASSERT_EQ(GenerateExchangeKey(provider.get(), 1024, key), CRYPT_OK);
    EXPECT_EQ(ModeOf(path), 0600u);
    const std::vector<unsigned char> first = ExportBlob(key.get());
    EXPECT_EQ(first.size(), 8u + 12u + 128u);

    // The key persists in the file: a new provider on it finds the same pair.
    ProviderHandle again;
    ASSERT_EQ(AcquireContext(again, folder, kContainer, ContainerAction::Open), CRYPT_OK);
    KeyHandle reloaded;
    ASSERT_EQ(GetExchangeKey(again.get(), reloaded), CRYPT_OK);
    EXPECT_EQ(ExportBlob(reloaded.get()), first);

    // The public blob of the stored key, as OpenSSL itself reads the file.
    std::string pem;
    int error = 0;
    ASSERT_TRUE(ReadWholeFile(path, pem, error));
    const platform::PkeyPtr stored = test_support::ReadPemKey(pem);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(test_support::PublicKeyBlobOf(stored.get()), first);

    ProviderHandle none;
    EXPECT_EQ(AcquireContext(none, folder, kContainer, ContainerAction::CreateNewKeySet), NTE_EXISTS);
    EXPECT_EQ(AcquireContext(none, folder, kContainer, ContainerAction::DeleteKeySet), CRYPT_OK);
    EXPECT_FALSE(none);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(AcquireContext(none, folder, kContainer, ContainerAction::DeleteKeySet), NTE_BAD_KEYSET);
    EXPECT_EQ(AcquireContext(none, folder, kContainer, ContainerAction::Open), NTE_BAD_KEYSET);
}

TEST(Crypt, ContainerFilesThatCannotBeUsed) {
    TempFolder tmp;
    const std::string path = KeyContainerPath(tmp.Path(), kContainer);
    ProviderHandle provider;

    WriteText(path, "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(AcquireContext(provider, tmp.Path(), kContainer, ContainerAction::Open), NTE_BAD_KEY_STATE);
    WriteText(path, "\x01\x02 random bytes");
    EXPECT_EQ(AcquireContext(provider, tmp.Path(), kContainer, ContainerAction::Open), NTE_BAD_KEY_STATE);
    EXPECT_FALSE(provider);
    // A corrupt container is deleted and made anew.
    EXPECT_EQ(AcquireContext(provider, tmp.Path(), kContainer, ContainerAction::CreateNewKeySet), NTE_EXISTS);
    EXPECT_EQ(AcquireContext(provider, tmp.Path(), kContainer, ContainerAction::DeleteKeySet), CRYPT_OK);
    EXPECT_EQ(AcquireContext(provider, tmp.Path(), kContainer, ContainerAction::CreateNewKeySet), CRYPT_OK);

    // Something that cannot be read is an error of its own, never a missing or corrupt key set.
    TempFolder other;
    const std::string folderPath = KeyContainerPath(other.Path(), kContainer);
    std::filesystem::create_directory(folderPath);
    ProviderHandle blocked;
    EXPECT_EQ(AcquireContext(blocked, other.Path(), kContainer, ContainerAction::Open),
              static_cast<CryptError>(EISDIR));
    EXPECT_NE(AcquireContext(blocked, other.Path(), kContainer, ContainerAction::DeleteKeySet), CRYPT_OK);
    EXPECT_TRUE(std::filesystem::is_directory(folderPath));

    EXPECT_EQ(AcquireContext(blocked, other.Path(), "a/b", ContainerAction::CreateNewKeySet), NTE_BAD_KEYSET_PARAM);
    EXPECT_EQ(AcquireContext(blocked, other.Path(), "", ContainerAction::Open), NTE_BAD_KEYSET_PARAM);
}

TEST(Crypt, PublicKeyBlobHasTheCryptoApiLayout) {
    FixtureProvider fixture;
    const std::vector<unsigned char> blob = ExportBlob(fixture.exchange.get());
    // Computed outside this code from the key's modulus.
    EXPECT_EQ(UpperHex(blob), Fixture("exchange_key_publickeyblob.hex"));

    ASSERT_EQ(blob.size(), 148u);
    const std::vector<unsigned char> header = {0x06, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00,  // BLOBHEADER
                                               'R',  'S',  'A',  '1',                           // magic
                                               0x00, 0x04, 0x00, 0x00,                          // 1024 bits
                                               0x01, 0x00, 0x01, 0x00};                         // 65537
    EXPECT_EQ(std::vector<unsigned char>(blob.begin(), blob.begin() + 20), header);

    // The modulus little-endian, against OpenSSL's own number of the key.
    const platform::PkeyPtr key = test_support::ReadPemKey(Fixture("exchange_key.pem"));
    ASSERT_NE(key, nullptr);
    BIGNUM* modulusNumber = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "n", &modulusNumber), 1);
    const platform::BignumPtr n(modulusNumber);
    std::vector<unsigned char> modulus(128);
    ASSERT_EQ(BN_bn2lebinpad(n.get(), modulus.data(), 128), 128);
    EXPECT_EQ(std::vector<unsigned char>(blob.begin() + 20, blob.end()), modulus);

    std::uint32_t small = 100;
    std::vector<unsigned char> buffer(100);
    EXPECT_EQ(ExportPublicKeyBlob(fixture.exchange.get(), buffer.data(), small), NTE_BAD_LEN);
    EXPECT_EQ(small, 148u);
}

TEST(Crypt, SimpleBlobMadeByTheCommandLineImportsAndDecrypts) {
    FixtureProvider fixture;
    KeyHandle session;
    ASSERT_EQ(fixture.Import(FixtureBytes("session_key_simpleblob.hex"), session), CRYPT_OK);
    EXPECT_EQ(DecryptHexText(session.get(), Fixture("sale_request_rc4.hex")), kSaleRequest);
    // Every call starts from the key's initial state.
    EXPECT_EQ(EncryptText(session.get(), kSaleRequest), Fixture("sale_request_rc4.hex"));
    EXPECT_EQ(EncryptText(session.get(), kSaleRequest), Fixture("sale_request_rc4.hex"));
}

// The exchange key's decryption context and the provider's MAC are made once and shared: threads that
// unwrap at once each work on a copy, and every one gets the same key (tsan sees any shared write).
TEST(Crypt, SimpleBlobsImportSideBySideOnManyThreads) {
    FixtureProvider fixture;
    const std::vector<unsigned char> blob = FixtureBytes("session_key_simpleblob.hex");
    const auto client = Client(FromHex(Fixture("session_key.hex")));
    ASSERT_TRUE(client.Valid());
    std::vector<unsigned char> badBlock(client.BlockSize(), 0x5A);  // no 0x00 0x02 start: a stand-in key
    const std::vector<unsigned char> badBlob = FromHex(client.SimpleBlobHexOfRawBlock(badBlock));
    KeyHandle reference;
    ASSERT_EQ(fixture.Import(badBlob, reference), CRYPT_OK);
    const std::string ciphertext = Fixture("sale_request_rc4.hex");
    const std::string standInText = DecryptHexText(reference.get(), ciphertext);

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                KeyHandle session;
                KeyHandle standIn;
                if (fixture.Import(blob, session) != CRYPT_OK || fixture.Import(badBlob, standIn) != CRYPT_OK) continue;
                if (DecryptHexText(session.get(), ciphertext) == kSaleRequest &&
                    DecryptHexText(standIn.get(), ciphertext) == standInText) {
                    ++good;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kRounds);
}

TEST(Crypt, Rc4KeystreamsOfPublishedVectors) {
    // RFC 6229: the keystream is the encryption of zero bytes.
    struct Case {
        std::string key;
        std::size_t offset;
        std::string keystream;
    };
    const Case cases[] = {
        {"0102030405", 0, "B2396305F03DC027CCC3524A0A1118A8"},
        {"0102030405", 16, "6982944F18FC82D589C403A47A0D0919"},
        {"0102030405", 240, "28CB1132C96CE286421DCAADB8B69EAE"},
        {"0102030405060708090A0B0C0D0E0F10", 0, "9AC7CC9A609D1EF7B2932899CDE41B97"},
        // 32 bytes, 0x01 to 0x20: the longest session key (keystream computed independently).
        {"0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20", 0, "EAA6BD25880BF93D3F5D1E4CA2611D91"},
    };
    FixtureProvider fixture;
    for (const Case& c : cases) {
        const auto client = Client(FromHex(c.key));
        ASSERT_TRUE(client.Valid());
        KeyHandle session;
        ASSERT_EQ(fixture.Import(FromHex(client.SimpleBlobHex()), session), CRYPT_OK) << c.key;
        for (int round = 0; round < 2; ++round) {
            std::vector<unsigned char> zeros(256, 0);
            std::uint32_t length = 256;
            ASSERT_EQ(Encrypt(session.get(), zeros.data(), length, length), CRYPT_OK);
            EXPECT_EQ(UpperHex(zeros.data() + c.offset, 16), c.keystream) << c.key << " at " << c.offset;
        }
    }
}

TEST(Crypt, Md5AndTheDerivedKeys) {
    FixtureProvider fixture;
    const std::string phrase = "The quick brown fox jumps over the lazy dog";
    auto hashOf = [&](HashHandle& hash) {
        ASSERT_EQ(CreateHash(fixture.provider.get(), CALG_MD5, hash), CRYPT_OK);
        ASSERT_EQ(HashData(hash.get(), reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size()), CRYPT_OK);
    };

    HashHandle hash;
    hashOf(hash);
    unsigned char digest[16];
    std::uint32_t length = sizeof digest;
    ASSERT_EQ(GetHashValue(hash.get(), digest, length), CRYPT_OK);
    EXPECT_EQ(UpperHex(digest, length), "9E107D9D372BB6826BD81D3542A419D6");
    EXPECT_EQ(HashData(hash.get(), digest, 1), NTE_BAD_HASH_STATE);

    // RC4-128: the digest itself is the key; its keystream was computed independently.
    HashHandle rc4Hash;
    hashOf(rc4Hash);
    KeyHandle rc4;
    ASSERT_EQ(DeriveKey(fixture.provider.get(), CALG_RC4, rc4Hash.get(), 128, rc4), CRYPT_OK);
    EXPECT_EQ(EncryptText(rc4.get(), std::string(16, '\0')), "65784B80885F6D87D8287CA74501557F");

    // 3DES-192: MD5(0x36 pad XOR digest) || MD5(0x5C pad XOR digest), first 24 bytes
    // (F32A400F428B0B220072B4D67422514E9DBB18BCADEFE64D); CBC, zero IV, block padding. The expected
    // ciphertexts come from `openssl enc -des-ede3-cbc -iv 0` with that key.
    HashHandle desHash;
    hashOf(desHash);
    KeyHandle des;
    ASSERT_EQ(DeriveKey(fixture.provider.get(), CALG_3DES, desHash.get(), 192, des), CRYPT_OK);
    struct Case {
        std::string plain;
        std::string cipher;
    };
    const Case cases[] = {
        {"", "91DCC836B8B1D4C5"},
        {"Eight by", "3E359E8012FE62A57E7F4F2B19D3FF9D"},
        {"Hello, 3DES", "1587A2DBB7FAD99CAD7492B73F660157"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buffer(32, 0);
        std::copy(c.plain.begin(), c.plain.end(), buffer.begin());
        auto size = static_cast<std::uint32_t>(c.plain.size());
        ASSERT_EQ(Encrypt(des.get(), buffer.data(), size, 32), CRYPT_OK);
        EXPECT_EQ(UpperHex(buffer.data(), size), c.cipher);
        ASSERT_EQ(Decrypt(des.get(), buffer.data(), size), CRYPT_OK);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), c.plain);
    }

    // The buffer must hold the padded ciphertext; the ciphertext must be whole, well-padded blocks.
    std::vector<unsigned char> buffer(16, 'x');
    std::uint32_t size = 8;
    EXPECT_EQ(Encrypt(des.get(), buffer.data(), size, 15), NTE_BAD_LEN);
    EXPECT_EQ(size, 16u);
    size = 7;
    EXPECT_EQ(Decrypt(des.get(), buffer.data(), size), NTE_BAD_DATA);
    std::vector<unsigned char> wrong = FromHex("3E359E8012FE62A57E7F4F2B19D3FF9E");
    size = 16;
    EXPECT_EQ(Decrypt(des.get(), wrong.data(), size), NTE_BAD_DATA);

    HashHandle other;
    hashOf(other);
    KeyHandle refused;
    EXPECT_EQ(DeriveKey(fixture.provider.get(), CALG_RC4, other.get(), 40, refused), NTE_BAD_FLAGS);
    EXPECT_EQ(DeriveKey(fixture.provider.get(), CALG_MD5, other.get(), 128, refused), NTE_BAD_ALGID);
    EXPECT_EQ(DeriveKey(fixture.provider.get(), CALG_RC4, nullptr, 128, refused), NTE_BAD_HASH);
    EXPECT_EQ(CreateHash(fixture.provider.get(), CALG_RC4, other), NTE_BAD_ALGID);
}

TEST(Crypt, BadPaddingImportsLikeAWrongKey) {
    FixtureProvider fixture;
    const auto client = Client(FromHex(Fixture("session_key.hex")));
    ASSERT_TRUE(client.Valid());
    const std::size_t k = client.BlockSize();
    ASSERT_EQ(k, 128u);

    // A PKCS#1 v1.5 type 2 block: 0x00, 0x02, the padding bytes, 0x00, the key (the rest).
    auto block = [k](std::size_t paddingLength) {
        std::vector<unsigned char> b(k, 0x5A);
        b[0] = 0x00;
        b[1] = 0x02;
        b[2 + paddingLength] = 0x00;
        for (std::size_t i = 3 + paddingLength; i < k; ++i) b[i] = static_cast<unsigned char>(i);
        return b;
    };
    auto withKeyOf = [&](std::size_t keyLength) { return block(k - 3 - keyLength); };
    struct Case {
        const char* what;
        std::vector<unsigned char> raw;
    };
    std::vector<Case> cases;
    {
        auto b = withKeyOf(16);
        b[1] = 0x01;
        cases.push_back({"block type 1", b});
    }
    {
        auto b = withKeyOf(16);
        b[0] = 0x01;
        cases.push_back({"first byte not zero", b});
    }
    {
        auto b = withKeyOf(16);
        b[k - 17] = 0x5A;
        cases.push_back({"no zero after the padding", b});
    }
    cases.push_back({"seven padding bytes", block(7)});
    cases.push_back({"a key of four bytes", withKeyOf(4)});
    cases.push_back({"a key of 33 bytes", withKeyOf(33)});
    cases.push_back({"all zero", std::vector<unsigned char>(k, 0)});

    const std::string ciphertext = Fixture("sale_request_rc4.hex");

    // A well-padded key that is not the client's: the reference behaviour.
    const auto stranger = Client(FromHex("00112233445566778899AABBCCDDEEFF"));
    KeyHandle wrongKey;
    const CryptError wrongKeyResult = fixture.Import(FromHex(stranger.SimpleBlobHex()), wrongKey);
    EXPECT_EQ(wrongKeyResult, CRYPT_OK);
    EXPECT_NE(DecryptHexText(wrongKey.get(), ciphertext), kSaleRequest);

    for (const Case& c : cases) {
        const std::string blobHex = client.SimpleBlobHexOfRawBlock(c.raw);
        ASSERT_FALSE(blobHex.empty()) << c.what;
        KeyHandle first;
        KeyHandle second;
        EXPECT_EQ(fixture.Import(FromHex(blobHex), first), wrongKeyResult) << c.what;
        EXPECT_EQ(fixture.Import(FromHex(blobHex), second), wrongKeyResult) << c.what;
        ASSERT_TRUE(first && second) << c.what;
        const std::string garbage = DecryptHexText(first.get(), ciphertext);
        EXPECT_NE(garbage, kSaleRequest) << c.what;
        EXPECT_EQ(garbage.size(), kSaleRequest.size()) << c.what;
        // The stand-in key depends only on the block.
        EXPECT_EQ(DecryptHexText(second.get(), ciphertext), garbage) << c.what;
    }
}

TEST(Crypt, SimpleBlobsThatAreRefused) {
    FixtureProvider fixture;
    const std::vector<unsigned char> good = FixtureBytes("session_key_simpleblob.hex");
    auto withAlgorithm = [&](std::size_t at, std::uint32_t algorithm) {
        std::vector<unsigned char> blob = good;
        for (std::size_t i = 0; i < 4; ++i) blob[at + i] = static_cast<unsigned char>(algorithm >> (8 * i));
        return blob;
    };
    auto withByte = [&](std::size_t at, unsigned char value) {
        std::vector<unsigned char> blob = good;
        blob[at] = value;
        return blob;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> blob;
        CryptError expected;
    };
    const Case cases[] = {
        {"a PUBLICKEYBLOB type", withByte(0, 0x06), NTE_BAD_TYPE},
        {"version 3", withByte(1, 0x03), NTE_BAD_VER},
        {"a 3DES session key", withAlgorithm(4, CALG_3DES), NTE_BAD_ALGID},
        {"a DES session key", withAlgorithm(4, 0x00006601), NTE_BAD_ALGID},
        {"an RC2 session key", withAlgorithm(4, 0x00006602), NTE_BAD_ALGID},
        {"wrapped by a signature key", withAlgorithm(8, 0x00002400), NTE_BAD_ALGID},
    };
    for (const Case& c : cases) {
        KeyHandle key;
        EXPECT_EQ(fixture.Import(c.blob, key), c.expected) << c.what;
        EXPECT_FALSE(key) << c.what;
    }
    KeyHandle key;
    const auto nonRc4 = Client(FromHex(Fixture("session_key.hex")));
    EXPECT_EQ(fixture.Import(FromHex(nonRc4.SimpleBlobHex(0x00006603)), key), NTE_BAD_ALGID);
    EXPECT_EQ(fixture.Import(std::vector<unsigned char>(good.begin(), good.end() - 1), key), NTE_BAD_DATA);
    EXPECT_EQ(fixture.Import(std::vector<unsigned char>(good.begin(), good.begin() + 11), key), NTE_BAD_DATA);
    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    EXPECT_EQ(fixture.Import(longer, key), NTE_BAD_DATA);
    // A block that is not below the modulus (anyone can see that from the public key).
    std::vector<unsigned char> tooLarge = good;
    std::fill(tooLarge.begin() + 12, tooLarge.end(), 0xFF);
    EXPECT_EQ(fixture.Import(tooLarge, key), NTE_BAD_DATA);

    // Only the exchange key unwraps.
    KeyHandle session;
    ASSERT_EQ(fixture.Import(good, session), CRYPT_OK);
    EXPECT_EQ(ImportSimpleBlob(fixture.provider.get(), good.data(), good.size(), session.get(), key), NTE_BAD_KEY);
    EXPECT_EQ(ImportSimpleBlob(nullptr, good.data(), good.size(), fixture.exchange.get(), key), NTE_BAD_UID);
}

TEST(Crypt, NoProviderNoKey) {
    KeyHandle key;
    HashHandle hash;
    unsigned char buffer[8] = {};
    std::uint32_t length = 8;
    EXPECT_EQ(GetExchangeKey(nullptr, key), NTE_BAD_UID);
    EXPECT_EQ(GenerateExchangeKey(nullptr, 1024, key), NTE_BAD_UID);
    EXPECT_EQ(CreateHash(nullptr, CALG_MD5, hash), NTE_BAD_UID);
    EXPECT_EQ(GenRandom(nullptr, 8, buffer), NTE_BAD_UID);
    EXPECT_EQ(ExportPublicKeyBlob(nullptr, nullptr, length), NTE_BAD_KEY);
    EXPECT_EQ(Encrypt(nullptr, buffer, length, 8), NTE_BAD_KEY);
    EXPECT_EQ(Decrypt(nullptr, buffer, length), NTE_BAD_KEY);
    EXPECT_EQ(HashData(nullptr, buffer, 8), NTE_BAD_HASH);

    FixtureProvider fixture;
    EXPECT_EQ(GenerateExchangeKey(fixture.provider.get(), 1020, key), NTE_BAD_FLAGS);
    EXPECT_EQ(GenerateExchangeKey(fixture.provider.get(), 512, key), NTE_BAD_FLAGS);
    // A session key is not an exchange key and exports nothing.
    KeyHandle session;
    ASSERT_EQ(fixture.Import(FixtureBytes("session_key_simpleblob.hex"), session), CRYPT_OK);
    EXPECT_EQ(ExportPublicKeyBlob(session.get(), nullptr, length), NTE_BAD_KEY);
}

TEST(Crypt, RandomBytesComeFromTheProvider) {
    FixtureProvider fixture;
    std::vector<unsigned char> a(32, 0);
    std::vector<unsigned char> b(32, 0);
    ASSERT_EQ(GenRandom(fixture.provider.get(), a.size(), a.data()), CRYPT_OK);
    ASSERT_EQ(GenRandom(fixture.provider.get(), b.size(), b.data()), CRYPT_OK);
    EXPECT_NE(a, std::vector<unsigned char>(32, 0));
    EXPECT_NE(a, b);
}

TEST(Crypt, TheProcessDefaultContextIsLeftAlone) {
    FixtureProvider fixture;
    KeyHandle session;
    ASSERT_EQ(fixture.Import(FixtureBytes("session_key_simpleblob.hex"), session), CRYPT_OK);
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

TEST(Crypt, EveryCodeHasAText) {
    const CryptError codes[] = {
        NTE_BAD_UID,   NTE_BAD_HASH,  NTE_BAD_KEY,    NTE_BAD_LEN,           NTE_BAD_DATA,         NTE_BAD_VER,
        NTE_BAD_ALGID, NTE_BAD_FLAGS, NTE_BAD_TYPE,   NTE_BAD_KEY_STATE,     NTE_BAD_HASH_STATE,   NTE_NO_KEY,
        NTE_NO_MEMORY, NTE_EXISTS,    NTE_BAD_KEYSET, NTE_PROVIDER_DLL_FAIL, NTE_BAD_KEYSET_PARAM, NTE_FAIL};
    for (CryptError code : codes) {
        ASSERT_NE(CryptErrorText(code), nullptr) << std::hex << code;
        EXPECT_GT(std::string(CryptErrorText(code)).size(), 5u);
    }
    EXPECT_EQ(NTE_BAD_KEYSET, 0x80090016u);
    EXPECT_EQ(NTE_BAD_KEY_STATE, 0x8009000Bu);
    EXPECT_EQ(NTE_NO_KEY, 0x8009000Du);
    EXPECT_EQ(NTE_BAD_DATA, 0x80090005u);
    EXPECT_EQ(CryptErrorText(0), nullptr);
    EXPECT_EQ(CryptErrorText(2), nullptr);
}
