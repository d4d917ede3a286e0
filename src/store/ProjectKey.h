#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "store/ClaudeLocations.h"

namespace wk {

// Which folder below the store's "projects" folder a project folder's sessions land in: the
// assistant names it after the folder's path.

// The desktop app's project key: every UTF-16 code unit that is not an ASCII letter or digit
// becomes "-".
std::string projectKeyForPath(std::string_view path);

// Keys longer than this are cut by the assistant and given a suffix of their own.
inline constexpr std::size_t kLongProjectKey = 200;

// The folder name the assistant gives a project path: its key, or for a key over 200 characters
// the first 200, "-" and the base-36 digits of the absolute 32-bit string hash of the path
// (h = 31·h + c over its UTF-16 code units).
std::string assistantProjectDirName(std::string_view path);

// The store's folder names for project paths, as the assistant names them: a long key reuses an
// existing folder that starts with the same first 200 characters and "-" (listed at most once),
// and the names handed out count as existing folders.
class ProjectDirNames {
  public:
    explicit ProjectDirNames(std::filesystem::path projectsDir);
    // The name for `path` as it is written.
    std::string nameFor(const std::string& path);
    // The folder the assistant keeps the sessions started in `folder` in: the name of the folder
    // as the system resolves it, since the assistant records the resolved working folder.
    std::string nameForFolder(const std::string& folder);

  private:
    std::filesystem::path projectsDir_;
    bool listed_ = false;
    std::map<std::string, std::string> firstByCut_; // the first 200 characters → folder name
};

// The project folder name for a path, for one look at the store.
std::string projectDirName(const std::string& path, const ClaudeLocations& locations);

} // namespace wk
