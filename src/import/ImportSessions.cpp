#include "import/ImportSessions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "core/Display.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "import/FolderSafety.h"
#include "import/ImportJournal.h"
#include "import/ImportPreview.h"
#include "import/ImportVerify.h"
#include "import/RestoredRepository.h"
#include "import/RewriteChoices.h"
#include "import/RewriteFiles.h"
#include "import/SessionCopy.h"
#include "package/PackageLayout.h"
#include "package/SafeNames.h"
#include "store/CopyTree.h"
#include "store/LocalSession.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

static_assert(std::string_view(store::kReleaseMarkerSuffix).size() == names::kCliSessionIdSuffix);
static_assert(std::string_view(store::kSessionEntrySuffix).size() == names::kSessionIdSuffix);
static_assert(std::string_view(store::kMemoryDir) == names::kMemoryFolderName);
static_assert(std::string_view(store::kDeletionMarkerPrefix) == names::kDeletionMarkerPrefix);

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

// Copies what is at `from` to `to` for a backup, following links: where the store reaches a folder
// or file through a link, the import writes through that link, so the backup must hold the content.
// A link back into a folder being copied, and a dangling link, stay links (there is no content to
// keep, and following the first would never end); pipes, sockets and devices are passed over,
// since the import never replaces their content and reading a pipe could hang.
void copyForBackup(const fs::path& from, const fs::path& to, std::vector<std::pair<dev_t, ino_t>>& open) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) {
        if (fs::is_symlink(fs::symlink_status(from))) {
            fs::copy_symlink(from, to);
            return;
        }
        throwFileError("copy", from, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(open.begin(), open.end(), id) != open.end()) {
            fs::copy_symlink(from, to);
            return;
        }
        fs::create_directory(to);
        open.push_back(id);
        for (const auto& entry : fs::directory_iterator(from)) {
            copyForBackup(entry.path(), to / entry.path().filename(), open);
        }
        open.pop_back();
    } else if (S_ISREG(st.st_mode)) {
        // The import never writes into a file in place: it renames a new one over it. So a second
        // name for the old content keeps it as well as a copy would, without reading it; a copy only
        // where the backup lies on another file system (or links are not allowed).
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            fs::copy_file(from, to);
        }
    }
}

// Temporary files of this program's atomic writes in the store are removed whatever their age:
// only an import writes them there, and the store lock lets one import run at a time, so any
// found is left over from a run that was killed.
constexpr std::chrono::seconds kStoreTempAge{0};

// Runs `action` when the scope is left by an exception; a failure of the action itself is dropped,
// so the first error is the one reported.
class ScopeFailure {
  public:
    explicit ScopeFailure(std::function<void()> action)
        : action_(std::move(action)), exceptions_(std::uncaught_exceptions()) {}
    ~ScopeFailure() {
        if (std::uncaught_exceptions() > exceptions_) {
            try {
                action_();
            } catch (...) {
            }
        }
    }
    ScopeFailure(const ScopeFailure&) = delete;
    ScopeFailure& operator=(const ScopeFailure&) = delete;

  private:
    std::function<void()> action_;
    int exceptions_;
};

// Makes the project folder `folder` and every missing folder above it, one level at a time, so that
// exactly the folders this run made are known: undo takes those away and nothing that was there.
// Returns the folders made above `folder`, outermost first, or nothing when `folder` itself was
// there by then (another program made it since it was checked). On failure, what it made goes.
std::optional<std::vector<fs::path>> makeProjectFolder(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !entryExists(p) && p != p.parent_path(); p = p.parent_path()) {
        missing.push_back(p);
    }
    std::vector<fs::path> made;
    try {
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) == 0) {
                made.push_back(*it);
            } else if (errno != EEXIST) {
                throwFileError("create_directory", *it, errno);
            }
        }
    } catch (...) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            ::rmdir(it->c_str());
        }
        throw;
    }
    if (made.empty() || made.back() != folder) {
        return std::nullopt;
    }
    made.pop_back();
    return made;
}

void removeQuietly(const fs::path& item) {
    std::error_code ignored;
    fs::remove_all(item, ignored);
}

// A transcript's entry: "projects/KEY/ID.jsonl".
bool isTranscriptEntry(std::string_view name) {
    const std::string_view projects = layout::kProjectsDir;
    return name.starts_with(projects) && name.size() > projects.size() && name[projects.size()] == '/' &&
           std::count(name.begin(), name.end(), '/') == 2 && name.ends_with(store::kTranscriptSuffix);
}

