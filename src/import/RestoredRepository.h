#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/CopyTree.h"

namespace wk {

// A Git configuration with only the keys that cannot make Git run anything: the repository's
// format (core.repositoryformatversion, bare, logallrefupdates, ignorecase, precomposeunicode,
// filemode, symlinks; extensions.objectformat), its remotes' url, pushurl and fetch, and its
// branches' remote, merge and rebase. `dropped` names every other key ("core.fsmonitor").
struct FilteredGitConfig {
    std::string text;
    std::vector<std::string> dropped;
};
FilteredGitConfig keepHarmlessGitConfig(std::string_view config);

// The files of a packed project folder that could start code once the folder is opened or used,
// as "/"-separated paths below it, sorted: executables, the assistant's project settings with hooks
// (".claude/settings.json", ".claude/settings.local.json"), ".mcp.json", ".envrc" and
// ".vscode/tasks.json". A repository's hooks are not among them: they are never restored.
std::vector<std::string> filesThatMayRunCode(const std::filesystem::path& packedFolder);

// The copyTree transform for a project folder restored from a package: a repository's hooks are
// left out and its configuration filtered (keepHarmlessGitConfig); every key dropped is added to
// `dropped` as "KEY (FILE)", with FILE as restored. `source` is the packed folder being copied.
CopyTransform restoredFolderTransform(const std::filesystem::path& source, std::vector<std::string>& dropped);

} // namespace wk
