#include "import/FolderSafety.h"

#include <algorithm>

#include "core/FileUtil.h"
#include "core/UnicodeText.h"

namespace wk {

namespace {

// The components of an absolute POSIX path; empty separators ("//") count for nothing. Nothing
// when the text is not absolute or holds "." or "..", which would make the place it names differ
// from the place it shows.
std::optional<std::vector<std::string_view>> plainComponents(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") {
            return std::nullopt;
        }
        if (!part.empty()) {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Whether a component starts with "." other than in a session worktree ".claude/worktrees/<name>"
// below a plain folder, at the end of the path.
bool hasHiddenPart(const std::vector<std::string_view>& parts) {
    const std::size_t n = parts.size();
    const bool worktree = n >= 4 && parts[n - 3] == ".claude" && parts[n - 2] == "worktrees";
    for (std::size_t i = 0; i < n; ++i) {
        if (parts[i].front() == '.' && !(worktree && i == n - 3)) {
            return true;
        }
    }
    return false;
}

bool startsWith(const std::vector<std::string_view>& path, const std::vector<std::string_view>& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

} // namespace

std::vector<std::string> programPlaces(const std::string& home) {
    std::vector<std::string> places = {home + "/bin", home + "/node_modules"};
#ifdef __APPLE__
    places.push_back(home + "/Library");
#endif
    return places;
}

ProjectPlaces projectPlaces(const ClaudeLocations& locations, std::vector<std::string> ruleTargets) {
    ProjectPlaces places;
    places.homes = {locations.home};
    if (const std::string real = resolvedPath(locations.home); real != locations.home) {
        places.homes.push_back(real);
    }
    places.ruleTargets = std::move(ruleTargets);
    places.programFolders = locations.programFolders;
    for (const auto& home : places.homes) {
        for (auto& place : programPlaces(home)) {
            places.programFolders.push_back(std::move(place));
        }
    }
    places.dataFolders = {locations.configDir.string(), locations.appDir.string()};
    return places;
}

std::vector<std::string> ruleTargets(const std::vector<PathRule>& rules) {
    std::vector<std::string> targets;
    for (const auto& rule : rules) {
        std::string to = trimTrailingSeparators(text::trimBlanks(rule.to), false);
        if (!to.empty()) {
            targets.push_back(std::move(to));
        }
    }
    return targets;
}

namespace {

// Whether one of `folders` is `parts`, lies inside it, or holds it.
bool overlapsAny(const std::vector<std::string_view>& parts, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        const auto other = plainComponents(folder);
        return other && !other->empty() && (startsWith(parts, *other) || startsWith(*other, parts));
    });
}

std::optional<std::string> refusalOfText(std::string_view target, const ProjectPlaces& places) {
    const auto parts = plainComponents(target);
    if (!parts) {
        return "kein eindeutiger lokaler Pfad";
    }
    if (parts->empty()) {
        return "das Wurzelverzeichnis";
    }
    std::vector<std::vector<std::string_view>> bases;
    for (const auto& text : places.homes) {
        const auto home = plainComponents(text);
        if (home && startsWith(*home, *parts)) {
            return parts->size() == home->size() ? "der Home-Ordner selbst"
                                                 : "ein Ordner über dem Home-Ordner";
        }
        // The home folder's own ".claude" is the assistant's configuration, never a worktree.
        if (home && parts->size() == home->size() + 3 && startsWith(*parts, *home) &&
            (*parts)[home->size()] == ".claude") {
            return "versteckter Ordner";
        }
        if (home && !home->empty()) {
            bases.push_back(*home);
        }
    }
    for (const auto& ruleTarget : places.ruleTargets) {
        const auto base = plainComponents(ruleTarget);
        // A rule onto the root would make every place of the machine a project place; it widens
        // nothing. One onto a folder above the home folder ("/home") opens that folder's other
        // users' places, but never the home folder or its ancestors (refused above).
        if (base && !base->empty()) {
            bases.push_back(*base);
        }
    }
    bool inside = false;
    bool plain = false;
    for (const auto& base : bases) {
        if (startsWith(*parts, base)) {
            inside = true;
            plain = plain ||
                    !hasHiddenPart({parts->begin() + static_cast<std::ptrdiff_t>(base.size()), parts->end()});
        }
    }
    if (!plain) {
        return inside ? "versteckter Ordner" : "außerhalb des Home-Ordners";
    }
    if (overlapsAny(*parts, places.dataFolders)) {
        return "Datenordner von Claude";
    }
    if (overlapsAny(*parts, places.programFolders)) {
        return "Ordner, aus dem Programme starten";
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> folderRefusal(std::string_view target, const ProjectPlaces& places) {
    // A NUL would cut the path short where the system reads it: the folder would land elsewhere
    // than the one shown.
    if (target.find('\0') != std::string_view::npos) {
        return "Pfad enthält ein Nullzeichen";
    }
    if (auto refusal = refusalOfText(target, places)) {
        return refusal;
    }
    // A link on the way (a folder of the user's pointing at "~/.ssh", say) takes the files where
    // the link leads: that place must pass the same rules.
    const std::string resolved = resolvedPath(std::string(target));
    return resolved != target ? refusalOfText(resolved, places) : std::nullopt;
}

std::string folderRefusalText(const std::string& reason) {
    return "Ordner wird nicht angelegt: " + reason;
}

} // namespace wk
