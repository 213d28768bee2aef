#include "core/card_mask.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string FS = "\x1C";

struct NumberCase {
    const char* what;
    std::string input;
    std::string expected;
};

// Each case's text masked once gives the expected text, and masked again the same.
template <std::size_t N>
void ExpectMaskedTwiceAlike(const NumberCase (&cases)[N]) {
    for (const auto& c : cases) {
        std::string text = c.input;
        MaskCardNumbers(text);
        EXPECT_EQ(text, c.expected) << c.what;
        MaskCardNumbers(text);
        EXPECT_EQ(text, c.expected) << c.what << " (masked twice)";
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Walks from the right, so the check digit has i = 0 and the digits at odd i are doubled; a
// doubled value over 9 loses 9, which equals adding its two digits. For 4222222222222 the even
// places give 4 + 6 * 2 = 16 and the odd ones 6 * 4 = 24, together 40, so it passes. The argument
// must hold digits alone; an empty string would pass with sum 0, so the caller checks the length
// first.
bool PassesLuhn(const std::string& digits) {
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int digit = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 1) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
        sum += digit;
    }
    return sum % 10 == 0;
}

struct MaskCase {
    const char* what;
    std::string input;
    ECardValueEnd valueEnd;
    std::string expected;
};

}  // namespace

TEST(CardMask, MasksEveryCardFieldAndIsIdempotent) {
    const auto Request = ECardValueEnd::FieldSeparator;
    const auto Entry = ECardValueEnd::LogEntry;
    // The values with a fixed outcome show the rules: an account value keeps its last four
    // characters, and one of four or fewer stays whole. In Track2 the part before the first '='
    // follows that rule and everything after it becomes X: ";4111111111111111" has 17 characters
    // and gives 13 X plus 1111, while "25=12?" gives six X, its own '=' included. With the request
    // rule a ']' does not end a value, so the 37 characters after "[AcctNo=" become 33 X plus
    // 0001.
    const MaskCase cases[] = {
        {"track2 with '='", "Track2=4111111111111111=2512", Request, "Track2=XXXXXXXXXXXX1111=XXXX"},
        {"track2 without '='", "Track2=4111111111111111" + FS + "A=1", Request, "Track2=XXXXXXXXXXXX1111" + FS + "A=1"},
        {"track2 with sentinels and two '='", "Track2=;4111111111111111=25=12?", Request,
         "Track2=XXXXXXXXXXXXX1111=XXXXXX"},
        {"account number keeps last four", "AcctNo=4111111111111111" + FS + "Amount=1.00", Request,
         "AcctNo=XXXXXXXXXXXX1111" + FS + "Amount=1.00"},
        {"expiry and cvv fully masked", "ExpDate=1225" + FS + "CVVData=123" + FS + "Z=9", Request,
         "ExpDate=XXXX" + FS + "CVVData=XXX" + FS + "Z=9"},
        {"field at the very end", "TranCode=Sale" + FS + "Track2=5555444433332222=2612", Request,
         "TranCode=Sale" + FS + "Track2=XXXXXXXXXXXX2222=XXXX"},
        {"account at the very end", "TranCode=Sale" + FS + "AcctNo=5555444433332222", Request,
         "TranCode=Sale" + FS + "AcctNo=XXXXXXXXXXXX2222"},
        {"two account numbers", "AcctNo=1234567890" + FS + "X=1" + FS + "AcctNo=9876543210", Request,
         "AcctNo=XXXXXX7890" + FS + "X=1" + FS + "AcctNo=XXXXXX3210"},
        {"two expiry dates", "ExpDate=1225" + FS + "ExpDate=0126", Request, "ExpDate=XXXX" + FS + "ExpDate=XXXX"},
        {"short account", "AcctNo=123" + FS + "B=2", Request, "AcctNo=123" + FS + "B=2"},
        {"four-digit account", "AcctNo=1234", Request, "AcctNo=1234"},
        {"short track2", "Track2=12=34", Request, "Track2=12=XX"},
        {"short cvv", "CVVData=1", Request, "CVVData=X"},
        {"key material fully masked",
         "PINBlock=1A2B3C4D" + FS + "DervdKey=FFEE" + FS + "MACValue=0102" + FS + "FleetPINBlock=99", Request,
         "PINBlock=XXXXXXXX" + FS + "DervdKey=XXXX" + FS + "MACValue=XXXX" + FS + "FleetPINBlock=XX"},
        {"empty values", "AcctNo=" + FS + "ExpDate=" + FS + "Track2=", Request,
         "AcctNo=" + FS + "ExpDate=" + FS + "Track2="},
        {"no card field", "TranCode=Balance" + FS + "Amount=5.00", Request, "TranCode=Balance" + FS + "Amount=5.00"},
        {"entry stops at ']'", "Request ->[TranCode=Sale" + FS + "AcctNo=4111111111111111] from 127.0.0.1:0001", Entry,
         "Request ->[TranCode=Sale" + FS + "AcctNo=XXXXXXXXXXXX1111] from 127.0.0.1:0001"},
        {"request rule runs to the end", "[AcctNo=4111111111111111] from 127.0.0.1:0001", Request,
         "[AcctNo=" + std::string(33, 'X') + "0001"},
        {"entry stops at a control character", "[CVVData=123\r\nExpDate=1225\x03tail]", Entry,
         "[CVVData=XXX\r\nExpDate=XXXX\x03tail]"},
        {"entry track2 inside brackets", "Request ->[Track2=4111111111111111=2512" + FS + "A=1] from 10.0.0.1:0002",
         Entry, "Request ->[Track2=XXXXXXXXXXXX1111=XXXX" + FS + "A=1] from 10.0.0.1:0002"},
    };
    for (const auto& c : cases) {
        std::string text = c.input;
        MaskCardData(text, c.valueEnd);
        EXPECT_EQ(text, c.expected) << c.what;
        // A second pass must find nothing left to change: the kept last four are still the last
        // four, and an X is replaced by an X.
        MaskCardData(text, c.valueEnd);
        EXPECT_EQ(text, c.expected) << c.what << " (masked twice)";
    }
}

