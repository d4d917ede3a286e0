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
    // Files and folders whose names cannot travel in a package (see names::isPortableName), relative
    // as they are on disk; a folder stands for everything inside it.
    std::vector<std::string> leftOut;
};

// The working folders of the chosen sessions that exist, without duplicates and without folders
// inside another chosen folder, sorted by code point.
std::vector<std::string> collectProjectFolders(const std::vector<LocalSession>& sessions);

// The folder's files: Git's list (plus ".git") for a working tree, else the whole folder. Links
// are never listed or followed; ".DS_Store" is skipped by the walk; names that cannot travel are
// listed in `leftOut` instead. Never fails.
FolderListing listFolderFiles(const std::filesystem::path& folder);

// `git -C folder -c core.quotepath=off ls-files -co --exclude-standard -z` (names as Git gives their
// bytes), or nothing when Git gives no list.
std::optional<std::vector<std::string>> listGitFiles(const std::filesystem::path& folder);

} // namespace wk
