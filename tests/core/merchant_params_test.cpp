/*
 * Checks merchant parameters from the inside out: the definition that validates a value, the
 * single parameter that guards its value with it, and the whole set. A set travels as one line of
 * text, so most tests build a set, write it with ToString, read it with FromString and compare the
 * maps. The dump for people and the comparison of two sets are tested on the same default set.
 */
#include "core/merchant_params.h"

#include "tests/support/param_sets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// getline drops the line ends, and a final one adds no empty line, so the size is the number of
// finished lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ParamDef, ValidatesByTypeCode) {
    struct Case {
        const char* type;
        int min, max;
        std::string value;
        bool valid;
    };
    // For NS1, AN1 and AN2 the two numbers bound the length. YN1 takes "Y" despite a maximum of 0,
    // so they don't apply there. AN2 accepts the characters from space to 0x7F; a tab or a byte
    // above that is refused. An unknown type such as XYZ refuses a value even if its length fits.
    const Case cases[] = {
        {"NS1", 1, 2, "0", true},
        {"NS1", 1, 2, "12", true},
        {"NS1", 1, 2, "", false},
        {"NS1", 1, 2, "123", false},
        {"NS1", 1, 2, "1a", false},
        {"NS1", 1, 2, "-1", false},
        {"YN1", 0, 0, "Y", true},
        {"YN1", 0, 0, "N", true},
        {"YN1", 0, 0, "y", false},
        {"YN1", 0, 0, "YES", false},
        {"YN1", 0, 0, "", false},
        {"AN1", 2, 6, "0", false},
        {"AN1", 2, 6, "aZ09", true},
        {"AN1", 2, 6, "ab-cd", false},
        {"AN1", 2, 6, "abcdefg", false},
        {"AN1", 2, 6, "ab cd", false},
        {"AN2", 0, 12, "", true},
        {"AN2", 0, 12, "a b ~", true},
        {"AN2", 0, 12, std::string(13, 'a'), false},
        {"AN2", 0, 12, "a\tb", false},
        {"AN2", 0, 12, "caf\xC3\xA9", false},
        {"AN2", 0, 12, "\x7F", true},
        {"INV", 0, 0, "", false},
        {"INV", 0, 0, "x", false},
        {"XYZ", 0, 5, "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CParamDef(c.type, c.min, c.max).IsValid(c.value), c.valid) << c.type << " [" << c.value << "]";
    }
}

TEST(ParamDef, DefaultValuesFollowTheDefinition) {
    // The default is "0" repeated up to the minimum length: 2 gives "00". With a minimum of 0, AN1
    // still gets one "0", while AN2 stays empty.
    EXPECT_EQ(CParamDef("NS1", 1, 2).DefaultValue(), "0");
    EXPECT_EQ(CParamDef("AN1", 2, 6).DefaultValue(), "00");
    EXPECT_EQ(CParamDef("AN1", 0, 6).DefaultValue(), "0");
    EXPECT_EQ(CParamDef("AN2", 0, 12).DefaultValue(), "");
    EXPECT_EQ(CParamDef("AN2", 3, 12).DefaultValue(), "000");
    EXPECT_EQ(CParamDef("YN1", 0, 0).DefaultValue(), "N");
    EXPECT_EQ(CParamDef().DefaultValue(), "");
    EXPECT_FALSE(CParamDef().HasLengthCheck());
    EXPECT_TRUE(CParamDef("AN2", 0, 1).HasLengthCheck());
}

TEST(Param, SetValueKeepsTheOldValueWhenInvalid) {
    CParam p(CParamDef("YN1", 0, 0), "VERIFY SSL CERTIFICATE", "Y");
    EXPECT_FALSE(p.SetValue("y"));
    EXPECT_EQ(p.GetValue(), "Y");
    EXPECT_TRUE(p.SetValue("N"));
    EXPECT_EQ(p.GetValue(), "N");
}

TEST(MerchantParams, DefaultSetAndItsLine) {
    CMerchantParams p = DefaultParams();
    EXPECT_EQ(p.Entries().GetCount(), 13u);
    EXPECT_EQ(p.GetVersion(), "1");
    const std::string line = p.ToString();
    // The version comes first, then keys 0 to 12, each closed by a semicolon. Key 6 is empty,
    // hence the two semicolons in a row.
    EXPECT_EQ(line, "1;12;0;0;0;0;N;;N;Y;N;1;00;0;");
    EXPECT_EQ(line.size(), 29u);
    CParamMap map = p.CopyParams();
    EXPECT_EQ(map.GetValue(8), "Y");
    // A missing key reads as an empty string, just like key 6, which exists. Lookup, used below,
    // returns whether the key is there.
    EXPECT_EQ(map.GetValue(13), "");
    EXPECT_EQ(CParamMap().GetValue(0), "");
    CParam lanes;
    ASSERT_TRUE(map.Lookup(12, lanes));
    EXPECT_EQ(lanes.GetName(), "LANE IDS");
    EXPECT_EQ(lanes.GetDef().GetMaxLen(), 300);
}

