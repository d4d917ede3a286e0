#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/LocalSession.h"

namespace wk {

struct FolderListing {
    std::vector<std::string> files; // relative paths with "/" separators, regular files only
    bool isGit = false;
};

// The working folders of the chosen sessions that exist, without duplicates and without folders
// inside another chosen folder, sorted by code point.
std::vector<std::string> collectProjectFolders(const std::vector<LocalSession>& sessions);

// The folder's files: Git's list (plus ".git") for a working tree, else the whole folder. Links
// are never listed or followed; ".DS_Store" is skipped by the walk. Never fails.
FolderListing listFolderFiles(const std::filesystem::path& folder);

// `git -C folder -c core.quotepath=off ls-files -co --exclude-standard -z`, or nothing when Git
// gives no list.
std::optional<std::vector<std::string>> listGitFiles(const std::filesystem::path& folder);

} // namespace wk
