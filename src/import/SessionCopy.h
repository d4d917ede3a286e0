#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "import/ImportPackage.h"
#include "package/Manifest.h"

namespace wk {

// A session of the package as a new one, for importing beside the one that went on differently here:
// fresh ids for its entry and its transcripts, each transcript's id replaced inside its records, its
// companion folder and file history renamed with it, its title "TITLE (Kopie von MACHINE)". The
// copy's files are written into the package's private folder, so that the import takes it like any
// other session. Throws TransferError or a file-system error.
ManifestSession makeSessionCopy(const ImportPackage& package, const ManifestSession& session);

// "Kopie von NAME": the computer the package names, else its system.
std::string copyTitle(const Manifest& manifest, const std::string& title);

// Copies `from` to `to`, replacing every occurrence of an old id that stands alone (not inside a
// longer run of letters, digits, "-" and "_") by its new one; read and written piece by piece.
void copyReplacingIds(const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::vector<std::pair<std::string, std::string>>& ids);

} // namespace wk