class ImportRun {
  public:
    ImportRun(const ImportPackage& package, const ImportPlan& plan, const ClaudeLocations& locations,
              const RunControl& control)
        : journal(locations), ahead(package), package_(package), plan_(plan), mapper_(plan.mapper),
          locations_(locations), control_(control),
          backupBase_(locations.configDir / store::kBackupsDir /
                      (store::kImportBackupPrefix + localTimestamp("yyyyMMdd-HHmmss"))) {}

    ImportResult result;
    JournalRecorder journal;
    // The next session's transcripts are inflated while this one's are written.
    ReadAhead ahead;

    void readAhead(const ManifestSession& session) {
        std::vector<std::string> entries;
        for (const auto& t : session.transcripts) {
            entries.push_back(packedTranscriptName(t));
        }
        ahead.prepare(std::move(entries));
    }

    // Writes what the run changed into its backup folder, made now if nothing was backed up, so
    // that every import that wrote something can be undone.
    void saveJournal(std::int64_t sessions) {
        if (!journal.empty()) {
            journal.save(backupFolder(), sessions);
        }
    }
    // Markers that go once the files written are in place, not before.
    std::vector<fs::path> removeAfterCommit;

    fs::path packaged(std::initializer_list<std::string_view> parts) const {
        fs::path p = package_.folder;
        for (auto part : parts) {
            p /= part;
        }
        return p;
    }

    void report(const std::string& text) const { control_.report(text); }

    // Copies what is at `item` into the run's backup folder before it is replaced. The first copy
    // of an item wins: it holds the state before this import touched it.
    void backupIfExists(const fs::path& item, const fs::path& relativePath) {
        if (!entryExists(item)) {
            return;
        }
        const fs::path copy = backupFolder() / relativePath;
        if (!entryExists(copy)) {
            fs::create_directories(copy.parent_path());
            std::vector<std::pair<dev_t, ino_t>> open;
            copyForBackup(item, copy, open);
        }
        result.backup = backupFolder();
    }

    // Checks that what was written is what the desktop app will list.
    void verify(const std::vector<const ManifestSession*>& written, const std::optional<AccountDir>& account,
                bool terminalEntries) {
        result.problems = verifyImport(written, plan_, account, locations_, terminalEntries);
        result.verified = result.problems.empty();
    }

    void restoreProjectFolders(const std::vector<const ManifestSession*>& chosen) {
        std::set<std::string> handled;
        for (const ManifestSession* session : chosen) {
            const auto folder = findPackagedFolder(package_.manifest, session->cwd);
            if (!folder || !handled.insert(folder->projectKey).second) {
                continue;
            }
            const std::string target = mappedPath(plan_, folder->projectPath);
            // The refusal comes first: a path with a NUL must not even be looked at. A folder is
            // restored only as a new one: what is already there, even an empty folder, may be a
            // place the user or the system gave a meaning.
            if (folderRefusal(target, plan_.places) || entryExists(target)) {
                result.foldersKept.push_back(target);
                continue;
            }
            const fs::path source = packaged({layout::kFoldersDir, component(folder->projectKey)});
            if (!isFolderFollowing(source)) {
                continue;
            }
            // As the journal names it: without "//" or a separator at the end.
            fs::path place = fs::path(target).lexically_normal();
            if (!place.has_filename()) {
                place = place.parent_path();
            }
            const auto parentsCreated = makeProjectFolder(place);
            if (!parentsCreated) {
                result.foldersKept.push_back(target);
                continue;
            }
            report("Ordner: " + target);
            // Named in the journal before the first file lands, so that an interrupted restore
            // can be undone. A kill before this leaves at most empty folders behind.
            journal.startedProject(place, *parentsCreated);
            saveJournal(0);
            copyTree(source, target, false, restoredFolderTransform(source, result.gitSettingsDropped));
            restored_.push_back(place);
            result.foldersCreated.push_back(target);
        }
    }

    // Once the restored files are renamed into place (they are staged in a batch until then): the
    // folders are complete, and the journal takes the fingerprints of what undo will find there.
    void projectFoldersInPlace() {
        for (const auto& folder : restored_) {
            journal.createdProject(folder);
        }
        saveJournal(0);
    }

