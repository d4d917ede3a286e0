#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "import/ImportPackage.h"
#include "import/PathMapper.h"
#include "import/StoreLock.h"
#include "store/AccountDir.h"
#include "store/ClaudeLocations.h"

namespace wk {

struct ImportResult {
    std::vector<std::string> imported;
    std::vector<std::string> skipped;
    std::int64_t memoryFiles = 0;
    std::int64_t memoryKept = 0;
    std::vector<std::string> foldersCreated;
    std::vector<std::string> foldersKept;
    std::optional<std::filesystem::path> backup;
    // Stopped on request: the sessions after the last one written were not touched.
    bool stopped = false;
    std::size_t notReached = 0;
    // The check after writing: whether every imported session is listed as the desktop app will
    // list it, and otherwise one sentence per problem (see verifyImport).
    bool verified = false;
    std::vector<std::string> problems;
};

// What an import writes besides the session entries and transcripts.
struct ImportOptions {
    bool overwrite = false; // replace sessions already present (after a backup) instead of skipping them
    bool includeMemory = true;
    bool includeFileHistory = true;
    bool includeFolders = true; // create missing project folders from the package
};

// What an import needs beyond the user's choices to keep a package from writing where it should not
// and from racing another import.
struct ImportSafety {
    // The targets of the user's path rules (see ruleTargets in FolderSafety.h): besides the home
    // folder, the only places project folders are created in.
    std::vector<std::string> ruleTargets;
    // How long to wait for another import into the same data to finish before giving up.
    std::chrono::milliseconds lockWait = kDefaultStoreLockWait;
};

// Writes the selected sessions of the package into this machine's data, backing up what it
// replaces, while holding the store's import lock. Throws the first error (file-system error or
// TransferError; kImportRunningText when another import holds the lock). `stopRequested` is asked
// before each session; when it says yes, the import ends there (after the memory of the sessions
// written) with `stopped` set.
ImportResult importSessions(const ImportPackage& package, const std::set<std::string>& selected,
                            const PathMapper& mapper, const AccountDir& account, const ImportOptions& options,
                            const ClaudeLocations& locations,
                            const std::function<void(const std::string&)>& progress = {},
                            const ImportSafety& safety = {}, const std::function<bool()>& stopRequested = {});

// Vacant: an existing folder holding nothing but ".DS_Store", or nothing at the path.
bool isVacantFolder(const std::filesystem::path& path);

// The project folder name for a path; keys over 200 characters reuse an existing folder that
// starts with the first 200 characters and "-".
std::string projectDirName(const std::string& path, const ClaudeLocations& locations);

// The same for one import run: the projects folder is listed at most once, and the long names
// the run itself hands out count as existing folders.
class ProjectDirNames {
  public:
    explicit ProjectDirNames(std::filesystem::path projectsDir);
    std::string nameFor(const std::string& path);

  private:
    std::filesystem::path projectsDir_;
    bool listed_ = false;
    std::map<std::string, std::string> firstByCut_; // the first 200 characters → folder name
};

} // namespace wk