// With no second argument the ']' belongs to the value. It then has 18 characters, so 14 are
// masked and "11]x" stays; a default of LogEntry would stop at the bracket and leave 1111.
TEST(CardMask, DefaultRuleIsTheRequestRule) {
    std::string text = "AcctNo=4111111111111111]x";
    MaskCardData(text);
    EXPECT_EQ(text, "AcctNo=XXXXXXXXXXXXXX11]x");
}

TEST(CardNumberMask, MasksLuhnValidRunsOfThirteenToNineteenDigitsAnywhere) {
    // 6006494444444448, 6006494444442 and 6006494444444444446 pass the Luhn check; so do the 12-digit
    // 600649444442 and the 20-digit 60064944444444444444, which are no card numbers by their length.
    const NumberCase cases[] = {
        {"card in a memo", "Memo=card 6006494444444448 cvv 987", "Memo=card XXXXXXXXXXXX4448 cvv 987"},
        {"frame without FS",
         "[00\x02"
         "6006494444444448=2512\x03] sent to 127.0.0.1:0001",
         "[00\x02"
         "XXXXXXXXXXXX4448=2512\x03] sent to 127.0.0.1:0001"},
        {"12 digits stay", "n=600649444442.", "n=600649444442."},
        {"13 digits", "n=6006494444442.", "n=XXXXXXXXX4442."},
        {"19 digits", "n=6006494444444444446.", "n=XXXXXXXXXXXXXXX4446."},
        {"20 digits stay", "n=60064944444444444444.", "n=60064944444444444444."},
        {"20-digit queue reference stays", "Ref 20240709080000000004 queued", "Ref 20240709080000000004 queued"},
        {"failing check digit stays", "n=4111111111111112 m=6006494444444444", "n=4111111111111112 m=6006494444444444"},
        {"bounded by letters", "AcctA4111111111111111F", "AcctAXXXXXXXXXXXX1111F"},
        {"bounded by other bytes",
         "\xFF"
         "4111111111111111\x1C",
         "\xFF"
         "XXXXXXXXXXXX1111\x1C"},
        {"at the start", "4111111111111111 paid", "XXXXXXXXXXXX1111 paid"},
        {"at the end", "paid with 4111111111111111", "paid with XXXXXXXXXXXX1111"},
        {"the whole text", "4222222222222", "XXXXXXXXX2222"},
        {"two cards", "4111111111111111/6006494444444448", "XXXXXXXXXXXX1111/XXXXXXXXXXXX4448"},
        {"already masked", "AcctNo=XXXXXXXXXXXX1111 Track2=XXXXXXXXXXXX1111=XXXX",
         "AcctNo=XXXXXXXXXXXX1111 Track2=XXXXXXXXXXXX1111=XXXX"},
        {"amounts and times stay", "[08:00:00]Purchase=12.34 Seq=000123", "[08:00:00]Purchase=12.34 Seq=000123"},
        {"empty", "", ""},
    };
    ExpectMaskedTwiceAlike(cases);
}

