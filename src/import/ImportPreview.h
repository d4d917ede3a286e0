#pragma once

#include <optional>
#include <string>
#include <vector>

#include "import/ImportPackage.h"
#include "import/PathMapper.h"
#include "store/AccountDir.h"

namespace wk {

struct ImportPreview {
    ManifestSession session;
    std::string newCwd;
    bool cwdExists = false;
    bool alreadyPresent = false;
    bool folderInPackage = false;
    friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

// One row per packaged session, in manifest order. WANDERKISTE_DEMO (read at each call) skips
// every file-system check. Never fails.
std::vector<ImportPreview> buildPreviews(const ImportPackage& package, const PathMapper& mapper,
                                         const std::optional<AccountDir>& account);

// The first packed project folder that contains `cwd`, or nothing.
std::optional<ManifestFolder> findPackagedFolder(const Manifest& manifest, const std::string& cwd);

} // namespace wk