    void importTranscript(const ManifestTranscript& t) {
        const std::string& cli = component(t.cliSessionId);
        const std::string key = localProjectDir(t.projectKey);
        const fs::path relativeDir = fs::path(store::kProjectsDir) / key;
        const fs::path projectDir = locations_.configDir / relativeDir;
        journal.beforeFolder(projectDir);
        fs::create_directories(projectDir);
        removeStaleTemporaryFiles(projectDir, kStoreTempAge, false);

        const std::string transcriptName = cli + store::kTranscriptSuffix;
        const fs::path transcriptFile = projectDir / transcriptName;
        backupIfExists(transcriptFile, relativeDir / transcriptName);
        const bool transcriptExisted = entryExists(transcriptFile);
        // Streamed: a transcript of any size passes through a few MB of memory.
        const std::string entry = packedTranscriptName(t);
        if (const auto straight = ahead.take(entry)) {
            rewriteJsonPathsStream(
                [&](char* buffer, std::size_t size) { return straight->read(buffer, size); }, transcriptFile,
                mapper_);
        } else {
            rewriteJsonPathsFile(package_.folder / entry, transcriptFile, mapper_);
        }
        journal.wroteFile(transcriptFile, transcriptExisted);

        // The desktop app marks a transcript it has handed over; the imported one is live again.
        const std::string markerName = cli + store::kReleaseMarkerSuffix;
        const fs::path marker = projectDir / markerName;
        if (entryExists(marker)) {
            backupIfExists(marker, relativeDir / markerName);
            removeAfterCommit.push_back(marker);
            journal.removedFile(marker);
        }

        const fs::path packagedCompanion = packaged({layout::kProjectsDir, t.projectKey, cli});
        if (isFolderFollowing(packagedCompanion)) {
            const fs::path companion = projectDir / cli;
            removeStaleTemporaryFiles(companion, kStoreTempAge, true);
            backupIfExists(companion, relativeDir / cli);
            const PathMapper& mapper = mapper_;
            const auto before = journal.beforeTree(packagedCompanion, companion);
            copyTree(packagedCompanion, companion, true, [&mapper](const fs::path& from, const fs::path& to) {
                return rewriteCompanionFile(from, to, mapper);
            });
            journal.wroteTree(packagedCompanion, companion, before, true);
        }
    }

    // Writes a session's entry into the account, after a backup of the one it replaces, and shows a
    // session the user had deleted in the desktop app again.
    void writeEntry(const AccountDir& account, const std::string& sessionId, const std::string& entry) {
        const std::string entryName = sessionId + store::kSessionEntrySuffix;
        const fs::path entryFile = account.url / entryName;
        const fs::path accountPath = fs::path(store::kSessionIndexDir) / account.accountId / account.orgId;
        backupIfExists(entryFile, accountPath / entryName);
        const bool entryExisted = entryExists(entryFile);
        journal.beforeFolder(account.url);
        fs::create_directories(account.url);
        writeFileAtomically(entryFile, entry);
        journal.wroteFile(entryFile, entryExisted);

        std::string_view bareId = sessionId;
        if (bareId.starts_with(store::kSessionEntryPrefix)) {
            bareId.remove_prefix(std::string_view(store::kSessionEntryPrefix).size());
        }
        const fs::path deletionMarker = account.url / (store::kDeletionMarkerPrefix + std::string(bareId));
        if (entryExists(deletionMarker)) {
            // Kept, so that undoing the import hides the session again.
            backupIfExists(deletionMarker, accountPath / deletionMarker.filename());
            removeAfterCommit.push_back(deletionMarker);
            journal.removedFile(deletionMarker);
        }
    }

