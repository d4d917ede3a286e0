#pragma once

#include <filesystem>

namespace wk {

// Creates `destinationFolder` and unpacks the ZIP into it. Refuses unsafe entries (absolute,
// "..", links, devices, duplicates, control characters, more data than declared or than the free
// space) and never writes outside the destination. A refused or broken ZIP leaves no
// `destinationFolder` behind; one that exists and is not empty is refused untouched.
// Failures: TransferError "ZIP fehlgeschlagen: …".
void extractArchive(const std::filesystem::path& zip, const std::filesystem::path& destinationFolder);

} // namespace wk
