#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "import/ImportPackage.h"
#include "import/PathMapper.h"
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
};

// What an import writes besides the session entries and transcripts.
struct ImportOptions {
    bool overwrite = false; // replace sessions already present (after a backup) instead of skipping them
    bool includeMemory = true;
    bool includeFileHistory = true;
    bool includeFolders = true; // create missing project folders from the package
};

// Writes the selected sessions of the package into this machine's data, backing up what it
// replaces. Throws the first error (file-system error or TransferError). `stopRequested` is asked
// before each session; when it says yes, the import ends there (after the memory of the sessions
// written) with `stopped` set.
ImportResult importSessions(const ImportPackage& package, const std::set<std::string>& selected,
                            const PathMapper& mapper, const AccountDir& account, const ImportOptions& options,
                            const ClaudeLocations& locations,
                            const std::function<void(const std::string&)>& progress = {},
                            const std::function<bool()>& stopRequested = {});

// Vacant: an existing folder holding nothing but ".DS_Store", or nothing at the path.
bool isVacantFolder(const std::filesystem::path& path);

// The project folder name for a path; keys over 200 characters reuse an existing folder that
// starts with the first 200 characters and "-".
std::string projectDirName(const std::string& path, const ClaudeLocations& locations);

} // namespace wk
