#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "import/FolderSafety.h"
#include "import/PathMapper.h"
#include "package/Manifest.h"
#include "store/ClaudeLocations.h"

namespace wk {

// Everything the preview and the import derive from the package, the rules and this machine
// before looking at a single session, built once by makeImportPlan so that both agree.
struct ImportPlan {
    // The store paths that follow the sessions (derived rules) ahead of the user's rules.
    PathMapper mapper;
    // The derived rules as the editor and the dry run show them: the source's project folders (id
    // "projects/<packaged key>") and configuration folder (id "config") onto this machine's. Not
    // editable.
    std::vector<PathRule> derivedRules;
    // Where project folders from the package may be created.
    ProjectPlaces places;
    // The packaged project keys and the folder names below "projects" the import writes them into:
    // the assistant's name for the resolved local path of the project.
    std::map<std::string, std::string> projectDirs;
    // This machine's folder of project folders, where a terminal session counts as present when
    // any of them holds its transcript.
    std::filesystem::path projectsDir;
};

// The plan for `rules` (the default rule among them, as the user left it) on this machine. Never
// fails; looks at the file system only to resolve links and to list the store's long folder names.
ImportPlan makeImportPlan(const Manifest& manifest, const std::vector<PathRule>& rules,
                          const ClaudeLocations& locations);

// The derived rules that move the store paths of this session's transcripts.
std::vector<PathRule> derivedRulesOf(const ImportPlan& plan, const ManifestSession& session);

// A path of the source machine on this one: mapped, or as it is where no rule matches.
std::string mappedPath(const ImportPlan& plan, const std::string& sourcePath);
// The folder below "projects" that a packaged project key's files go into.
std::string projectDirFor(const ImportPlan& plan, const std::string& packagedKey);
// Where a packaged transcript is (or goes) on this machine: in the folder projectDirFor names.
std::filesystem::path localTranscriptFile(const ImportPlan& plan, const ManifestTranscript& transcript);

} // namespace wk
