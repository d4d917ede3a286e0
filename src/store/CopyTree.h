#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace wk {

struct CopyCounts {
    std::int64_t copied = 0;  // files written
    std::int64_t skipped = 0; // files left alone because something was in the way and overwrite was off
};

// Given a source file and its target: writes the target itself (replacing it atomically) and
// returns true, or returns false to have the file copied unchanged.
using CopyTransform = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Merges the folder `source` into `target`, file by file. Every file is written to a temporary file
// beside it and renamed into place, so after a crash it is the old or the complete new one; copies
// never carry set-user-ID or set-group-ID bits. Stops at the first error and passes it
// on (std::filesystem::filesystem_error); nothing is rolled back.
CopyCounts copyTree(const std::filesystem::path& source, const std::filesystem::path& target, bool overwrite,
                    const CopyTransform& transform = {});

} // namespace wk
