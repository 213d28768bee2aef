#include "core/card_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string FS = "\x1C";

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
        {"key material fully masked", "PINBlock=1A2B3C4D" + FS + "DervdKey=FFEE" + FS + "MACValue=0102" + FS +
             "FleetPINBlock=99",
         Request, "PINBlock=XXXXXXXX" + FS + "DervdKey=XXXX" + FS + "MACValue=XXXX" + FS + "FleetPINBlock=XX"},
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
        MaskCardData(text, c.valueEnd);
        EXPECT_EQ(text, c.expected) << c.what << " (masked twice)";
    }
}

TEST(CardMask, DefaultRuleIsTheRequestRule) {
    std::string text = "AcctNo=4111111111111111]x";
    MaskCardData(text);
    EXPECT_EQ(text, "AcctNo=XXXXXXXXXXXXXX11]x");
}
