#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace wk::test {

// One entry of a hand-made ZIP: a file, a folder (name ending in "/") or a symbolic link.
struct RawEntry {
    std::string name;
    std::string bytes;
    std::string linkTarget; // non-empty: the entry is a symbolic link
};

// Writes a ZIP with libarchive directly, with names no careful writer would produce: "..",
// absolute paths, backslashes, links, duplicates.
inline void writeRawZip(const std::filesystem::path& zip, const std::vector<RawEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, zip.c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        throw std::runtime_error("cannot write " + zip.string());
    }
    for (const auto& entry : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, entry.name.c_str());
        if (!entry.linkTarget.empty()) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, entry.linkTarget.c_str());
            archive_entry_set_perm(e, 0777);
        } else if (!entry.name.empty() && entry.name.back() == '/') {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(entry.bytes.size()));
        }
        archive_write_header(a, e);
        if (entry.linkTarget.empty() && !entry.bytes.empty()) {
            archive_write_data(a, entry.bytes.data(), entry.bytes.size());
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

} // namespace wk::test
