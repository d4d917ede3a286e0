#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/PathMapper.h"
#include "store/ClaudeLocations.h"

namespace wk {

// The places a project folder from a package may be created in: inside this machine's home folder
// (as given, and resolved where it is reached through a link), or inside the target of one of the
// user's path rules.
struct ProjectPlaces {
    std::vector<std::string> homes;
    std::vector<std::string> ruleTargets;
    // Folders a project folder may neither lie in nor hold: where programs start from (see
    // programPlaces) and the data folders of Claude and of this program.
    std::vector<std::string> programFolders = {};
    std::vector<std::string> dataFolders = {};
};

// The places below a home folder whose files run without being asked for: "~/bin" (first in PATH
// for a login shell on Debian), "~/node_modules" (Node looks up modules in every folder above a
// script) and, on macOS, "~/Library" (launch agents, application support of running programs).
std::vector<std::string> programPlaces(const std::string& home);

// The places of this machine for rules with these targets: the home folder in both spellings, the
// rule targets, the program places of each home spelling and of PATH, and the data folders.
ProjectPlaces projectPlaces(const ClaudeLocations& locations, std::vector<std::string> ruleTargets);

// The targets of the given rules as the mapper uses them (blanks and trailing separators trimmed,
// empty ones left out). Passing the default rule as well is harmless: its target is the home folder.
std::vector<std::string> ruleTargets(const std::vector<PathRule>& rules);

// Why a project folder must not be created at `target`, as a short German reason, or nothing when
// it may be. The rules hold for the path as written and for the path its links lead to. Allowed is a plain
// absolute path inside the home folder or a rule's target, with no component below that base starting with
// "." (hidden folders hold configuration that runs code), which is neither the home folder, one of its
// ancestors, nor the root. The one hidden place allowed is a worktree the desktop app made for a session,
// "<folder>/.claude/worktrees/<name>": the session works there, and nothing else of ".claude" is created.
std::optional<std::string> folderRefusal(std::string_view target, const ProjectPlaces& places);

// The line the preview shows for a refused folder: "Ordner wird nicht angelegt: <reason>".
std::string folderRefusalText(const std::string& reason);

} // namespace wk
