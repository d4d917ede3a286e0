#pragma once

#include <optional>
#include <string>
#include <vector>

#include "import/ImportPlan.h"
#include "package/Manifest.h"
#include "store/AccountDir.h"
#include "store/ClaudeLocations.h"

namespace wk {

// Scans the store again and checks each of the `imported` sessions as the desktop app and the
// assistant will look for it: listed in `account` with its mapped folder (a terminal session only
// when `terminalEntries` says it got an entry); each transcript in the
// project folder the plan named and that the resolved folder of its project names, and in no second
// project folder (the assistant then picks none); the transcript's first recorded folder inside its
// project's folder. One German sentence per problem, starting with the session's title; empty when
// all is well. Never fails.
std::vector<std::string> verifyImport(const std::vector<const ManifestSession*>& imported,
                                      const ImportPlan& plan, const std::optional<AccountDir>& account,
                                      const ClaudeLocations& locations, bool terminalEntries = true);

// The result line: "Geprüft: alle N Sitzungen sind in Claude sichtbar." (with `terminalOnly`, when
// sessions without an entry were among them: "… liegen, wo Claude sie sucht.") or one line per
// problem.
std::string verificationText(std::size_t checked, const std::vector<std::string>& problems,
                             bool terminalOnly = false);

} // namespace wk
