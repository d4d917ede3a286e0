#include "import/ImportPreview.h"

#include <algorithm>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/FileUtil.h"
#include "core/UnicodeText.h"
#include "package/PackageLayout.h"
#include "store/LocalSession.h"
#include "store/ProjectKey.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `folder` or lies inside it; both in the same canonical form. The separator
// after the folder must be a character of its own, not the start of one with a combining mark.
bool equalsOrContains(std::string_view path, std::string_view folder, char separator) {
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) {
        return false;
    }
    if (path.size() == folder.size()) {
        return true;
    }
    if (path[folder.size()] != separator) {
        return false;
    }
    if (path.size() == folder.size() + 1 || static_cast<unsigned char>(path[folder.size() + 1]) < 0x80) {
        return true;
    }
    return text::graphemes(path.substr(folder.size())).front() == std::string(1, separator);
}

// The packed project folders in the form they are compared in: for a Windows package lower-cased
// with backslashes, always canonically composed. Built once per preview, not once per session.
class FolderMatcher {
  public:
    explicit FolderMatcher(const Manifest& manifest)
        : manifest_(manifest), windows_(manifest.sourceOS == "windows") {
        if (manifest.folders) {
            for (const auto& folder : *manifest.folders) {
                comparable_.push_back(comparable(folder.projectPath));
            }
        }
    }

    std::optional<ManifestFolder> find(const std::string& cwd) const {
        if (comparable_.empty()) {
            return std::nullopt;
        }
        const std::string c = comparable(cwd);
        for (std::size_t i = 0; i < comparable_.size(); ++i) {
            if (equalsOrContains(c, comparable_[i], windows_ ? '\\' : '/')) {
                return (*manifest_.folders)[i];
            }
        }
        return std::nullopt;
    }

  private:
    std::string comparable(const std::string& path) const {
        if (!windows_) {
            return text::nfc(path);
        }
        std::string lowered = text::toLower(path);
        std::replace(lowered.begin(), lowered.end(), '/', '\\');
        return text::nfc(lowered);
    }

    const Manifest& manifest_;
    bool windows_;
    std::vector<std::string> comparable_;
};

} // namespace

bool terminalSessionPresent(const ManifestSession& session,
                            const std::unordered_map<std::string, std::string>& storeTranscripts) {
    return !session.transcripts.empty() &&
           storeTranscripts.count(session.transcripts.front().cliSessionId) != 0;
}

std::optional<ManifestFolder> findPackagedFolder(const Manifest& manifest, const std::string& cwd) {
    return FolderMatcher(manifest).find(cwd);
}

namespace {

// The file-system answers one preview needs, each asked at most once per call: the account
// folder is listed once instead of testing every session's entry file, and sessions sharing a
// working folder share one test. Nothing is kept between calls.
class FileSystemView {
  public:
    FileSystemView(const std::optional<AccountDir>& account, const fs::path& projectsDir)
        : account_(account), projectsDir_(projectsDir) {
        if (!account_) {
            return;
        }
        std::error_code ec;
        for (fs::directory_iterator it(account_->url, ec), end; !ec && it != end; it.increment(ec)) {
            entryNames_.insert(it->path().filename().string());
        }
        // A folder that cannot be listed may still answer single tests.
        listed_ = !ec;
    }

    bool entryPresent(const std::string& sessionId) const {
        if (!account_) {
            return false;
        }
        const std::string name = sessionId + ".json";
        if (listed_ && !entryNames_.count(name)) {
            return false;
        }
        return existsFollowing(account_->url / name);
    }

    bool transcriptPresent(const ManifestSession& session) {
        if (!transcripts_) {
            transcripts_ = findTranscripts(projectsDir_);
        }
        return terminalSessionPresent(session, *transcripts_);
    }

    bool folderExists(const std::string& path) {
        // A NUL would cut the path short: the system would be asked about another folder.
        if (path.empty() || path.find('\0') != std::string::npos) {
            return false;
        }
        auto [it, inserted] = folders_.try_emplace(path, false);
        if (inserted) {
            it->second = isFolderFollowing(path);
        }
        return it->second;
    }

  private:
    const std::optional<AccountDir>& account_;
    fs::path projectsDir_;
    std::optional<std::unordered_map<std::string, std::string>> transcripts_; // listed when first asked
    bool listed_ = false;
    std::unordered_set<std::string> entryNames_;
    std::unordered_map<std::string, bool> folders_;
};

} // namespace