TEST(CardNumberMask, MasksCardNumbersWrittenInGroups) {
    // 4333456789012345, 378282246310005, 4111111111111111, 5555555555554444, 6006494444442 and
    // 6006494444444444446 pass the Luhn check; 4111111111111112 fails it.
    const NumberCase cases[] = {
        {"spaces 4-4-4-4", "Memo=4333 4567 8901 2345", "Memo=XXXX XXXX XXXX 2345"},
        {"dashes 4-4-4-4", "Memo=4333-4567-8901-2345", "Memo=XXXX-XXXX-XXXX-2345"},
        {"dots 4-4-4-4", "Memo=4333.4567.8901.2345", "Memo=XXXX.XXXX.XXXX.2345"},
        {"spaces 4-6-5", "RefNo=3782 822463 10005", "RefNo=XXXX XXXXXX X0005"},
        {"dashes 4-6-5", "RefNo=3782-822463-10005", "RefNo=XXXX-XXXXXX-X0005"},
        {"dots 4-6-5", "RefNo=3782.822463.10005", "RefNo=XXXX.XXXXXX.X0005"},
        {"groups of one", "4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "X X X X X X X X X X X X 1 1 1 1"},
        {"13 digits", "n=6006 4944 4444 2.", "n=XXXX XXXX X444 2."},
        {"19 digits", "n=600649 444444 444444 6", "n=XXXXXX XXXXXX XXX444 6"},
        {"two numbers in one value", "OperatorID=4111 1111 1111 1111 and 5555-5555-5555-4444",
         "OperatorID=XXXX XXXX XXXX 1111 and XXXX-XXXX-XXXX-4444"},
        {"two numbers side by side", "4111-1111-1111-1111 5555-5555-5555-4444",
         "XXXX-XXXX-XXXX-1111 XXXX-XXXX-XXXX-4444"},
        {"after a short number", "InvoiceNo=12 4333 4567 8901 2345", "InvoiceNo=12 XXXX XXXX XXXX 2345"},
        {"bounded by other text", "[Memo=card:4333 4567 8901 2345]", "[Memo=card:XXXX XXXX XXXX 2345]"},
        {"in a whole entry", "[08:00:00]Request ->[Memo=4333 4567 8901 2345\x1CRefNo=R1] from 127.0.0.1:0001",
         "[08:00:00]Request ->[Memo=XXXX XXXX XXXX 2345\x1CRefNo=R1] from 127.0.0.1:0001"},
        {"a date stays", "Memo=paid 2024-07-09 and 09.07.2024 at 10:59:59",
         "Memo=paid 2024-07-09 and 09.07.2024 at 10:59:59"},
        {"an amount stays", "Memo=total 1.234.567.89 or 12.34", "Memo=total 1.234.567.89 or 12.34"},
        {"a short number stays", "Memo=lane 12 34 56 78 90 12", "Memo=lane 12 34 56 78 90 12"},
        {"an address stays", "from 127.0.0.1:0001", "from 127.0.0.1:0001"},
        {"failing check digit stays", "Memo=4111 1111 1111 1112", "Memo=4111 1111 1111 1112"},
        {"mixed separators are no number", "Memo=4111 1111-1111.1111", "Memo=4111 1111-1111.1111"},
        {"two separators in a row are no number", "Memo=4111  1111  1111  1111", "Memo=4111  1111  1111  1111"},
        {"a group of seven is no group", "Memo=4111111 111 111 111", "Memo=4111111 111 111 111"},
    };
    ExpectMaskedTwiceAlike(cases);
}

TEST(CardNumberMask, LeavesNoCardNumberAndChangesOnlyDigitsOfOne) {
    // Random texts of digit runs between separators, letters and FS, so that plain runs and chains of
    // groups of many lengths occur; the result is compared with the rule itself, worked out on the text
    // as it was.
    std::mt19937 random(20240709u);
    // Each text: runs of 1 to 8 digits, mostly joined by one separator of its own, sometimes by
    // another one, none (a longer run), two of them, a letter 'X', '=' or FS.
    const std::string joiners[] = {" ", "-", ".", "", "", "  ", "X", "=", "\x1C", "--"};
    const auto isGroupSeparator = [](char c) { return c == ' ' || c == '-' || c == '.'; };
    int grouped = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string input;
        const std::string& own = joiners[random() % 3];
        for (int tokens = static_cast<int>(random() % 12); tokens > 0; --tokens) {
            for (int digits = 1 + static_cast<int>(random() % 8); digits > 0; --digits) {
                input += static_cast<char>('0' + random() % 10);
            }
            input += random() % 4 != 0 ? own : joiners[random() % std::size(joiners)];
        }
        std::string text = input;
        MaskCardNumbers(text);
        ASSERT_EQ(text.size(), input.size());
        std::string expected = input;
        const auto runEnd = [&](std::size_t pos) {
            while (pos < input.size() && IsDigit(input[pos])) ++pos;
            return pos;
        };
        for (std::size_t begin = 0; begin < input.size(); ++begin) {
            // Every run of digits, from its start.
            if (!IsDigit(input[begin]) || (begin > 0 && IsDigit(input[begin - 1]))) continue;
            std::size_t end = runEnd(begin);
            const std::string run = input.substr(begin, end - begin);
            if (run.size() >= 13 && run.size() <= 19 && PassesLuhn(run)) {
                expected.replace(begin, run.size() - 4, run.size() - 4, 'X');
            }
            // Groups: one to six digits each, one separator throughout, not right after an 'X'.
            if (run.size() > 6 || (begin > 0 && input[begin - 1] == 'X')) continue;
            std::string digits = run;
            std::vector<std::size_t> places;
            for (std::size_t i = begin; i < end; ++i) places.push_back(i);
            const char separator = end + 1 < input.size() ? input[end] : '\0';
            if (!isGroupSeparator(separator)) continue;
            while (end + 1 < input.size() && input[end] == separator && IsDigit(input[end + 1])) {
                const std::size_t next = runEnd(end + 1);
                if (next - (end + 1) > 6) break;
                for (std::size_t i = end + 1; i < next; ++i) {
                    digits += input[i];
                    places.push_back(i);
                }
                end = next;
                if (digits.size() > 19) break;
                if (digits.size() >= 13 && PassesLuhn(digits)) {
                    for (std::size_t i = 0; i + 4 < places.size(); ++i) expected[places[i]] = 'X';
                    ++grouped;
                }
            }
        }
        ASSERT_EQ(text, expected) << input;
        MaskCardNumbers(text);
        ASSERT_EQ(text, expected) << input << " (masked twice)";
    }
    // The texts held grouped numbers at all.
    EXPECT_GT(grouped, 100) << "grouped numbers found";
}
