/*
 * Prepares a repository's files for restoring: Git configuration is cut down to a fixed list of
 * keys, Git hooks are left out, and files that could run code are listed. The copy transform
 * decides file by file; for a Git directory's config it runs the line filter, writes the result to
 * the target and adds each dropped key to the caller's list. The listing is a separate walk that
 * changes nothing and passes over Git directories.
 */
#include "import/RestoredRepository.h"

#include <algorithm>
#include <array>

#include "core/FileUtil.h"
#include "core/UnicodeText.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// Carriage returns are cut only at the back, so CRLF lines compare like LF lines. The result is a
// view into the argument's bytes.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The section of a header line ("[remote \"origin\"]", "[core]", "[branch.main]"): its name in lower
// case, without the subsection. Nothing when the line is no header.
std::optional<std::string> sectionOf(std::string_view line) {
    line = trimmed(line);
    if (!line.starts_with('[')) {
        return std::nullopt;
    }
    // For `[remote "origin"]` the space is at 7, so six characters from position 1 give "remote".
    const std::size_t end = line.find_first_of(" \t.]");
    return text::asciiLower(line.substr(1, (end == std::string_view::npos ? line.size() : end) - 1));
}

// An allowlist: a key not named here is dropped. Both arguments must already be lower case, and
// since the subsection is gone, "remote.url" covers every remote.
bool isHarmless(const std::string& section, const std::string& key) {
    static const std::array<std::pair<const char*, const char*>, 15> kept = {{
        {"core", "repositoryformatversion"},
        {"core", "bare"},
        {"core", "logallrefupdates"},
        {"core", "ignorecase"},
        {"core", "precomposeunicode"},
        {"core", "filemode"},
        {"core", "symlinks"},
        {"extensions", "objectformat"},
        {"remote", "url"},
        {"remote", "pushurl"},
        {"remote", "fetch"},
        {"branch", "remote"},
        {"branch", "merge"},
        {"branch", "rebase"},
        {"branch", "pushremote"},
    }};
    return std::any_of(kept.begin(), kept.end(),
                       [&](const auto& k) { return section == k.first && key == k.second; });
}

} // namespace

FilteredGitConfig keepHarmlessGitConfig(std::string_view config) {
    FilteredGitConfig result;
    const auto drop = [&result](const std::string& name) {
        // A name is reported once, in order of first appearance, however often it occurs.
        if (std::find(result.dropped.begin(), result.dropped.end(), name) == result.dropped.end()) {
            result.dropped.push_back(name);
        }
    };
    std::string section;
    std::string header;     // the current section's header line, written before its first kept key
    bool blocked = false;   // the header itself carries a key: nothing of the section is kept
    bool keeping = false;   // the current key (and its continuation lines) is kept
    bool continued = false; // the line before ended in a backslash
    while (!config.empty()) {
        const std::size_t end = config.find('\n');
        // The line keeps its line feed, so kept lines are copied byte for byte.
        const std::string_view line =
            config.substr(0, end == std::string_view::npos ? config.size() : end + 1);
        config.remove_prefix(line.size());
        const std::string_view content = trimmed(line.substr(0, line.find('\n')));

        // Tested before the header check: a continuation belongs to the value above it, even when
        // it starts with a bracket, and shares that key's fate.
        if (continued) {
            if (keeping) {
                result.text += line;
            }
        } else if (const auto name = sectionOf(content)) {
            section = *name;
            // This replaces a header still waiting from the section before, so a section without
            // kept keys leaves no trace in the output.
            header = std::string(line);
            keeping = false;
            // A header may carry a key on the same line ("[core] editor = vi").
            const std::size_t close = content.find(']');
            const std::string_view rest =
                close == std::string_view::npos ? std::string_view() : trimmed(content.substr(close + 1));
            // A comment after the bracket does not block the section.
            blocked = !rest.empty() && !rest.starts_with('#') && !rest.starts_with(';');
            if (blocked) {
                // "[core] editor = vi" is reported as "core.editor".
                drop(section + "." + text::asciiLower(rest.substr(0, rest.find_first_of(" \t="))));
            }
        } else if (content.empty() || content.starts_with('#') || content.starts_with(';')) {
            keeping = false;
        } else {
            const std::string key = text::asciiLower(content.substr(0, content.find_first_of(" \t=")));
            keeping = !blocked && isHarmless(section, key);
            if (keeping) {
                // Empty after the section's first kept key, so the header is written once.
                result.text += header;
                header.clear();
                result.text += line;
            } else {
                // A key ahead of any section header is reported under "?".
                drop((section.empty() ? std::string("?") : section) + "." + key);
            }
        }
        continued = content.ends_with('\\');
    }
    if (!result.text.empty() && !result.text.ends_with('\n')) {
        result.text += '\n';
    }
    return result;
}

