#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "import/ImportPackage.h"
#include "import/ImportPlan.h"
#include "import/TranscriptComparison.h"
#include "store/AccountDir.h"

namespace wk {

struct ImportPreview {
    ManifestSession session;
    std::string newCwd;
    bool cwdExists = false;
    bool alreadyPresent = false;
    bool folderInPackage = false;
    // Why the packed project folder will not be created (folderRefusal of its mapped path), or
    // nothing when it may be or when there is none.
    std::optional<std::string> folderRefusal;
    // Another folder whose project key is this row's (another row's, or a project already in the
    // store): their transcripts and memory would share one folder of the desktop app's data.
    std::optional<std::string> sharesKeyWith;
    // The files of the packed folder that could start code once it is opened (a package's folder
    // only; see filesThatMayRunCode).
    std::vector<std::string> mayRunCode = {};
    // A desktop session on a machine without an account of the desktop app: it cannot be imported.
    bool needsAccount = false;
    // For a present session with transcripts: how its history here and in the package relate.
    std::optional<SessionComparison> history = std::nullopt;
    friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

// Made-up file-system answers for demonstrations and screenshots: no session is present yet, and
// every path that starts with the text `home` exists.
struct DemoFileSystem {
    std::string home;
};

// Comparisons of present sessions kept between previews of one package: a screen builds its preview
// again on every change of a rule, and comparing reads whole transcripts. An entry holds while the
// local transcripts keep their size and time.
struct ComparisonCache {
    std::map<std::string, SessionComparison> bySession;
};

// One row per packaged session, in manifest order, as the import will write it under `plan`: a
// desktop session is present when `account` holds its entry, a terminal session when a project
// folder holds its transcript; a present one is compared with what is here (through `cache`, when
// given). With `demo` no file-system check is made. Never fails.
std::vector<ImportPreview> buildPreviews(const ImportPackage& package, const ImportPlan& plan,
                                         const std::optional<AccountDir>& account,
                                         const std::optional<DemoFileSystem>& demo = std::nullopt,
                                         ComparisonCache* cache = nullptr);

// The comparison of a present session with transcripts, or nothing when it has none or one cannot be
// read (the import then keeps it as a present session).
std::optional<SessionComparison> comparePresentSession(const ImportPackage& package,
                                                       const ManifestSession& session, const ImportPlan& plan,
                                                       ComparisonCache* cache = nullptr);

// Sets `sharesKeyWith` of every row whose target folder shares its project key with a different
// folder: another row's target, or, with `projectsDir`, the folder the transcripts of an existing
// project of that key name. Never fails.
void markSharedProjectKeys(std::vector<ImportPreview>& rows,
                           const std::optional<std::filesystem::path>& projectsDir);

// Whether the store already holds a terminal session: one of its project folders holds the session's
// main transcript (by identifier, in whatever folder), given `storeTranscripts` as findTranscripts
// lists them.
bool terminalSessionPresent(const ManifestSession& session,
                            const std::unordered_map<std::string, std::string>& storeTranscripts);

// The first packed project folder that contains `cwd`, or nothing.
std::optional<ManifestFolder> findPackagedFolder(const Manifest& manifest, const std::string& cwd);

} // namespace wk
