/*
 * Feeds parameter replies, built as text, to CParamReplyResult and checks the map, the echo and
 * the exact error texts that come out. The default parameters must be in the global store before a
 * reply is parsed. The failing replies start from the valid records and change as little as needed
 * to reach one particular check, so their expected messages also fix the order of the checks.
 * Masking of passwords in raw received text is tested on its own.
 */
#include "deployment/param_reply.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

const std::string FS = "\x1c";

// The thirteen records of a valid reply, by key.
std::map<std::string, std::string> GoodRecords() {
    // The fields are name, type, MinLen, MaxLen and value: key 11 has type AN1, lengths 2 to 6 and
    // the value "AB". The keys are strings, so Body sends them in text order, with 10, 11 and 12
    // ahead of 2.
    return {
        {"0", "NUMPARMS|NS1|1|2|12"},
        {"1", "DOMAIN|AN1|1|26|dom1"},
        {"2", "PROFILE ID|AN1|1|26|prof2"},
        {"3", "BRACKMOORE PASSWORD|AN1|1|26|Secret3"},
        {"4", "SELLER PROFILE ID|AN1|1|26|seller4"},
        {"5", "USE OVIX CLIENT/SERVER PASSWORD|YN1|0|0|Y"},
        {"6", "OVIX CLIENT/SERVER PASSWORD|AN2|0|12|pass word6"},
        {"7", "DO NOT CONNECT TO HOST ON STARTUP|YN1|0|0|N"},
        {"8", "VERIFY SSL CERTIFICATE|YN1|0|0|Y"},
        {"9", "GO TO SYSTEM TRAY WHEN MINIMIZED|YN1|0|0|N"},
        {"10", "NUMBER OF LANES|NS1|1|2|4"},
        {"11", "LANE SPECIAL|AN1|2|6|AB"},
        {"12", "LANE IDS|AN2|1|300|1$2;3$4"},
    };
}

std::string Body(const std::map<std::string, std::string>& records, const std::string& extra = "") {
    std::string body = "500=a|b|c|d|ECHO1234" + FS;
    for (const auto& [name, value] : records) body += name + "=" + value + FS;
    // The extra text comes last and can repeat a key, which the map itself cannot hold twice.
    return body + extra;
}

}  // namespace

TEST(ParamReply, AValidReplyGivesThirteenEntries) {
    ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
    CParamReplyResult result;
    CParamMap out;
    ASSERT_TRUE(result.ParseParameterReply(Body(GoodRecords()), out)) << result.m_strMessage;
    EXPECT_EQ(result.m_strEcho, "ECHO1234");
    EXPECT_EQ(result.m_strServiceError, "");
    EXPECT_EQ(out.GetCount(), 13u);
    EXPECT_EQ(out.GetValue(3), "Secret3");
    EXPECT_EQ(out.GetValue(6), "pass word6");
    EXPECT_EQ(out.GetValue(12), "1$2,3$4") << "';' is stored as ','";
    CParam domain;
    ASSERT_TRUE(out.Lookup(1, domain));
    EXPECT_EQ(domain.GetName(), "DOMAIN");
}

