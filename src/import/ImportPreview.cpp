#include "import/ImportPreview.h"

#include <algorithm>

#include "core/FileUtil.h"
#include "core/UnicodeText.h"
#include "store/ClaudeLocations.h"

namespace wk {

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

std::optional<ManifestFolder> findPackagedFolder(const Manifest& manifest, const std::string& cwd) {
    return FolderMatcher(manifest).find(cwd);
}

std::vector<ImportPreview> buildPreviews(const ImportPackage& package, const PathMapper& mapper,
                                         const std::optional<AccountDir>& account) {
    const bool demo = environmentHas("WANDERKISTE_DEMO");
    const std::string home = demo ? text::nfc(fromEnvironment().home) : std::string();
    const FolderMatcher folders(package.manifest);
    std::vector<ImportPreview> rows;
    rows.reserve(package.manifest.sessions.size());
    for (const auto& session : package.manifest.sessions) {
        ImportPreview row;
        row.session = session;
        row.newCwd = mapPath(mapper, session.cwd).value_or(session.cwd);
        row.folderInPackage = folders.find(session.cwd).has_value();
        if (demo) {
            // A plain text prefix: the demo shows "exists" for everything below the home text.
            row.alreadyPresent = false;
            row.cwdExists = text::nfc(row.newCwd).compare(0, home.size(), home) == 0;
        } else {
            row.alreadyPresent = account && existsFollowing(account->url / (session.sessionId + ".json"));
            row.cwdExists = !row.newCwd.empty() && isFolderFollowing(row.newCwd);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace wk