TEST(MerchantParams, LinesReadBackOverTheDefaults) {
    struct Case {
        std::string line;
        bool ok;
        std::string expected;
    };
    // The line starting with 2 is refused as a whole, though its fields would fit. Under version 1
    // each field is judged alone: in the fourth line "a-b" leaves key 1 at "0" and "X" leaves key
    // 11 at "00", while their neighbours are taken.
    const Case cases[] = {
        {"", false, "1;12;0;0;0;0;N;;N;Y;N;1;00;0;"},
        {"2;12;5;5;5;5;Y;pw;Y;N;Y;4;AB;1$2;", false, "1;12;0;0;0;0;N;;N;Y;N;1;00;0;"},
        // Version and three values: keys 0 to 2 from them, key 6 empty, everything else default.
        {"1;7;dom;prof", true, "1;7;dom;prof;0;0;N;;N;Y;N;1;00;0;"},
        // Lower-case y for key 8 keeps "Y"; invalid values keep their defaults.
        {"1;12;a-b;p;pw;s;Y;secret;N;y;Y;3;X;1$2$3;", true, "1;12;0;p;pw;s;Y;secret;N;Y;Y;3;00;1$2$3;"},
        // Fields after the fourteenth are ignored; an empty field is valid only for key 6.
        {"1;;;;;;;;;;;;;;extra;more;", true, "1;12;0;0;0;0;N;;N;Y;N;1;00;0;"},
        {"1;12;0;0;0;0;N;;N;Y;N;1;00;0;left;over;pieces", true, "1;12;0;0;0;0;N;;N;Y;N;1;00;0;"},
    };
    for (const auto& c : cases) {
        CMerchantParams p;
        EXPECT_EQ(p.FromString(c.line), c.ok) << c.line;
        EXPECT_EQ(p.ToString(), c.expected) << c.line;
        // Even a refused line leaves the full default set.
        EXPECT_EQ(p.Entries().GetCount(), 13u);
    }
}

TEST(MerchantParams, AnyValidSetSurvivesItsLine) {
    for (const CMerchantParams& original : {DefaultParams(), LongestParams()}) {
        CMerchantParams read;
        ASSERT_TRUE(read.FromString(original.ToString()));
        EXPECT_TRUE(IsSameParamSet(read.CopyParams(), original.CopyParams()));
    }
    EXPECT_EQ(LongestParams().ToString().size(), 445u);
}

TEST(MerchantParams, DumpMasksBothPasswords) {
    const auto lines = Lines(DefaultParams().Dump());
    // A heading, the version and 13 entries make 15 lines, so key n is at index n + 2.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[0], "Param Settings:");
    EXPECT_EQ(lines[1], "Ver=1");
    EXPECT_EQ(lines[2], "No.0 NUMPARMS.NS1.1.2.12");
    EXPECT_EQ(lines[5], "No.3 BRACKMOORE PASSWORD.AN1.1.26.*");
    EXPECT_EQ(lines[8], "No.6 OVIX CLIENT/SERVER PASSWORD.AN2.0.12.");
    EXPECT_EQ(lines[14], "No.12 LANE IDS.AN2.1.300.0");

    CMerchantParams p = DefaultParams();
    // Find points into the set itself, so this changes what Dump prints.
    p.Entries().Find(3)->SetValue("Hunter2");
    p.Entries().Find(6)->SetValue("pass word");
    const std::string dump = p.Dump();
    EXPECT_EQ(dump.find("Hunter2"), std::string::npos);
    EXPECT_EQ(dump.find("pass word"), std::string::npos);
    // One star stands for each character: 7 for "Hunter2". The line end in the pattern rules out
    // extra ones.
    EXPECT_NE(dump.find("No.3 BRACKMOORE PASSWORD.AN1.1.26.*******\n"), std::string::npos);
    EXPECT_NE(dump.find("No.6 OVIX CLIENT/SERVER PASSWORD.AN2.0.12.*********\n"), std::string::npos);
}

TEST(MerchantParams, SameParamSetComparesEveryPartOfEveryEntry) {
    const CParamMap base = DefaultParams().CopyParams();
    EXPECT_TRUE(IsSameParamSet(base, base));
    CParamMap valueDiffers = base;
    valueDiffers.Find(1)->SetValue("x");
    EXPECT_FALSE(IsSameParamSet(base, valueDiffers));
    CParamMap defDiffers = base;
    // The maximum is 25 instead of 26, with name and value equal, so the definition alone makes
    // the difference.
    defDiffers.SetAt(1, CParam(CParamDef("AN1", 1, 25), "DOMAIN", "0"));
    EXPECT_FALSE(IsSameParamSet(base, defDiffers));
    CParamMap nameDiffers = base;
    nameDiffers.SetAt(1, CParam(CParamDef("AN1", 1, 26), "DOMAINS", "0"));
    EXPECT_FALSE(IsSameParamSet(base, nameDiffers));
    CParamMap empty;
    EXPECT_FALSE(IsSameParamSet(base, empty));
    CMerchantParams assigned;
    assigned = base;
    EXPECT_TRUE(IsSameParamSet(assigned.CopyParams(), base));
    EXPECT_EQ(assigned.GetVersion(), "1");
}