TEST(ParamReply, RepliesAndTheirExactFailures) {
    ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
    using Records = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        std::function<std::string()> body;
        std::string message, serviceError, echo;
    };
    const Case cases[] = {
        {"twelve records",
         [] {
             // Body still adds its 500 record, making 13 in all, but the message says 12: the echo
             // record is not counted.
             Records r = GoodRecords();
             r.erase("11");
             return Body(r);
         },
         "Expected 13 Parms Got 12", "", "ECHO1234"},
        {"fourteen records",
         [] {
             // Key 13 is out of bounds as well, but the count is reported first.
             Records r = GoodRecords();
             r["13"] = "X|AN1|1|2|ab";
             return Body(r);
         },
         "Expected 13 Parms Got 14", "", "ECHO1234"},
        {"a key out of bounds",
         [] {
             // One record out and one in keeps the count at 13, so that the check of the key is
             // reached.
             Records r = GoodRecords();
             r.erase("11");
             r["13"] = "X|AN1|2|6|AB";
             return Body(r);
         },
         "Parm#: 13 is out of bounds.", "", "ECHO1234"},
        {"wrong type code",
         [] {
             Records r = GoodRecords();
             r["1"] = "DOMAIN|AN2|1|26|dom1";
             return Body(r);
         },
         "Parm#: 1 [DOMAIN] Receive Data Type: [AN2] is incorrect expecting: [AN1].", "", "ECHO1234"},
        {"wrong MinLen",
         [] {
             Records r = GoodRecords();
             r["2"] = "PROFILE ID|AN1|x|26|p";
             return Body(r);
         },
         "Parm#: 2 MinLen x is incorrect [1].", "", "ECHO1234"},
        {"wrong MaxLen",
         [] {
             Records r = GoodRecords();
             r["11"] = "LANE SPECIAL|AN1|2|7|AB";
             return Body(r);
         },
         "Parm#: 11 MaxLen 7 is incorrect [6].", "", "ECHO1234"},
        {"bad value of a plain key",
         [] {
             // "1a" has two characters and so fits the lengths 1 to 2; it is the letter that
             // fails.
             Records r = GoodRecords();
             r["10"] = "NUMBER OF LANES|NS1|1|2|1a";
             return Body(r);
         },
         "Parm#: 10 failed to Validate (1) [NUMBER OF LANES|NS1|1|2|1a]", "", "ECHO1234"},
        {"bad processor password is masked",
         [] {
             Records r = GoodRecords();
             r["3"] = "BRACKMOORE PASSWORD|AN1|1|26|bad-pw!";
             return Body(r);
         },
         "Parm#: 3 failed to Validate (1) [BRACKMOORE PASSWORD|AN1|1|26|*******]", "", "ECHO1234"},
        {"bad client/server password is masked",
         [] {
             // The value has 15 characters where 12 are allowed. The mask has one star for each
             // character, so the message shows the length but not the text.
             Records r = GoodRecords();
             r["6"] = "OVIX CLIENT/SERVER PASSWORD|AN2|0|12|far too long pw";
             return Body(r);
         },
         "Parm#: 6 failed to Validate (1) [OVIX CLIENT/SERVER PASSWORD|AN2|0|12|***************]", "", "ECHO1234"},
        {"a password the store would change",
         [] {
             // Four characters fit the limit of 12, but the store turns ';' into ',', as key 12
             // shows in the valid reply. The password would come back altered, so it is refused.
             Records r = GoodRecords();
             r["6"] = "OVIX CLIENT/SERVER PASSWORD|AN2|0|12|pw;x";
             return Body(r);
         },
         "Parm#: 6 holds a character the store cannot keep [OVIX CLIENT/SERVER PASSWORD|AN2|0|12|****]", "",
         "ECHO1234"},
        {"one key in two spellings",
         [] {
             // "01" and "1" are two entries in the map but the same parameter number. Dropping key
             // 2 keeps the count at 13. The next case sends 14 records and still gets this
             // message, so a repeated key is reported ahead of the count.
             Records r = GoodRecords();
             r.erase("2");
             r["01"] = "DOMAIN|AN1|1|26|again";
             return Body(r);
         },
         "Parm#: 1 is given twice.", "", "ECHO1234"},
        {"one key named twice", [] { return Body(GoodRecords(), "4=SELLER PROFILE ID|AN1|1|26|other" + FS); },
         "Parm#: 4 is given twice.", "", "ECHO1234"},
        {"service error before any record", [] { return Body(GoodRecords(), "510=a|b|c|d|Merchant unknown" + FS); }, "",
         "Merchant unknown", "ECHO1234"},
        {"an empty service error is no error",
         [] {
             // The value "0" is shorter than MinLen 2. Getting that error shows that the empty 510
             // record did not end the parsing.
             Records r = GoodRecords();
             r["11"] = "LANE SPECIAL|AN1|2|6|0";
             return Body(r, "510=a|b|c|d|" + FS);
         },
         "Parm#: 11 failed to Validate (1) [LANE SPECIAL|AN1|2|6|0]", "", "ECHO1234"},
        {"an empty 500 record counts as a parameter record",
         [] {
             // Body is not used here because it would put a filled 500 record in front. Twelve
             // records and the empty 500 make 13, so the count passes and the key fails.
             Records r = GoodRecords();
             r.erase("9");
             std::string b;
             for (const auto& [n, v] : r) b += n + "=" + v + FS;
             return b + "500=" + FS;
         },
         "Parm#: 500 is out of bounds.", "", ""},
    };
    for (const auto& c : cases) {
        CParamReplyResult result;
        CParamMap out;
        // An entry put in beforehand shows that a failed parse empties the map.
        out.SetAt(0, CParam());
        EXPECT_FALSE(result.ParseParameterReply(c.body(), out)) << c.what;
        EXPECT_EQ(result.m_strMessage, c.message) << c.what;
        EXPECT_EQ(result.m_strServiceError, c.serviceError) << c.what;
        if (!c.echo.empty()) {
            EXPECT_EQ(result.m_strEcho, c.echo) << c.what;
        }
        EXPECT_EQ(out.GetCount(), 0u) << c.what;
        EXPECT_EQ(result.m_strMessage.find("Secret3"), std::string::npos) << c.what;
    }
}

TEST(ParamReply, PasswordRecordsAreMaskedInReceivedText) {
    // Key 13 ends in "3=", so a search for that text alone would mask "visible" too; the key has
    // to match from the start of its record. The line end after the last password is kept: "pw 6"
    // becomes four stars, then CR LF.
    const std::string text = "Content-Length: 9\r\n\r\n3=BRACKMOORE PASSWORD|AN1|1|26|Secret3" + FS +
                             "13=x|y|z|w|visible" + FS + "6=OVIX|AN2|0|12|pw 6\r\n";
    EXPECT_EQ(MaskPasswordRecords(text), "Content-Length: 9\r\n\r\n3=BRACKMOORE PASSWORD|AN1|1|26|*******" + FS +
                                             "13=x|y|z|w|visible" + FS + "6=OVIX|AN2|0|12|****\r\n");
}
