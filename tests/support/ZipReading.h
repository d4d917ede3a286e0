#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <clocale>
#include <filesystem>
#include <locale.h>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace wk::test {

// Entry name → content of a ZIP as libarchive reads it ("/"-suffixed names and empty content for
// folders), so tests check the archive itself rather than our own reader.
inline std::map<std::string, std::string> readZip(const std::filesystem::path& zip) {
    // libarchive hands out non-ASCII names only under a UTF-8 character type.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    locale_t previous = ::uselocale(utf8);
    std::map<std::string, std::string> out;
    archive* a = archive_read_new();
    archive_read_support_format_zip_seekable(a);
    EXPECT_EQ(archive_read_open_filename(a, zip.c_str(), 1 << 16), ARCHIVE_OK);
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        std::string content;
        char buffer[1 << 14];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        }
        out[archive_entry_pathname_utf8(e)] = content;
    }
    archive_read_free(a);
    ::uselocale(previous);
    return out;
}

} // namespace wk::test
