/*
 * Checks how CDateTime parses, formats, compares and converts to local time, against fixed
 * expected values. A text that names no real date sets the value to 0, while a real date outside
 * the accepted years is kept but reported as invalid.
 */
#include "deployment/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

TEST(DateTime, CompactStampsParseAndValidate) {
    CDateTime t(2024, 3, 5, 7, 8, 9, 0);
    EXPECT_EQ(t.FormatCompact(), "20240305070809");
    EXPECT_EQ(t.FormatFields(), "2024:3:5:7:8:9:0");
    EXPECT_EQ(t.FormatDisplay(), "3/5/2024 7:08:09");
    // The two display forms pad differently: the first pads minutes and seconds, this one hours
    // and minutes.
    EXPECT_EQ(t.FormatDisplayAlt(), "3/5/2024 07:08:9");
    EXPECT_EQ(t.FormatDate(), "3/5/2024");

    struct Case {
        const char* text;
        bool valid;
        const char* compact;
    };
    // Value 0 prints as 16010101000000. The years 2009 and 2116 are refused, yet their dates are
    // stored.
    const Case cases[] = {
        {"20240305070809", true, "20240305070809"},
        {"20240229235959", true, "20240229235959"},   // leap day
        {"20230229000000", false, "16010101000000"},  // no leap day in 2023: no real date, value 0
        {"21000229000000", false, "16010101000000"},  // 2100 is no leap year
        {"20240305240000", false, "16010101000000"},  // hour 24 is no real time
        {"20091231235959", false, "20091231235959"},  // a real date before 2010
        {"21151231235959", true, "21151231235959"},
        {"21160101000000", false, "21160101000000"},
        {"abc", false, "16010101000000"},
        {"2024030507", true, "20240305070000"},  // missing parts count 0
    };
    for (const auto& c : cases) {
        // Starts from 2020, so that a failed parse which left the old value in place would show.
        CDateTime parsed(2020, 1, 1, 0, 0, 0, 0);
        EXPECT_EQ(parsed.ParseCompact(c.text), c.valid) << c.text;
        EXPECT_EQ(parsed.FormatCompact(), c.compact) << c.text;
    }
    CDateTime fields;
    EXPECT_TRUE(fields.ParseFields("2024:3:5:7:8:9:10"));
    EXPECT_EQ(fields.GetParts().millisecond, 10);
    EXPECT_FALSE(fields.ParseFields("2024:2:30:0:0:0:0"));
    EXPECT_EQ(fields.Value(), 0u);
}

TEST(DateTime, NowIsValidAndComparesWithSpans) {
    CDateTime now;
    EXPECT_TRUE(now.IsValid());
    CDateTime a(2024, 1, 1, 0, 0, 0, 0), b(2024, 1, 1, 0, 1, 30, 0);
    EXPECT_TRUE(a.IsBefore(b));
    EXPECT_TRUE(b.IsAfter(a));
    EXPECT_TRUE(a.IsNotEqual(b));
    EXPECT_TRUE(a.IsEqual(CDateTime(2024, 1, 1, 0, 0, 0, 0)));
    EXPECT_EQ(b.Subtract(a).GetMinutes(), 1);
    // 90 seconds count as one whole minute in either direction: the result is cut towards zero, so
    // -1 and not -2.
    EXPECT_EQ(a.Subtract(b).GetMinutes(), -1);
    EXPECT_EQ(CDateTime(2024, 1, 3, 12, 0, 0, 0).Subtract(a).GetDays(), 2);
    // A value made from parts that are no date keeps the value it had.
    CDateTime kept(2024, 1, 1, 0, 0, 0, 0);
    kept.Set(2024, 13, 1, 0, 0, 0, 0);
    EXPECT_EQ(kept.FormatCompact(), "20240101000000");
    // The constructor has no earlier value to keep, so the same kind of bad date gives 0 here.
    EXPECT_EQ(CDateTime(2024, 2, 30, 0, 0, 0, 0).Value(), 0u);
}

TEST(DateTime, LocalTimeWithTheZoneBiasUnderAFixedZone) {
    const char* previous = std::getenv("TZ");
    // Copied because setenv may invalidate the text getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    // 17:04:05 less five hours is 12:04:05. In July the offset is four hours, so 3:00 falls on the
    // evening before.
    EXPECT_EQ(CDateTime(2024, 1, 15, 17, 4, 5, 0).FormatLocalWithZone(), "1/15/2024 12:04:05 EST (5)");
    // In daylight time the daylight name, and still the zone's bias.
    EXPECT_EQ(CDateTime(2024, 7, 1, 3, 0, 0, 0).FormatLocalWithZone(), "6/30/2024 23:00:00 EDT (5)");
    EXPECT_EQ(CDateTime(2024, 7, 1, 3, 0, 0, 0).FormatLocalDate(), "6/30/2024");
    // Tests the pointer, since an unset variable differs from an empty one.
    if (previous) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    tzset();
}
