#pragma once

#include <string>
#include <vector>

#include "import/PathMapper.h"
#include "package/Manifest.h"
#include "store/AccountDir.h"
#include "store/ClaudeLocations.h"

namespace wk {

// Scans the store again, as the export tab lists it, and checks that each of the `imported`
// sessions is listed in `account` with its mapped folder and that each of its transcripts is in the
// project folder the desktop app reads for it. One German sentence per problem, starting with the
// session's title; empty when all is well. Never fails.
std::vector<std::string> verifyImport(const std::vector<const ManifestSession*>& imported,
                                      const PathMapper& mapper, const AccountDir& account,
                                      const ClaudeLocations& locations);

// The result line: "Geprüft: alle N Sitzungen sind in Claude sichtbar." or one line per problem.
std::string verificationText(std::size_t checked, const std::vector<std::string>& problems);

} // namespace wk