    void importFileHistory(const ManifestSession& session) {
        if (!session.fileHistory) {
            return;
        }
        for (const auto& id : *session.fileHistory) {
            const fs::path source = packaged({layout::kFileHistoryDir, component(id)});
            if (isFolderFollowing(source)) {
                const fs::path relative = fs::path(store::kFileHistoryDir) / id;
                const fs::path target = locations_.configDir / relative;
                removeStaleTemporaryFiles(target, kStoreTempAge, true);
                // Versions of the same name are replaced: the ones there before are kept.
                backupIfExists(target, relative);
                const auto before = journal.beforeTree(source, target);
                copyTree(source, target, true);
                journal.wroteTree(source, target, before, true);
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
            const std::string key = localProjectDir(project.projectKey);
            const fs::path target = locations_.configDir / store::kProjectsDir / key / store::kMemoryDir;
            removeStaleTemporaryFiles(target, kStoreTempAge, true);
            const auto before = journal.beforeTree(source, target);
            const CopyCounts counts = copyTree(source, target, false);
            journal.wroteTree(source, target, before, false);
            result.memoryFiles += counts.copied;
            result.memoryKept += counts.skipped;
        }
    }

  private:
    // The store's folder name for a packaged project: made of ASCII letters, digits and "-" only
    // where the plan named it, the package's own (checked) key where it kept it.
    std::string localProjectDir(const std::string& packagedKey) const {
        return component(projectDirFor(plan_, packagedKey));
    }

    // The backup folder is named once per run and created for the first backup or, at the latest,
    // for the journal. A name that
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
    const ImportPlan& plan_;
    const PathMapper& mapper_;
    const ClaudeLocations& locations_;
    const RunControl& control_;
    fs::path backupBase_;
    std::optional<fs::path> backupFolder_;
    std::vector<fs::path> restored_; // project folders restored, not yet known to be in place
};

// When a session fails, drops what it wrote and commits the sessions before it, so a run that stops
// keeps what it finished. Used while unwinding: a failure here is the lesser one and is passed
// over (the batch then removes what it could not commit).
class KeepEarlierSessions {
  public:
    KeepEarlierSessions(DurableBatch& batch, std::vector<fs::path>& markers)
        : batch_(batch), markers_(markers), unwinding_(std::uncaught_exceptions()) {}
    KeepEarlierSessions(const KeepEarlierSessions&) = delete;
    KeepEarlierSessions& operator=(const KeepEarlierSessions&) = delete;
    ~KeepEarlierSessions() {
        if (std::uncaught_exceptions() <= unwinding_) {
            return;
        }
        try {
            batch_.discardFrom(files_);
            markers_.resize(markerCount_);
            batch_.commit();
            for (const auto& marker : markers_) {
                removeQuietly(marker);
            }
        } catch (...) {
        }
    }
    void sessionStarts() {
        files_ = batch_.size();
        markerCount_ = markers_.size();
    }
    // Every session is through; a failure from here on is not one session's.
    void allDone() { unwinding_ = INT_MAX; }

  private:
    DurableBatch& batch_;
    std::vector<fs::path>& markers_;
    int unwinding_;
    std::size_t files_ = 0;
    std::size_t markerCount_ = 0;
};

} // namespace

std::optional<DivergedChoice> divergedChoiceFor(const ImportOptions& options, const std::string& sessionId) {
    const auto it = options.divergedBySession.find(sessionId);
    return it != options.divergedBySession.end() ? std::optional(it->second) : options.diverged;
}

