/*
 * Turns times, sizes and counts into text for people, reads and writes ISO 8601 times, and
 * searches text without regard to case. Times shown to people follow the display locale, while the
 * ISO functions work in UTC and ignore it. The ICU objects are made on first use in each thread
 * and kept, so a later change of the default locale does not reach them. Where ICU cannot provide
 * one, a plainer fallback answers instead of an error.
 */
#include "core/Display.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

namespace wk {

namespace {

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The locale of dates and numbers: the user's, but German where the process runs without one
// (C or POSIX), so that a date does not appear in English beside German texts.
icu::Locale displayLocale() {
    icu::Locale locale = icu::Locale::getDefault();
    const std::string_view name = locale.getName();
    // getName() returns an ICU name, in which the POSIX locale appears as en_US_POSIX.
    if (name == "en_US_POSIX" || name.empty() || name == "c" || name == "C") {
        return icu::Locale::getGermany();
    }
    return locale;
}

} // namespace

std::string displayDate(double millis) {
    // ICU formatters are not safe to share between threads; one per thread, made once.
    thread_local std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, displayLocale()));
    // Without a formatter the date appears in ISO form and in UTC. Rounding down matters before
    // 1970: -500 ms becomes second -1, where a plain cast would give 0.
    if (!formatter) {
        return formatIso8601Utc(static_cast<std::int64_t>(std::floor(millis / 1000.0)));
    }
    icu::UnicodeString out;
    formatter->format(static_cast<UDate>(millis), out);
    return toUtf8(out);
}

// Counts in steps of 1000, not 1024. For example 1234567 is divided twice, to 1.234567, and shows
// as 1.2 MB with the decimal sign of the locale.
std::string formatByteCount(std::int64_t bytes) {
    thread_local std::unique_ptr<icu::NumberFormat> number = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(displayLocale(), status));
        if (U_FAILURE(status)) {
            f.reset();
        }
        return f;
    }();
    auto format = [&](double value, int fractionDigits) {
        // The fallback writes a decimal point and a fixed number of digits: two digits turn 2 into
        // "2.00", where ICU shows "2".
        if (!number) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", fractionDigits, value);
            return std::string(text);
        }
        // The formatter is shared by all calls in the thread, so its digits are set anew each
        // time. A minimum of zero drops trailing zeros.
        number->setMinimumFractionDigits(0);
        number->setMaximumFractionDigits(fractionDigits);
        number->setGroupingUsed(true);
        icu::UnicodeString out;
        number->format(value, out);
        return toUtf8(out);
    };

    // Negative numbers end here too, so the loop below starts with at least 1000 and runs at least
    // once. That makes the unit a valid index.
    if (bytes < 1000) {
        return format(static_cast<double>(bytes), 0) + " Byte";
    }
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // The limit of 5 stops at the last of the six units. Rounding comes after this loop, so 999999
    // bytes show as 1000 KB, with grouping, and not as 1 MB.
    while (value >= 1000.0 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes without a fraction, larger units with one or two, as file managers show them.
    int digits = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    return format(value, digits) + " " + units[unit];
}

