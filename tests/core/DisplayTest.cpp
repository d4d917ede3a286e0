/*
 * Checks the text forms of times and byte counts, the parsing of ISO dates into milliseconds since
 * 1970, and a search that ignores case. The German format tests run once per locale parameter,
 * through a fixture that swaps ICU's process-wide default locale and puts the old one back. They
 * format in a new thread, so a formatter kept by the main thread under another locale plays no
 * part.
 */
#include "core/Display.h"

#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace wk {
namespace {

TEST(Display, IsoDatesAreWrittenInUtcAndParsedBack) {
    EXPECT_EQ(formatIso8601Utc(1740837909), "2025-03-01T14:05:09Z");
    EXPECT_EQ(parseIso8601("2025-03-01T14:05:09Z"), 1740837909000.0);
    // 15:05:09 at +01:00 is 14:05:09 UTC: the offset is subtracted, which gives the same instant
    // as above.
    EXPECT_EQ(parseIso8601("2025-03-01T15:05:09+01:00"), 1740837909000.0);
    EXPECT_EQ(parseIso8601("2025-03-01T14:05:09.123Z"), 1740837909123.0);
    EXPECT_EQ(parseIso8601("2025-03-01T14:05:09.5+00:00"), 1740837909500.0);
    // A point without digits, a blank in place of the T and a missing zone are refused, not
    // guessed at.
    for (const char* bad :
         {"2025-03-01T14:05:09.Z", "2025-03-01 14:05:09Z", "2025-03-01T14:05:09", "gestern", ""}) {
        EXPECT_FALSE(parseIso8601(bad)) << bad;
    }
}

TEST(Display, LocalTimestampFollowsItsPattern) {
    EXPECT_TRUE(std::regex_match(localTimestamp("yyyyMMdd-HHmmss"), std::regex(R"(\d{8}-\d{6})")));
    EXPECT_TRUE(std::regex_match(localTimestamp("yyyy-MM-dd"), std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

// A German locale, and a process started without one (LANG=C gives ICU "en_US_POSIX"): both show
// German formats, the second so that dates do not turn English beside German texts.
class GermanLocale : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        old_ = icu::Locale::getDefault();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(GetParam()), status);
    }
    // The default locale belongs to the whole process: without this step, later tests would run
    // with the parameter's locale.
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(old_, status);
    }
    icu::Locale old_;
};

TEST_P(GermanLocale, ByteCountsUseDecimalUnits) {
    // The number formatter is made once per thread; run in a fresh thread to pick up the locale.
    std::vector<std::pair<std::int64_t, std::string>> cases = {{0, "0 Byte"},       {999, "999 Byte"},
                                                               {1000, "1 KB"},      {12345, "12 KB"},
                                                               {1500000, "1,5 MB"}, {2340000000, "2,34 GB"}};
    std::thread([&] {
        for (const auto& [bytes, text] : cases) {
            EXPECT_EQ(formatByteCount(bytes), text) << bytes;
        }
    }).join();
}

TEST_P(GermanLocale, DatesUseMediumDateAndShortTime) {
    std::string text;
    std::thread([&] { text = displayDate(1740837909000.0); }).join();
    EXPECT_NE(text.find("2025"), std::string::npos) << text;
    // rfind with position 0 tests for a prefix. The time after the comma is left open.
    EXPECT_EQ(text.rfind("01.03.2025, ", 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(UserOrNoLocale, GermanLocale, ::testing::Values("de_DE", "en_US_POSIX"));

TEST(Display, FilterIgnoresCaseButNotAccents) {
    EXPECT_TRUE(containsIgnoringCase("Mein Projekt", "PROJEKT"));
    EXPECT_TRUE(containsIgnoringCase("/Users/anna/Äpfel/app", "äpfel"));
    // Case folding makes Ä equal to ä, but not to A.
    EXPECT_FALSE(containsIgnoringCase("Apfel", "äpf"));
    EXPECT_TRUE(containsIgnoringCase("egal", ""));
    EXPECT_FALSE(containsIgnoringCase("", "x"));
}

} // namespace
} // namespace wk
