#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wk {

// An entry of a checked package: its safe relative name ("/" separators, no trailing "/").
struct ArchiveEntry {
    std::string name;
    bool isDirectory = false;
    std::optional<std::int64_t> size; // as declared; nothing when the header leaves it open
    std::time_t mtime = 0;
    mode_t permissions = 0644;
};

// Reads every header of the ZIP (not the data) and refuses the whole package on the first unsafe
// entry: absolute, "..", links, devices, duplicates, control characters, negative sizes.
// Failures: TransferError "ZIP fehlgeschlagen: …".
std::vector<ArchiveEntry> listArchive(const std::filesystem::path& zip);

// Unpacks the entries of `entries` (listArchive's, in its order) for which `wanted` says yes into
// the existing private `destinationFolder`, never outside it, on several cores for large amounts.
// Refuses before writing when the wanted entries' declared sizes exceed the free space, and stops
// at more data than declared. A failure may leave part of the wanted entries written.
void extractEntries(const std::filesystem::path& zip, const std::filesystem::path& destinationFolder,
                    const std::vector<ArchiveEntry>& entries,
                    const std::function<bool(const ArchiveEntry&)>& wanted);

// Creates `destinationFolder` and unpacks the whole ZIP into it, every header checked first (as
// listArchive). A refused or broken ZIP leaves no `destinationFolder` behind; one that exists and is
// not empty is refused untouched.
void extractArchive(const std::filesystem::path& zip, const std::filesystem::path& destinationFolder);

} // namespace wk
