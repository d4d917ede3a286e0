#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wk {

// Dates shown to the user: medium date style with short time style, in the user's locale and
// time zone (German formats when the process has no locale, C or POSIX). `millis` counts milliseconds since
// 1970-01-01T00:00:00Z.
std::string displayDate(double millis);

// A byte count in decimal units (1 KB = 1000 bytes), in the user's locale, e.g. "1,2 MB".
std::string formatByteCount(std::int64_t bytes);

// A count with its noun in the right number: "1 Sitzung", "0 Sitzungen", "2 Sitzungen".
std::string countOf(std::size_t n, std::string_view one, std::string_view many);

// ISO 8601 internet date-time in UTC without fractional seconds, e.g. "2025-03-01T14:05:09Z".
std::string formatIso8601Utc(std::int64_t secondsSinceEpoch);
// Parses the same form (any numeric offset or "Z", optional fractional seconds); milliseconds or
// nothing.
std::optional<double> parseIso8601(std::string_view text);

// Seconds since 1970 of the current time.
std::int64_t nowSeconds();

// The current local date and time in a fixed pattern of digits: "yyyyMMdd-HHmmss" or "yyyy-MM-dd".
std::string localTimestamp(std::string_view pattern);

// Case-insensitive, locale-aware substring test (used by the filters of the screens).
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

} // namespace wk
