#include "export/ExportPackage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/Display.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "export/ExportSecrets.h"
#include "export/ProjectFolders.h"
#include "export/SecretScan.h"
#include "package/Manifest.h"
#include "package/PackageLayout.h"
#include "package/SafeNames.h"
#include "package/ZipWriter.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// The package's content, decided in full before the first byte is compressed. It follows what
// copying into a fresh folder would do: a name taken twice either keeps its first source
// (transcripts), takes the later one (merged companion, memory and file-history folders) or is
// an error (session entries, project folder files).
class PackagePlan {
  public:
    struct Entry {
        std::string name;
        bool isFolder = false;
        fs::path source;
        std::optional<std::string> content = {}; // a file made by the export instead of `source`
        bool conversation = false;               // a session entry, transcript, companion or memory file
    };

    void addFolder(const std::string& name) {
        if (index_.count(name)) {
            return;
        }
        addParents(name);
        index_.emplace(name, entries_.size());
        entries_.push_back({name, true, {}});
    }

    // Adds a file unless one of that name is already planned. Returns whether it was added.
    bool addFileOnce(const std::string& name, const fs::path& source, bool conversation = false) {
        if (index_.count(name)) {
            return false;
        }
        addParents(name);
        index_.emplace(name, entries_.size());
        entries_.push_back({name, false, source, std::nullopt, conversation});
        return true;
    }

    // Adds a file made by the export unless one of that name is already planned.
    bool addContentOnce(const std::string& name, std::string content) {
        if (!addFileOnce(name, {})) {
            return false;
        }
        entries_.back().content = std::move(content);
        return true;
    }

    // A later source of the same name replaces an earlier one.
    void addFileReplacing(const std::string& name, const fs::path& source, bool conversation) {
        auto it = index_.find(name);
        if (it != index_.end() && !entries_[it->second].isFolder) {
            entries_[it->second].source = source;
            entries_[it->second].conversation = conversation;
            return;
        }
        addFileOnce(name, source, conversation); // a folder of that name is reported by the ZIP writer
    }

    bool has(const std::string& name) const { return index_.count(name) != 0; }

    const std::vector<Entry>& entries() const { return entries_; }

    // Files and folders whose names cannot travel in a package: they stay behind, and the export
    // names them instead of failing or crashing on them.
    std::vector<fs::path> leftOut;

  private:
    void addParents(const std::string& name) {
        auto slash = name.rfind('/');
        if (slash != std::string::npos) {
            addFolder(name.substr(0, slash));
        }
    }

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator<(const DirId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// Plans a folder's whole content below `target`, as a merging copy would: links to folders are
// walked like folders, links to files give the file's content, dangling links and special files
// are left out (the package holds plain files and folders only).
void planTree(PackagePlan& plan, const fs::path& source, const std::string& target, bool conversation,
              std::set<DirId>& walking) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        throwFileError("directory iterator", source, errno);
    }
    DirId id{st.st_dev, st.st_ino};
    if (!walking.insert(id).second) {
        throwFileError("directory iterator", source, ELOOP); // a link back up the tree
    }
    plan.addFolder(target);