ImportResult importSessions(const ImportPackage& package, const std::set<std::string>& selected,
                            const ImportPlan& plan, const std::optional<AccountDir>& account,
                            const ImportOptions& options, const ClaudeLocations& locations,
                            const RunControl& control) {
    std::vector<const ManifestSession*> chosen;
    for (const auto& session : package.manifest.sessions) {
        if (selected.count(session.sessionId)) {
            chosen.push_back(&session);
        }
    }
    if (!account && std::any_of(chosen.begin(), chosen.end(),
                                [](const ManifestSession* s) { return !s->isTerminal(); })) {
        throw TransferError(kDesktopNeedsAccountText);
    }
    const bool terminalEntries = options.desktopEntries && account;

    const StoreLock lock(locations.configDir, options.lockWait);
    ImportRun run(package, plan, locations, control);
    run.journal.setRuleTargets(plan.places.ruleTargets);
    std::vector<const ManifestSession*> written;
    // Sessions imported as copies, made while the run goes; `written` points into it.
    std::deque<ManifestSession> copies;
    // A run that stops on an error has written part of what it meant to; its journal lets that part
    // be undone too.
    const ScopeFailure saveJournalOnFailure(
        [&] { run.saveJournal(static_cast<std::int64_t>(written.size())); });
    fs::create_directories(locations.configDir / store::kProjectsDir);
    if (account) {
        removeStaleTemporaryFiles(account->url, kStoreTempAge, false);
    }
    // Terminal sessions already here are known by their transcripts.
    const auto storeTranscripts = findTranscripts(locations.configDir / store::kProjectsDir);
    const auto isPresent = [&](const ManifestSession& session) {
        const bool withEntry = !session.isTerminal() || terminalEntries;
        return (withEntry && existsFollowing(account->url /
                                             (component(session.sessionId) + store::kSessionEntrySuffix))) ||
               (session.isTerminal() && terminalSessionPresent(session, storeTranscripts));
    };

    // Transcripts, most of a package's bytes, are read straight from it where it can be, each
    // checked as it is written (a damaged one fails its session, which then writes nothing).
    // Everything else that opening left packed is unpacked in one pass before anything is written,
    // with the transcripts of sessions here already, which are compared with the local ones.
    std::set<std::string> compared;
    for (const ManifestSession* session : chosen) {
        if (isPresent(*session)) {
            for (const auto& t : session->transcripts) {
                compared.insert(packedTranscriptName(t));
            }
        }
    }
    control.report(kUnpackingText);
    package.unpack([&](const std::string& name) {
        return compared.count(name) != 0 || !(isTranscriptEntry(name) && package.canReadStraight(name));
    });

    if (options.includeFolders) {
        DurableBatch folders;
        run.restoreProjectFolders(chosen);
        folders.commit();
        run.projectFoldersInPlace();
    }

    // The transcripts, companions, file history and entries are flushed to disk together before
    // they are renamed into place.
    DurableBatch batch;
    const std::size_t n = chosen.size();
    // A failure stops the run but keeps the sessions imported before it.
    KeepEarlierSessions keepEarlier{batch, run.removeAfterCommit};
    for (std::size_t k = 0; k < n; ++k) {
        if (control.shouldStop()) {
            // Memory follows only the sessions that were written.
            run.result.stopped = true;
            run.result.notReached = n - k;
            chosen.resize(k);
            break;
        }
        keepEarlier.sessionStarts();
        const ManifestSession* session = chosen[k];
        if (k == 0) {
            run.readAhead(*session);
        }
        if (k + 1 < n) {
            run.readAhead(*chosen[k + 1]);
        }
        run.report(std::to_string(k + 1) + "/" + std::to_string(n) + ": " + session->title);

        const bool withEntry = !session->isTerminal() || terminalEntries;
        if (isPresent(*session)) {
            const auto history = comparePresentSession(package, *session, plan, options.comparisons);
            const PresentAction action =
                presentAction(history, options.overwrite, divergedChoiceFor(options, session->sessionId));
            if (action == PresentAction::skip) {
                run.result.skipped.push_back(session->sessionId);
                if (history) {
                    auto& why = history->history == SessionHistory::continuedHere ? run.result.continuedHere
                                : history->history == SessionHistory::diverged    ? run.result.divergedKept
                                                                                  : run.result.unchanged;
                    why.push_back(session->sessionId);
                }
                continue;
            }
            if (action == PresentAction::copy) {
                // A new session beside the one here, which stays as it is.
                session = &copies.emplace_back(makeSessionCopy(package, *session));
                run.result.copies.push_back(session->sessionId);
            } else if (history && history->history == SessionHistory::continuedInPackage) {
                run.result.continued.push_back(session->sessionId);
            }
        }
        const std::string& sessionId = component(session->sessionId);
        std::string entry;
        if (withEntry) {
            const fs::path packagedEntry = run.packaged({layout::kSessionsDir, sessionId + ".json"});
            // Measured before it is read: a package can hold an entry of any size that packs small.
            if (fs::file_size(packagedEntry) > kLongestSessionEntry) {
                throw TransferError(quoted(session->title) + ": " + kSessionEntryTooLargeText);
            }
            entry = rewriteSessionEntry(readFile(packagedEntry), plan.mapper);
        }

        // Everything the entry refers to is in place before the entry itself is written.
        for (const auto& transcript : session->transcripts) {
            run.importTranscript(transcript);
        }
        if (options.includeFileHistory) {
            run.importFileHistory(*session);
        }
        if (withEntry) {
            run.writeEntry(*account, sessionId, entry);
        } else {
            ++run.result.withoutEntry;
        }
        run.result.imported.push_back(session->sessionId);
        written.push_back(session);
    }
    keepEarlier.allDone();
    batch.commit();
    // The sessions are in place: the journal says so before the memory is merged.
    run.saveJournal(static_cast<std::int64_t>(written.size()));
    for (const auto& marker : run.removeAfterCommit) {
        removeQuietly(marker);
    }

    if (options.includeMemory) {
        run.mergeMemory(chosen);
    }
    run.saveJournal(static_cast<std::int64_t>(written.size()));
    run.verify(written, account, terminalEntries);
    return run.result;
}

} // namespace wk
