// The login handshake from the client's side: the welcome, the answer to the server's challenge, the
// client's own challenge and password, and the server's verdict.

#include "tools/possim/possim.h"

#include <cctype>

namespace possim {
namespace {

constexpr std::string_view WELCOME_TEXT = "CONNECTED to VRM_IP! -- Password ?";
constexpr std::string_view VERIFIED_TEXT = "Login Verified.";
constexpr std::size_t CHALLENGE_BYTES = 16;

// Lower case is refused here although FromHex takes it, so a welcome with lower-case digits does
// not parse. Empty text passes; the caller checks the length.
bool IsUpperHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string PasswordToSend(const LoginOptions& options) {
    std::string password = options.password;
    switch (options.passwordFault) {
        case PasswordFault::None: break;
        case PasswordFault::Wrong:
            // Another last character: the server compares the characters just before the ETX.
            if (password.empty()) password = "x";
            else password.back() = password.back() == 'x' ? 'y' : 'x';
            break;
        case PasswordFault::WrongCase:
            for (char& c : password) {
                // The character functions are undefined for negative values, which a plain char
                // may hold. Digits have no case, so a password of digits alone goes out unchanged.
                const unsigned char u = static_cast<unsigned char>(c);
                c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
            }
            break;
        case PasswordFault::ExtraChar: password += 'x'; break;
    }
    return password;
}

}  // namespace

bool ParseWelcome(const Reply& reply, Welcome& welcome) {
    const std::string& text = reply.text;
    if (reply.Code() != 0 || text.compare(0, WELCOME_TEXT.size(), WELCOME_TEXT) != 0) return false;
    // The marks must come in the order DC1, DC2, RS, US: each search starts at the mark before it,
    // and one that is missing makes the rest npos. The output is written only after every check
    // has passed.
    const std::size_t keyStart = text.find(DC1);
    const std::size_t keyEnd = keyStart == std::string::npos ? std::string::npos : text.find(DC2, keyStart);
    if (keyEnd == std::string::npos) return false;
    const std::size_t rs = text.find(RS, keyEnd);
    const std::size_t us = rs == std::string::npos ? std::string::npos : text.find(US, rs);
    if (us == std::string::npos) return false;
    // The text between the marks, without them: RS at 100 and US at 133 give 32 characters, the
    // length of 16 bytes in hex.
    const std::string challengeHex = text.substr(rs + 1, us - rs - 1);
    if (challengeHex.size() != 2 * CHALLENGE_BYTES || !IsUpperHex(challengeHex)) return false;

    welcome.reply = reply;
    // Here both marks are kept, hence the + 1.
    welcome.publicKeyText = text.substr(keyStart, keyEnd - keyStart + 1);
    // Dereferenced without a test because the length is even and every character is a hex digit by
    // now.
    welcome.challenge = *FromHex(challengeHex);
    return true;
}

std::optional<LoginMessage> BuildLoginMessage(const Welcome& welcome, const Bytes& loginKey,
                                              const LoginOptions& options) {
    LoginMessage message;

    std::optional<Bytes> answerBytes = Rc4(loginKey, welcome.challenge);
    if (!answerBytes) return std::nullopt;
    // Flipping all bits of the first byte is sure to change it and keeps the answer's length.
    if (options.answer == AnswerFault::Wrong && !answerBytes->empty()) answerBytes->front() ^= 0xFF;
    std::string answer = ToHex(*answerBytes);
    if (options.answer == AnswerFault::LowerCase) {
        for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (options.answer == AnswerFault::ExtraByte) answer += "00";

    if (options.challenge != ChallengeFault::Missing) {
        const std::size_t count = options.challenge == ChallengeFault::OverLong ? 300 : CHALLENGE_BYTES;
        const std::optional<Bytes> challenge = RandomBytes(count);
        if (!challenge) return std::nullopt;
        message.clientChallengeHex = ToHex(*challenge);
        // Leaves 31 digits, which cannot be whole bytes.
        if (options.challenge == ChallengeFault::OddLength) message.clientChallengeHex.pop_back();
        // Only a well-formed challenge has a right answer to compare with; for the others the
        // expected text stays empty.
        if (options.challenge == ChallengeFault::None) {
            const std::optional<Bytes> expected = Rc4(loginKey, *challenge);
            if (!expected) return std::nullopt;
            message.expectedServerAnswer = ToHex(*expected);
        }
    }

    // The text is still empty at this point, which tells Login to send nothing and go straight to
    // waiting for the verdict.
    if (options.send == SendFault::Silent) return message;
    if (options.answer != AnswerFault::Missing) message.text += RS + answer + US;
    if (options.challenge != ChallengeFault::Missing) message.text += DC1 + message.clientChallengeHex + DC2;
    // The password has no marks of its own: it is whatever stands between DC2, or the last part
    // sent before it, and the ETX.
    message.text += PasswordToSend(options);
    if (options.send != SendFault::NoEtx) message.text += ETX;
    return message;
}

LoginResult Client::Login(const LoginOptions& options) {
    LoginResult result;
    // Records the error in the result and for LastError(). It is used only before a return code
    // has been stored, so code is still -1 in every result it returns.
    auto fail = [&](const std::string& error) {
        result.error = error;
        m_error = error;
        return result;
    };

    const std::optional<Reply> first = ReadReply(options.welcomeTimeoutMs);
    if (!first) return fail(m_connection.PeerClosed() ? "closed before the welcome" : "no welcome");
    if (!first->hasCmdResponse) return fail("the welcome is not a reply document");
    // A refusal is an answer and not an error: the code and text are handed on and error stays
    // empty.
    if (first->Code() != 0) {
        // Refused before the welcome: the server is going off line.
        result.code = first->Code();
        result.text = first->text;
        return result;
    }
    if (!ParseWelcome(*first, result.welcome)) return fail("the welcome has no public key or challenge");
    // Kept in the client beyond the login; it stays set even if a later step here fails.
    m_serverKey = ServerKey::FromPublicKeyText(result.welcome.publicKeyText);
    if (!m_serverKey) return fail("the welcome's public key is no RSA PUBLICKEYBLOB");

    const Bytes loginKey = ClientLoginKey(m_crypto);
    if (loginKey.empty()) return fail("cannot derive the client-login key");
    const std::optional<LoginMessage> message = BuildLoginMessage(result.welcome, loginKey, options);
    if (!message) return fail("cannot build the login message");
    if (!message->text.empty() && !m_connection.Send(message->text)) return fail("cannot send the login");

    const std::optional<Reply> verdict = ReadReply(options.resultTimeoutMs);
    if (!verdict) return fail(m_connection.PeerClosed() ? "closed without an answer" : "no answer to the login");
    result.code = verdict->Code();
    result.text = verdict->text;
    // Any other code is returned as it came, with serverAnswerRight still false.
    if (result.code == 2000) {
        const std::size_t rs = result.text.find(RS);
        const std::size_t us = rs == std::string::npos ? std::string::npos : result.text.find(US, rs);
        if (result.text.compare(0, VERIFIED_TEXT.size(), VERIFIED_TEXT) == 0 && us != std::string::npos) {
            result.serverAnswer = result.text.substr(rs + 1, us - rs - 1);
            // An exact text comparison: since the expected answer is upper-case hex, the same
            // bytes in lower case do not count as right.
            result.serverAnswerRight = result.serverAnswer == message->expectedServerAnswer;
        }
    }
    return result;
}

}  // namespace possim
