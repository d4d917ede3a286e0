#include "export/ProjectFolders.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <unordered_set>

#include "core/ChildProcess.h"
#include "core/FileUtil.h"
#include "package/SafeNames.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

struct Lister {
    fs::path folder;
    FolderListing listing;
    std::unordered_set<std::string> visited;

    void addFolderEntry(const std::string& relativePath) {
        if (relativePath.empty()) {
            return;
        }
        if (!visited.insert(relativePath).second) {
            return; // listed twice, taken once
        }
        struct stat st {};
        if (::lstat((folder / relativePath).c_str(), &st) != 0) {
            return; // vanished (Git may still list a deleted file) or unreadable
        }
        if (S_ISLNK(st.st_mode)) {
            return; // links are never packed nor followed
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            return; // sockets, pipes and devices are no project files
        }
        if (!names::isPortableName(relativePath)) {
            listing.leftOut.push_back(relativePath);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            walkFolder(relativePath);
        } else {
            listing.files.push_back(relativePath);
        }
    }

    void walkFolder(const std::string& relativePath) {
        fs::path dir = relativePath.empty() ? folder : folder / relativePath;
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            names.push_back(it->path().filename().string());
        }
        // Byte order of UTF-8 is code point order.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (name == ".DS_Store") {
                continue;
            }
            std::string child = relativePath.empty() ? name : relativePath + "/" + name;
            visited.erase(child); // whatever a walk finds is taken
            addFolderEntry(child);
        }
    }
};

} // namespace

std::vector<std::string> collectProjectFolders(const std::vector<LocalSession>& sessions) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& s : sessions) {
        if (s.cwd.empty() || !isFolderFollowing(fs::path(s.cwd))) {
            continue;
        }
        if (seen.insert(s.cwd).second) {
            paths.push_back(s.cwd);
        }
    }
    std::vector<std::string> kept;
    for (const auto& p : paths) {
        bool inside = std::any_of(paths.begin(), paths.end(), [&](const std::string& q) {
            return q != p && p.size() > q.size() && p.compare(0, q.size(), q) == 0 && p[q.size()] == '/';
        });
        if (!inside) {
            kept.push_back(p);
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

FolderListing listFolderFiles(const fs::path& folder) {
    Lister lister{folder, {}, {}};
    if (entryExists(folder / ".git")) {
        if (auto gitFiles = listGitFiles(folder)) {
            lister.listing.isGit = true;
            for (const auto& file : *gitFiles) {
                lister.addFolderEntry(file);
            }
            // The repository itself travels along, so history and branches survive the move.
            lister.addFolderEntry(".git");
            return lister.listing;
        }
    }
    lister.walkFolder("");
    return lister.listing;
}

std::optional<std::vector<std::string>> listGitFiles(const fs::path& folder) {
    // A repository's own configuration must not run anything here: a restored or foreign
    // ".git/config" may name a file-system monitor or hooks that Git would start as commands.
    auto result =
        runProcess("git", {"-C", folder.string(), "-c", "core.quotepath=off", "-c", "core.fsmonitor=false",
                           "-c", "core.hooksPath=/dev/null", "-c", "core.untrackedCache=false", "ls-files",
                           "-co", "--exclude-standard", "-z"});
    if (!result || result->exitStatus != 0) {
        return std::nullopt;
    }
    std::vector<std::string> files;
    std::string_view out = result->output;
    while (!out.empty()) {
        auto end = out.find('\0');
        std::string_view piece = out.substr(0, end);
        // Git names an untracked repository inside the tree as a folder with a trailing "/".
        while (piece.ends_with('/')) {
            piece.remove_suffix(1);
        }
        if (!piece.empty()) {
            files.emplace_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        out.remove_prefix(end + 1);
    }
    return files;
}

} // namespace wk