void markSharedProjectKeys(std::vector<ImportPreview>& rows, const std::optional<fs::path>& projectsDir) {
    // Each key's folders in row order, then what an existing project of the key was made for.
    std::map<std::string, std::vector<std::string>> foldersByKey;
    for (const auto& row : rows) {
        if (row.newCwd.empty()) {
            continue;
        }
        auto& folders = foldersByKey[projectKeyForPath(row.newCwd)];
        if (std::find(folders.begin(), folders.end(), row.newCwd) == folders.end()) {
            folders.push_back(row.newCwd);
        }
    }
    std::map<std::string, std::optional<std::string>> existing;
    const auto existingFolder = [&](const std::string& key) -> const std::optional<std::string>& {
        auto [it, added] = existing.try_emplace(key);
        if (added && projectsDir) {
            for (const auto& name : listFolderNames(*projectsDir / key)) {
                if (name.ends_with(store::kTranscriptSuffix)) {
                    if ((it->second = readTranscriptCwd(*projectsDir / key / name))) {
                        break;
                    }
                }
            }
        }
        return it->second;
    };
    for (auto& row : rows) {
        row.sharesKeyWith.reset();
        if (row.newCwd.empty()) {
            continue;
        }
        const std::string key = projectKeyForPath(row.newCwd);
        for (const auto& other : foldersByKey[key]) {
            if (other != row.newCwd) {
                row.sharesKeyWith = other;
                break;
            }
        }
        if (!row.sharesKeyWith) {
            const auto& there = existingFolder(key);
            if (there && !there->empty() && *there != row.newCwd) {
                row.sharesKeyWith = *there;
            }
        }
    }
}

namespace {

bool holdsSubfolder(const ImportPackage& package, const ManifestFolder& folder, const std::string& cwd) {
    if (cwd.size() <= folder.projectPath.size() || !cwd.starts_with(folder.projectPath)) {
        return true; // the folder itself, or spelt otherwise (case, composition): taken as the same
    }
    std::string rest = cwd.substr(folder.projectPath.size() + 1);
    if (rest.find('\0') != std::string::npos) {
        return false; // no folder can have that name
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return isFolderFollowing(package.folder / layout::kFoldersDir / folder.projectKey / rest);
}

} // namespace

std::optional<SessionComparison> comparePresentSession(const ImportPackage& package,
                                                       const ManifestSession& session, const ImportPlan& plan,
                                                       ComparisonCache* cache) {
    if (session.transcripts.empty()) {
        return std::nullopt;
    }
    // The key names every file compared and the state of the local ones.
    std::string key = session.sessionId;
    for (const auto& t : session.transcripts) {
        const fs::path local = localTranscriptFile(plan, t);
        struct stat st {};
        const bool there = ::stat(local.c_str(), &st) == 0;
        key += "\n" + local.string() + "\n" +
               (there ? std::to_string(st.st_size) + "/" + std::to_string(st.st_mtime) : std::string("-"));
    }
    if (cache) {
        if (const auto known = cache->bySession.find(key); known != cache->bySession.end()) {
            return known->second;
        }
    }
    try {
        const SessionComparison comparison = compareSession(package, session, plan);
        if (cache) {
            cache->bySession.emplace(key, comparison);
        }
        return comparison;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<ImportPreview> buildPreviews(const ImportPackage& package, const ImportPlan& plan,
                                         const std::optional<AccountDir>& account,
                                         const std::optional<DemoFileSystem>& demo, ComparisonCache* cache) {
    const std::string home = demo ? text::nfc(demo->home) : std::string();
    const FolderMatcher folders(package.manifest);
    std::optional<FileSystemView> fileSystem;
    if (!demo) {
        fileSystem.emplace(account, plan.projectsDir);
    }
    const auto present = [&](const ManifestSession& session) {
        return session.isTerminal() ? fileSystem->transcriptPresent(session)
                                    : fileSystem->entryPresent(session.sessionId);
    };
    if (fileSystem) {
        // The transcripts of sessions that are here already are compared with the local ones:
        // unpacked together, in one pass over the package.
        std::set<std::string> compared;
        for (const auto& session : package.manifest.sessions) {
            if (present(session)) {
                for (const auto& t : session.transcripts) {
                    compared.insert(packedTranscriptName(t));
                }
            }
        }
        if (!compared.empty()) {
            package.unpack([&](const std::string& name) { return compared.count(name) != 0; });
        }
    }
    std::vector<ImportPreview> rows;
    rows.reserve(package.manifest.sessions.size());
    for (const auto& session : package.manifest.sessions) {
        ImportPreview row;
        row.session = session;
        row.newCwd = mappedPath(plan, session.cwd);
        const auto folder = folders.find(session.cwd);
        // A session in a subfolder of a packed folder gets its folder only when the package
        // holds that subfolder too.
        if (folder && (demo || holdsSubfolder(package, *folder, session.cwd))) {
            row.folderInPackage = true;
            row.folderRefusal = folderRefusal(mappedPath(plan, folder->projectPath), plan.places);
            if (const auto files = package.filesThatMayRunCode.find(folder->projectKey);
                files != package.filesThatMayRunCode.end()) {
                row.mayRunCode = files->second;
            }
        }
        row.needsAccount = !account && !session.isTerminal();
        if (fileSystem) {
            row.alreadyPresent = present(session);
            if (row.alreadyPresent) {
                row.history = comparePresentSession(package, session, plan, cache);
            }
            row.cwdExists = fileSystem->folderExists(row.newCwd);
        } else {
            // A plain text prefix: the demo shows "exists" for everything below the home text.
            row.alreadyPresent = false;
            row.cwdExists = text::nfc(row.newCwd).compare(0, home.size(), home) == 0;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace wk