    std::vector<std::string> children;
    for (const auto& entry : fs::directory_iterator(source)) {
        children.push_back(entry.path().filename().string());
    }
    std::sort(children.begin(), children.end());
    for (const auto& name : children) {
        fs::path child = source / name;
        struct stat cs {};
        if (::stat(child.c_str(), &cs) != 0) {
            int err = errno;
            struct stat ls {};
            if (::lstat(child.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
                continue; // a link to nothing
            }
            throwFileError("read", child, err);
        }
        if (!S_ISDIR(cs.st_mode) && !S_ISREG(cs.st_mode)) {
            continue;
        }
        if (!names::isPortableName(name)) {
            plan.leftOut.push_back(child);
            continue;
        }
        const std::string childName = target + "/" + name;
        if (S_ISDIR(cs.st_mode)) {
            planTree(plan, child, childName, conversation, walking);
        } else {
            plan.addFileReplacing(childName, child, conversation);
        }
    }
    walking.erase(id);
}

void planTree(PackagePlan& plan, const fs::path& source, const std::string& target, bool conversation) {
    std::set<DirId> walking;
    planTree(plan, source, target, conversation, walking);
}

// Identifiers become names in the package; refuse what the import would refuse.
void checkName(const std::string& name, std::size_t suffix, const LocalSession& session) {
    if (!names::isSafeComponent(name, suffix)) {
        throw TransferError("Die Sitzung " + quoted(session.title) + " enthält den unzulässigen Namen " +
                            quoted(name) + ".");
    }
}

// Only a file may be replaced by the package: a device such as /dev/null or /dev/stdout, a pipe
// or a folder in its place would be swapped for a file (or fail late with a wrong reason).
void requireFileDestination(const fs::path& destination) {
    struct stat st {};
    if (::stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw TransferError("Das Ziel " + quoted(destination.string()) +
                            " ist keine gewöhnliche Datei und wird nicht ersetzt.");
    }
}

// The session entry the desktop app would have written for a terminal session, so that every reader
// of the package (also one that knows only desktop sessions) can import it.
std::string terminalSessionEntry(const LocalSession& s, const std::string& title) {
    nlohmann::json entry = {{"sessionId", s.sessionId},
                            {"cliSessionId", s.cliSessionIds.front()},
                            {"cwd", s.cwd},
                            {"title", title},
                            {"isArchived", false}};
    if (s.lastActivity) {
        entry["lastActivityAt"] = *s.lastActivity;
    }
    if (const auto created = s.started ? s.started : s.lastActivity) {
        entry["createdAt"] = *created;
    }
    return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

struct PlannedExport {
    PackagePlan plan;
    Manifest manifest;
};

// Everything the package will hold, and its manifest without the fields of the moment of writing.
PlannedExport planExport(const std::vector<LocalSession>& sessions, const ExportOptions& options,
                         const ClaudeLocations& locations, const RunControl& control) {
    auto report = [&](const std::string& text) { control.report(text); };
    auto stopIfRequested = [&] {
        if (control.shouldStop()) {
            throw ExportStopped();
        }
    };
    const fs::path projectsSource = locations.configDir / store::kProjectsDir;
    const fs::path historySource = locations.configDir / store::kFileHistoryDir;
    const std::string sessionsDir = layout::kSessionsDir;
    const std::string projectsDir = layout::kProjectsDir;
    const std::string historyDir = layout::kFileHistoryDir;

    PackagePlan plan;
    plan.addFolder(sessionsDir);
    Manifest manifest;
    std::map<std::string, std::string> memoryProjects; // key → path of the first transcript met
    std::set<std::string> plannedCompanions, plannedHistories;
    // Per project folder, the subagent transcripts kept beside the main ones, by session id.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> sideAgents;

    const std::size_t n = sessions.size();
    for (std::size_t i = 0; i < n; ++i) {
        const LocalSession& s = sessions[i];
        stopIfRequested();
        report(std::to_string(i + 1) + "/" + std::to_string(n) + ": " + s.title);

        checkName(s.sessionId, names::kSessionIdSuffix, s);
        const std::string entryName = sessionsDir + "/" + s.sessionId + ".json";
        const bool isTerminal = s.kind == SessionKind::terminal;
        // A title is often the first prompt, so what the transcript hides the entry hides too.
        const std::string title = options.maskSecrets ? maskTextSecrets(s.title) : s.title;
        if (!(isTerminal ? plan.addContentOnce(entryName, terminalSessionEntry(s, title))
                         : plan.addFileOnce(entryName, s.metadataURL, true))) {
            throw TransferError("Zwei Sitzungen haben dieselbe Kennung " + quoted(s.sessionId) + ".");
        }

        ManifestSession ms;
        ms.sessionId = s.sessionId;
        if (!isTerminal) {
            ms.accountId = s.account.accountId;
            ms.orgId = s.account.orgId;
        }
        ms.title = title;
        ms.cwd = s.cwd;
        ms.lastActivityAt = s.lastActivity;
        ms.isArchived = s.isArchived;
        ms.fileHistory = std::vector<std::string>{};
        if (isTerminal) {
            ms.kind = kTerminalKind;
        }

        for (const LocalTranscript& t : s.transcripts) {
            checkName(t.cliSessionId, names::kCliSessionIdSuffix, s);
            checkName(t.projectKey, 0, s);
            const std::string keyDir = projectsDir + "/" + t.projectKey;
            plan.addFolder(keyDir);
            // A transcript shared by several sessions travels once.
            plan.addFileOnce(keyDir + "/" + t.cliSessionId + ".jsonl", t.file, true);
            if (t.folder && plannedCompanions.insert(keyDir + "/" + t.cliSessionId).second) {
                planTree(plan, *t.folder, keyDir + "/" + t.cliSessionId, true);
            }

            std::optional<std::string> recorded = readTranscriptCwd(t.file);
            std::string projectPath;
            if (recorded && projectKeyForPath(*recorded) == t.projectKey) {
                projectPath = *recorded;
            } else if (projectKeyForPath(s.cwd) == t.projectKey) {
                projectPath = s.cwd;
            } else {
                projectPath = recorded ? *recorded : s.cwd;
            }
            ms.transcripts.push_back({t.cliSessionId, t.projectKey, projectPath, t.folder.has_value()});

            const fs::path folder = t.file.parent_path();
            auto known = sideAgents.find(folder.string());
            if (known == sideAgents.end()) {
                known = sideAgents.emplace(folder.string(), sideAgentTranscripts(folder)).first;
            }
            for (const auto& agent : known->second[t.cliSessionId]) {
                checkName(agent, names::kCliSessionIdSuffix, s);
                plan.addFileOnce(keyDir + "/" + agent + store::kTranscriptSuffix,
                                 folder / (agent + store::kTranscriptSuffix), true);
                ms.transcripts.push_back({agent, t.projectKey, projectPath, false});
            }

            if (options.includeMemory && !memoryProjects.count(t.projectKey) &&
                isFolderFollowing(projectsSource / t.projectKey / store::kMemoryDir)) {
                memoryProjects.emplace(t.projectKey, projectPath);
            }

            if (options.includeFileHistory && isFolderFollowing(historySource / t.cliSessionId)) {
                const std::string target = historyDir + "/" + t.cliSessionId;
                if (plannedHistories.insert(target).second) {
                    planTree(plan, historySource / t.cliSessionId, target, false);
                }
                ms.fileHistory->push_back(t.cliSessionId);
            }
        }
        manifest.sessions.push_back(std::move(ms));
    }

    for (const auto& [key, path] : memoryProjects) {
        const std::string target = projectsDir + "/" + key + "/" + layout::kMemoryDir;
        // A companion folder named "memory" is this very folder; it is planned once.
        if (plannedCompanions.insert(target).second) {
            planTree(plan, projectsSource / key / store::kMemoryDir, target, true);
        }
        manifest.memories.push_back({key, path});
    }

    std::vector<ManifestFolder> folders;
    std::map<std::string, std::string> folderOfKey;
    if (options.includeFolders) {
        std::vector<std::string> paths = collectProjectFolders(sessions);
        for (std::size_t j = 0; j < paths.size(); ++j) {
            const std::string& path = paths[j];
            stopIfRequested();
            report("Ordner " + std::to_string(j + 1) + "/" + std::to_string(paths.size()) + ": " +
                   lastComponent(path));
            FolderListing listing = listFolderFiles(fs::path(path));
            const std::string key = projectKeyForPath(path);
            if (!names::isSafeComponent(key)) {
                throw TransferError("Der Pfad des Projektordners " + quoted(path) +
                                    " ist zu lang für das Paket.");
            }
            const std::string target = std::string(layout::kFoldersDir) + "/" + key;
            // Different paths can give one key (/a.b and /a_b); their files meet in one folder.
            const std::string& firstWithKey = folderOfKey.emplace(key, path).first->second;
            plan.addFolder(target);
            for (const auto& relative : listing.leftOut) {
                plan.leftOut.push_back(fs::path(path) / relative);
            }
            for (const auto& relative : listing.files) {
                const std::string name = target + "/" + relative;
                if (plan.has(name)) {
                    throw TransferError("Die Projektordner " + quoted(firstWithKey) + " und " + quoted(path) +
                                        " landen im Paket im selben Ordner und enthalten beide " +
                                        quoted(relative) + ".");
                }
                plan.addFileOnce(name, fs::path(path) / relative);
            }
            folders.push_back({key, path, static_cast<std::int64_t>(listing.files.size()), listing.isGit});
        }
    }

    std::sort(folders.begin(), folders.end(),
              [](const ManifestFolder& a, const ManifestFolder& b) { return a.projectPath < b.projectPath; });
    if (!folders.empty()) {
        manifest.folders = std::move(folders);
    }
    return {std::move(plan), std::move(manifest)};
}

// What a conversation file of the package goes through when secrets are masked: JSON string by
// string, text as it is, anything else not at all.
ZipWriter::Filter maskingFilter(const fs::path& file) {
    switch (conversationContentOf(file)) {
    case ConversationContent::json:
        return maskSecretsInto;
    case ConversationContent::text:
        return maskTextSecretsInto;
    case ConversationContent::binary:
        break;
    }
    return {};
}

} // namespace

std::vector<fs::path> conversationFiles(const std::vector<LocalSession>& sessions,
                                        const ExportOptions& options, const ClaudeLocations& locations) {
    // File history and project folders hold no conversation, and listing folders runs Git.
    ExportOptions conversationsOnly = options;
    conversationsOnly.includeFileHistory = false;
    conversationsOnly.includeFolders = false;
    const PlannedExport planned = planExport(sessions, conversationsOnly, locations, {});
    std::vector<fs::path> files;
    for (const auto& entry : planned.plan.entries()) {
        if (entry.conversation) {
            files.push_back(entry.source);
        }
    }
    return files;
}

ExportResult exportPackage(const std::vector<LocalSession>& sessions, const ExportOptions& options,
                           const ClaudeLocations& locations, const fs::path& destination,
                           const RunControl& control) {
    requireFileDestination(destination);
    auto [plan, manifest] = planExport(sessions, options, locations, control);
    manifest.format = kPackageFormat;
    manifest.version = kPackageVersion;
    manifest.createdAt = formatIso8601Utc(nowSeconds());
    manifest.createdBy = kCreatedBy;
    manifest.sourceOS = kSourceOS;
    manifest.sourceHome = locations.home;
    // Paths into the store inside transcripts follow it on import; it is only named where it is
    // not the usual folder below the home folder.
    if (locations.configDir != fs::path(locations.home) / ".claude") {
        manifest.sourceConfigDir = locations.configDir.string();
    }
    if (char host[256] = {}; ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        manifest.sourceHost = std::string(host);
    }
    const std::string manifestBytes = encodeManifest(manifest);

    control.report("ZIP wird geschrieben …");
    // The writer grows a temporary file next to the destination and renames it over the
    // destination only in finish(); any failure before that removes it and leaves an older
    // package of that name as it was.
    ZipWriter writer(destination, options.encryptTo ? &*options.encryptTo : nullptr);
    writer.addBytes(layout::kManifestFile, manifestBytes);
    for (const auto& entry : plan.entries()) {
        if (control.shouldStop()) {
            throw ExportStopped(); // the writer removes its unfinished temporary file
        }
        if (entry.isFolder) {
            writer.addDirectory(entry.name);
        } else if (entry.content) {
            writer.addBytes(entry.name, *entry.content);
        } else if (options.maskSecrets && entry.conversation) {
            writer.addFile(entry.name, entry.source, maskingFilter(entry.source));
        } else {
            writer.addFile(entry.name, entry.source);
        }
    }
    writer.finish();
    return {std::move(plan.leftOut)};
}

} // namespace wk
