#include "import/ImportSessions.h"

#include <system_error>

#include "core/Display.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "import/ImportPreview.h"
#include "import/PathRewrite.h"
#include "package/PackageLayout.h"
#include "package/SafeNames.h"
#include "store/CopyTree.h"
#include "store/LocalSession.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

static_assert(std::string_view(store::kReleaseMarkerSuffix).size() == names::kCliSessionIdSuffix);
static_assert(std::string_view(store::kSessionEntrySuffix).size() == names::kSessionIdSuffix);

namespace {

// Names from the package become file and folder names. The manifest decoder has already refused
// anything that is not one plain path component; this repeats the check where the path is made,
// so no later change can let "..", a separator or an absolute name through.
const std::string& component(const std::string& name) {
    if (!names::isSafeComponent(name)) {
        throw TransferError("Unzulässiger Name im Paket: " + quoted(name) + ".");
    }
    return name;
}

// A restore target must be an absolute path that says plainly where it goes: no "." or ".."
// components that would lead the copy somewhere other than the path the user sees.
bool isPlainAbsolutePath(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    for (const auto& part : fs::path(path)) {
        if (part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

void removeQuietly(const fs::path& item) {
    std::error_code ignored;
    fs::remove_all(item, ignored);
}

class ImportRun {
  public:
    ImportRun(const ImportPackage& package, const PathMapper& mapper, const ClaudeLocations& locations,
              const std::function<void(const std::string&)>& progress)
        : package_(package), mapper_(mapper), locations_(locations), progress_(progress),
          backupBase_(locations.configDir / store::kBackupsDir /
                      ("wanderkiste-" + localTimestamp("yyyyMMdd-HHmmss"))) {}

    ImportResult result;

    std::string mapped(const std::string& sourcePath) const {
        return mapPath(mapper_, sourcePath).value_or(sourcePath);
    }

    fs::path packaged(std::initializer_list<std::string_view> parts) const {
        fs::path p = package_.folder;
        for (auto part : parts) {
            p /= part;
        }
        return p;
    }

    void report(const std::string& text) const {
        if (progress_) {
            progress_(text);
        }
    }

    // Copies what is at `item` into the run's backup folder before it is replaced. The first copy
    // of an item wins: it holds the state before this import touched it.
    void backupIfExists(const fs::path& item, const fs::path& relativePath) {
        if (!entryExists(item)) {
            return;
        }
        const fs::path copy = backupFolder() / relativePath;
        if (!entryExists(copy)) {
            fs::create_directories(copy.parent_path());
            fs::copy(item, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        result.backup = backupFolder();
    }

    void restoreProjectFolders(const std::vector<const ManifestSession*>& chosen) {
        std::set<std::string> handled;
        for (const ManifestSession* session : chosen) {
            const auto folder = findPackagedFolder(package_.manifest, session->cwd);
            if (!folder || !handled.insert(folder->projectKey).second) {
                continue;
            }
            const std::string target = mapped(folder->projectPath);
            if (!isPlainAbsolutePath(target) || !isVacantFolder(target)) {
                result.foldersKept.push_back(target);
                continue;
            }
            const fs::path source = packaged({layout::kFoldersDir, component(folder->projectKey)});
            if (!isFolderFollowing(source)) {
                continue;
            }
            report("Ordner: " + target);
            copyTree(source, target, false);
            result.foldersCreated.push_back(target);
        }
    }

    void importTranscript(const ManifestTranscript& t) {
        const std::string& cli = component(t.cliSessionId);
        const std::string key = projectDirName(mapped(t.projectPath), locations_);
        // The key is made of ASCII letters, digits and "-" only: safe as a name as it is.
        const fs::path relativeDir = fs::path(store::kProjectsDir) / key;
        const fs::path projectDir = locations_.configDir / relativeDir;
        fs::create_directories(projectDir);

        const std::string transcriptName = cli + store::kTranscriptSuffix;
        const fs::path transcriptFile = projectDir / transcriptName;
        backupIfExists(transcriptFile, relativeDir / transcriptName);
        const std::string bytes =
            readFile(packaged({layout::kProjectsDir, component(t.projectKey), transcriptName}));
        writeFileAtomically(transcriptFile, rewriteJsonPaths(bytes, mapper_));

        // The desktop app marks a transcript it has handed over; the imported one is live again.
        const std::string markerName = cli + store::kReleaseMarkerSuffix;
        const fs::path marker = projectDir / markerName;
        if (entryExists(marker)) {
            backupIfExists(marker, relativeDir / markerName);
            removeQuietly(marker);
        }

        const fs::path packagedCompanion = packaged({layout::kProjectsDir, t.projectKey, cli});
        if (isFolderFollowing(packagedCompanion)) {
            const fs::path companion = projectDir / cli;
            backupIfExists(companion, relativeDir / cli);
            const PathMapper& mapper = mapper_;
            copyTree(packagedCompanion, companion, true,
                     [&mapper](const fs::path& file, const std::string& content) {
                         return rewriteCompanionFile(file, content, mapper);
                     });
        }
    }

    void importFileHistory(const ManifestSession& session) {
        if (!session.fileHistory) {
            return;
        }
        for (const auto& id : *session.fileHistory) {
            const fs::path source = packaged({layout::kFileHistoryDir, component(id)});
            if (isFolderFollowing(source)) {
                copyTree(source, locations_.configDir / store::kFileHistoryDir / id, true);
            }
        }
    }

    void mergeMemory(const std::vector<const ManifestSession*>& chosen) {
        std::set<std::string> keys;
        for (const ManifestSession* session : chosen) {
            for (const auto& t : session->transcripts) {
                keys.insert(t.projectKey);
            }
        }
        for (const auto& project : package_.manifest.memories) {
            if (!keys.count(project.projectKey)) {
                continue;
            }
            const fs::path source =
                packaged({layout::kProjectsDir, component(project.projectKey), layout::kMemoryDir});
            if (!isFolderFollowing(source)) {
                continue;
            }
            const std::string key = projectDirName(mapped(project.projectPath), locations_);
            const CopyCounts counts =
                copyTree(source, locations_.configDir / store::kProjectsDir / key / store::kMemoryDir, false);
            result.memoryFiles += counts.copied;
            result.memoryKept += counts.skipped;
        }
    }

  private:
    // The backup folder is named once per run but created only for the first backup. A name that
    // is already taken (an earlier run in the same second) gets a suffix, so two runs' backups
    // never mix.
    const fs::path& backupFolder() {
        if (!backupFolder_) {
            fs::create_directories(backupBase_.parent_path());
            for (int n = 1;; ++n) {
                fs::path candidate = backupBase_;
                if (n > 1) {
                    candidate += "-" + std::to_string(n);
                }
                if (!entryExists(candidate) && fs::create_directory(candidate)) {
                    backupFolder_ = candidate;
                    break;
                }
            }
        }
        return *backupFolder_;
    }

    const ImportPackage& package_;
    const PathMapper& mapper_;
    const ClaudeLocations& locations_;
    const std::function<void(const std::string&)>& progress_;
    fs::path backupBase_;
    std::optional<fs::path> backupFolder_;
};

} // namespace

bool isVacantFolder(const fs::path& path) {
    if (isFolderFollowing(path)) {
        for (const auto& name : listFolderNames(path)) {
            if (name != ".DS_Store") {
                return false;
            }
        }
        return true;
    }
    // Anything else in the way, a file or a dangling link, is not a place to restore into.
    return !entryExists(path);
}

std::string projectDirName(const std::string& path, const ClaudeLocations& locations) {
    const std::string key = projectKeyForPath(path);
    // The key is ASCII (every other code unit became "-"), so bytes are characters.
    constexpr std::size_t kLimit = 200;
    if (key.size() <= kLimit) {
        return key;
    }
    const std::string prefix = key.substr(0, kLimit) + "-";
    for (const auto& name : listFolderNames(locations.configDir / store::kProjectsDir)) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            return name;
        }
    }
    return key;
}

ImportResult importSessions(const ImportPackage& package, const std::set<std::string>& selected,
                            const PathMapper& mapper, const AccountDir& account, const ImportOptions& options,
                            const ClaudeLocations& locations,
                            const std::function<void(const std::string&)>& progress,
                            const std::function<bool()>& stopRequested) {
    ImportRun run(package, mapper, locations, progress);
    fs::create_directories(locations.configDir / store::kProjectsDir);

    std::vector<const ManifestSession*> chosen;
    for (const auto& session : package.manifest.sessions) {
        if (selected.count(session.sessionId)) {
            chosen.push_back(&session);
        }
    }

    if (options.includeFolders) {
        run.restoreProjectFolders(chosen);
    }

    const std::size_t n = chosen.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (stopRequested && stopRequested()) {
            // Memory follows only the sessions that were written.
            run.result.stopped = true;
            run.result.notReached = n - k;
            chosen.resize(k);
            break;
        }
        const ManifestSession& session = *chosen[k];
        run.report(std::to_string(k + 1) + "/" + std::to_string(n) + ": " + session.title);

        const std::string& sessionId = component(session.sessionId);
        const std::string entryName = sessionId + store::kSessionEntrySuffix;
        const fs::path entryFile = account.url / entryName;
        if (existsFollowing(entryFile) && !options.overwrite) {
            run.result.skipped.push_back(session.title);
            continue;
        }
        const std::string entry =
            rewriteSessionEntry(readFile(run.packaged({layout::kSessionsDir, sessionId + ".json"})), mapper);

        // Everything the entry refers to is in place before the entry itself is written.
        for (const auto& transcript : session.transcripts) {
            run.importTranscript(transcript);
        }
        if (options.includeFileHistory) {
            run.importFileHistory(session);
        }
        run.backupIfExists(entryFile,
                           fs::path(store::kSessionIndexDir) / account.accountId / account.orgId / entryName);
        fs::create_directories(account.url);
        writeFileAtomically(entryFile, entry);

        // The desktop app hides a session it was told was deleted; an imported one must show.
        std::string_view bareId = sessionId;
        if (bareId.starts_with(store::kSessionEntryPrefix)) {
            bareId.remove_prefix(std::string_view(store::kSessionEntryPrefix).size());
        }
        const fs::path deletionMarker = account.url / (store::kDeletionMarkerPrefix + std::string(bareId));
        if (entryExists(deletionMarker)) {
            removeQuietly(deletionMarker);
        }
        run.result.imported.push_back(session.title);
    }

    if (options.includeMemory) {
        run.mergeMemory(chosen);
    }
    return run.result;
}

} // namespace wk