namespace {

// Whether `folder` is a Git directory: named ".git", or a submodule's below ".git/modules", which
// holds a HEAD file.
bool isGitDirectory(const fs::path& folder, const fs::path& root) {
    if (folder.filename() == ".git") {
        return true;
    }
    // Relative to the root, so a ".git" higher up in the root's own path does not count.
    const fs::path relative = folder.lexically_relative(root);
    const bool belowGit =
        std::any_of(relative.begin(), relative.end(), [](const fs::path& p) { return p == ".git"; });
    return belowGit && entryExists(folder / "HEAD");
}

} // namespace

std::vector<std::string> filesThatMayRunCode(const fs::path& packedFolder) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(packedFolder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        // Links are neither listed nor followed; the iterator does not descend into linked
        // directories by default.
        if (it->is_symlink(error) || !it->is_regular_file(error)) {
            continue;
        }
        const std::string rel = path.lexically_relative(packedFolder).generic_string();
        // The slash matters: ".git/config" and "sub/.git/config" are skipped, ".gitignore" is not.
        if (rel.starts_with(".git/") || rel.find("/.git/") != std::string::npos) {
            continue;
        }
        const std::string name = path.filename().string();
        const std::string parent = path.parent_path().filename().string();
        // The file is read last, once its folder and name match, so other files are never opened
        // here.
        const bool settingsWithHooks = parent == ".claude" &&
                                       (name == "settings.json" || name == "settings.local.json") &&
                                       readFile(path).find("\"hooks\"") != std::string::npos;
        const bool runsOnOpen =
            name == ".mcp.json" || name == ".envrc" || (parent == ".vscode" && name == "tasks.json");
        // One execute bit, whether owner, group or others, is enough.
        const bool executable =
            (it->status(error).permissions() &
             (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
        if (settingsWithHooks || runsOnOpen || executable) {
            found.push_back(rel);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The returned function holds `dropped` by reference, so the list must outlive it. It returns true
// for a file it has dealt with, by omission or by writing it, and false for one it leaves
// untouched.
CopyTransform restoredFolderTransform(const fs::path& source, std::vector<std::string>& dropped) {
    return [source, &dropped](const fs::path& from, const fs::path& to) {
        const fs::path parent = from.parent_path();
        // Hooks: every file below a Git directory's "hooks" is left out.
        for (fs::path folder = parent; folder.string().size() > source.string().size();
             folder = folder.parent_path()) {
            // The loop climbs from the file's folder towards the source, so ".git/hooks/a/b" is
            // caught at "hooks". A folder such as "src/hooks" does not match, as its parent is no
            // Git directory.
            if (folder.filename() == "hooks" && isGitDirectory(folder.parent_path(), source)) {
                return true;
            }
        }
        if (from.filename() == "config" && isGitDirectory(parent, source)) {
            FilteredGitConfig filtered = keepHarmlessGitConfig(readFile(from));
            for (const auto& key : filtered.dropped) {
                dropped.push_back(key + " (" + to.string() + ")");
            }
            // Written even when no key was kept, which gives an empty config.
            writeFileAtomically(to, filtered.text);
            return true;
        }
        return false;
    };
}

} // namespace wk
