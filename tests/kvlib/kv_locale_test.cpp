// The library's number texts keep a point as the decimal mark when the program has chosen a locale
// whose mark is a comma, as a desktop application does with the user's.

#include "kvlib/kv_date.h"
#include "kvlib/kv_math.h"
#include "kvlib/kv_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

// A German locale built into a folder of its own (the machine need not have it installed), chosen for
// the whole process for as long as the object lives.
class CCommaLocale {
public:
    CCommaLocale() {
        m_folder = std::filesystem::temp_directory_path() / ("kvlib-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (m_folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        ::setenv("LOCPATH", m_folder.c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return;
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 2.5);
        m_bActive = std::string(text) == "2,5";
    }
    ~CCommaLocale() {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    CCommaLocale(const CCommaLocale&) = delete;
    CCommaLocale& operator=(const CCommaLocale&) = delete;
    bool Active() const { return m_bActive; }

private:
    std::filesystem::path m_folder;
    bool m_bActive = false;
};

}  // namespace

TEST(KvLocale, NumberTextsKeepThePointInACommaLocale) {
    const CCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no comma locale can be built here (localedef or its sources missing)";
    EXPECT_EQ(kvString().DoubleToText(2.5), "+2.500000000000000");
    EXPECT_EQ(kvString(2.5), "+2.500000000000000");
    EXPECT_EQ(kvString::FormatNumber(1234567.891, 2, true, kvString(","), kvString("$"), kvString()), "$1,234,567.89");
    EXPECT_EQ(kvString::Formatted("%.2f", 1.5), "1.50");
    EXPECT_DOUBLE_EQ(kvString("2.5").ToDouble(), 2.5);
    kvString result;
    EXPECT_DOUBLE_EQ(kvString("2.5*2").ProcessMathStatement(nullptr, &result), 5.0);
    EXPECT_EQ(result, "+5.000000000000000");
    EXPECT_DOUBLE_EQ(kvString("(0.5+1)*2").ProcessMathStatement(), 3.0) << "a group's value travels as text";
    // The program's own locale is left as it was.
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    EXPECT_EQ(std::string(text), "2,5");
}

TEST(KvLocale, DatePatternsKeepTheNeutralNamesInAGermanLocale) {
    const CCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no comma locale can be built here (localedef or its sources missing)";
    const kvDate date(2024, 1, 5, 13, 45, 7, 123);
    EXPECT_EQ(date.FormatWithPattern("%A %d %B %Y"), "Friday 05 January 2024");
    EXPECT_EQ(date.ToText(), "2024-01-05T13:45:07.123");
    // The program's own locale is left as it was.
    std::tm broken{};
    broken.tm_mon = 0;
    char text[32];
    EXPECT_EQ(std::string(text, std::strftime(text, sizeof text, "%B", &broken)), "Januar");
}