std::string formatIso8601Utc(std::int64_t secondsSinceEpoch) {
    std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Returns milliseconds since 1970 in UTC, or nothing if any part does not fit. Date, time and a
// zone are required and must fill the whole text; only the fraction may be left out.
std::optional<double> parseIso8601(std::string_view s) {
    auto digits = [&](std::size_t pos, std::size_t count) -> std::optional<int> {
        // Lets the calls below ask for fixed positions without checking the length first; a text
        // that is too short simply gives no number.
        if (pos + count > s.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = pos; i < pos + count; ++i) {
            if (s[i] < '0' || s[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    auto at = [&](std::size_t pos, char c) { return pos < s.size() && s[pos] == c; };

    // The positions follow the layout 2024-05-06T07:08:09, which is 19 characters long; fraction
    // and zone start after that.
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !at(4, '-') || !at(7, '-') ||
        !(at(10, 'T') || at(10, 't')) || !at(13, ':') || !at(16, ':')) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds. timegm carries it over, so 23:59:60 becomes
    // 00:00:00 of the next day.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }

    long offsetSeconds = 0;
    std::size_t pos = 19;
    // Fractional seconds, as JavaScript's toISOString writes them: milliseconds are kept.
    double fraction = 0;
    if (at(pos, '.')) {
        // The first digit is worth 100 ms, the next 10, then 1: ".5" gives 500 and ".123" gives
        // 123. Further digits add parts of a millisecond. An unchanged scale afterwards shows that
        // no digit was read.
        double scale = 100.0;
        for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, scale /= 10) {
            fraction += (s[pos] - '0') * scale;
        }
        if (scale == 100.0) {
            return std::nullopt; // a point without digits
        }
    }
    if (at(pos, 'Z') || at(pos, 'z')) {
        pos += 1;
    } else if (at(pos, '+') || at(pos, '-')) {
        auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
        if (!oh || !om || !at(pos + 3, ':') || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        // The offset is how far local time is ahead of UTC, so it is subtracted at the end:
        // 12:00:00+02:00 gives 7200 seconds and thus 10:00:00 UTC.
        offsetSeconds = (*oh * 3600L + *om * 60L) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        // A time without a zone is refused, since it does not name one moment.
        return std::nullopt;
    }
    if (pos != s.size()) {
        return std::nullopt;
    }

    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC; mktime would apply the machine's own time zone.
    std::time_t t = timegm(&tm);
    return (static_cast<double>(t) - static_cast<double>(offsetSeconds)) * 1000.0 + fraction;
}

std::int64_t nowSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Fills a pattern with the current local time. On 5 March 2024 "yyyy-MM-dd" gives "2024-03-05";
// characters that belong to no token are copied.
std::string localTimestamp(std::string_view pattern) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    struct Token {
        std::string_view name;
        int value;
        int width;
    };
    const Token tokens[] = {{"yyyy", tm.tm_year + 1900, 4}, {"MM", tm.tm_mon + 1, 2}, {"dd", tm.tm_mday, 2},
                            {"HH", tm.tm_hour, 2},          {"mm", tm.tm_min, 2},     {"ss", tm.tm_sec, 2}};
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        bool matched = false;
        for (const auto& token : tokens) {
            // The comparison is case-sensitive, which keeps MM (month) apart from mm (minute).
            // Near the end substr returns a shorter piece, which then matches no token.
            if (pattern.substr(i, token.name.size()) == token.name) {
                char text[16];
                std::snprintf(text, sizeof text, "%0*d", token.width, token.value);
                out += text;
                i += token.name.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            out += pattern[i++];
        }
    }
    return out;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    // Tested before the empty haystack, so an empty needle is found even in an empty text.
    if (needle.empty()) {
        return true;
    }
    if (haystack.empty()) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode s = U_ZERO_ERROR;
        // The POSIX locale's collation tells upper from lower case at the first level; a process
        // started without a locale uses the root collation instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") {
            locale = icu::Locale::getRoot();
        }
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, s));
        if (U_FAILURE(s)) {
            return std::unique_ptr<icu::Collator>();
        }
        // Secondary strength: letter case is ignored, accents still count.
        c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(haystack.data(), haystack.size()));
    icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), needle.size()));
    if (collator) {
        icu::StringSearch search(pattern, text, dynamic_cast<icu::RuleBasedCollator*>(collator.get()),
                                 nullptr, status);
        // If the search cannot be set up or fails, control falls through to the case-folded
        // comparison below instead of reporting no match.
        if (U_SUCCESS(status)) {
            int32_t found = search.first(status);
            if (U_SUCCESS(status)) {
                return found != USEARCH_DONE;
            }
        }
    }
    // Without a collator: compare case-folded texts.
    return text.foldCase().indexOf(pattern.foldCase()) >= 0;
}

// Only exactly 1 takes the singular: 0 gives "0 files", 1 gives "1 file".
std::string countOf(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace wk
