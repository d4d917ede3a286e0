#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/ZipWriter.h"

namespace wk::test {

// One entry of a hand-made ZIP, its name byte for byte: a file, a folder (name ending in "/") or,
// with a link target, a symbolic link.
struct RawEntry {
    std::string name;
    std::string content;
    std::string linkTarget = {};
};

// Writes a ZIP with libarchive directly, with names no careful writer would produce: "..",
// absolute paths, backslashes, links, duplicates. `stored` leaves the content uncompressed.
inline void writeRawZip(const std::filesystem::path& zip, const std::vector<RawEntry>& entries,
                        bool stored = false) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (stored) {
        archive_write_set_options(a, "zip:compression=store");
    }
    if (archive_write_open_filename(a, zip.c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        throw std::runtime_error("cannot write " + zip.string());
    }
    for (const auto& entry : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, entry.name.c_str());
        if (!entry.linkTarget.empty()) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_copy_symlink(e, entry.linkTarget.c_str());
            archive_entry_set_perm(e, 0777);
        } else if (!entry.name.empty() && entry.name.back() == '/') {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(entry.content.size()));
        }
        archive_write_header(a, e);
        if (!entry.content.empty()) {
            archive_write_data(a, entry.content.data(), entry.content.size());
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Packs the plain files and folders inside `source` (not the folder's own name) with the program's
// own writer, names sorted; links and special files are left out. With `encryptTo`, encrypted.
inline void packFolder(const std::filesystem::path& source, const std::filesystem::path& zip,
                       const AgeEncryptTo* encryptTo = nullptr) {
    namespace fs = std::filesystem;
    ZipWriter writer(zip, encryptTo);
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string name = fs::relative(path, source).generic_string();
        const auto status = fs::symlink_status(path);
        if (fs::is_directory(status)) {
            writer.addDirectory(name);
        } else if (fs::is_regular_file(status)) {
            writer.addFile(name, path);
        }
    }
    writer.finish();
}

} // namespace wk::test
