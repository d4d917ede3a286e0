/*
 * Checks the store on disk after an import and turns what it finds into German result lines. The
 * desktop session list and a map from transcript name to project folders are each read once at the
 * start, so the checks for each session work on that snapshot. Each session is first looked up in
 * the account's list, then its transcripts are checked for place, duplicates, folder name and
 * recorded folder. Findings are collected as sentences instead of ending the run, and the text
 * function joins them or reports success.
 */
#include "import/ImportVerify.h"

#include <algorithm>
#include <map>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "store/LocalSession.h"
#include "store/ProjectKey.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `folder` or lies inside it, as texts.
bool isInside(const std::string& path, const std::string& folder) {
    // The size test comes before the index, so `path[folder.size()]` is read only when the path is
    // longer. For the folder "/a/b", "/a/b/c" passes because a slash follows the prefix, while
    // "/a/bc" fails on its 'c'. A folder ending in a slash, such as "/", already includes the
    // boundary.
    return path.starts_with(folder) &&
           (path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/');
}

// Every project folder of the store that holds a transcript of this name, listed once.
class TranscriptFolders {
  public:
    explicit TranscriptFolders(const fs::path& projects) {
        for (const auto& folder : listFolderNames(projects)) {
            for (auto& name : listFolderNames(projects / folder)) {
                if (name.ends_with(store::kTranscriptSuffix)) {
                    byName_[std::move(name)].push_back(folder);
                }
            }
        }
        // Sorted so that messages naming several folders read the same whatever order the listing
        // gave.
        for (auto& [name, folders] : byName_) {
            std::sort(folders.begin(), folders.end());
        }
    }
    const std::vector<std::string>& of(const std::string& transcriptName) const {
        // The static empty list lets an unknown name return a reference that outlives the call.
        static const std::vector<std::string> none;
        const auto it = byName_.find(transcriptName);
        return it != byName_.end() ? it->second : none;
    }

  private:
    // Transcript file name, suffix included, to the names of the project folders holding it.
    std::map<std::string, std::vector<std::string>> byName_;
};

} // namespace

std::vector<std::string> verifyImport(const std::vector<const ManifestSession*>& imported,
                                      const ImportPlan& plan, const std::optional<AccountDir>& account,
                                      const ClaudeLocations& locations, bool terminalEntries) {
    const std::vector<LocalSession> listed = loadSessions(locations, SessionKind::desktop);
    const fs::path projects = locations.configDir / store::kProjectsDir;
    const TranscriptFolders folders(projects);
    ProjectDirNames assistantNames(projects);
    std::vector<std::string> problems;
    for (const ManifestSession* session : imported) {
        const std::string title = quoted(session->title);
        // Without an account, or for a terminal session that got no entry, only the transcripts
        // are checked.
        if (account && (!session->isTerminal() || terminalEntries)) {
            const auto found = std::find_if(listed.begin(), listed.end(), [&](const LocalSession& s) {
                // Both ids must match: the same session listed under another account does not
                // count as found.
                return s.sessionId == session->sessionId && s.account.id() == account->id();
            });
            if (found == listed.end()) {
                problems.push_back(title + ": fehlt in der Sitzungsliste von Claude.");
                // A session missing from the list yields this one problem; its transcripts are not
                // examined.
                continue;
            }
            const std::string cwd = mappedPath(plan, session->cwd);
            if (found->cwd != cwd) {
                problems.push_back(title + ": Ordner ist " + quoted(found->cwd) + " statt " + quoted(cwd) +
                                   ".");
            }
        }
        for (const auto& t : session->transcripts) {
            const std::string name = t.cliSessionId + store::kTranscriptSuffix;
            const std::string dir = projectDirFor(plan, t.projectKey);
            const std::vector<std::string>& holders = folders.of(name);
            std::string list;
            for (const auto& holder : holders) {
                list += (list.empty() ? "" : ", ") + quoted(holder);
            }
            if (std::find(holders.begin(), holders.end(), dir) == holders.end()) {
                // A copy elsewhere is what Claude finds instead: name it, it is not the imported one.
                problems.push_back(holders.empty()
                                       ? title + ": Verlauf fehlt: " + (projects / dir / name).string()
                                       : title + ": Verlauf " + quoted(t.cliSessionId) + " fehlt in " +
                                             quoted(dir) +
                                             "; Claude findet stattdessen eine andere "
                                             "Kopie in " +
                                             list + ".");
                // The checks below assume the transcript is in `dir`, so they are skipped for this
                // one.
                continue;
            }
            // `dir` is known to be among the holders here, so a count above one means a further
            // copy elsewhere.
            if (holders.size() > 1) {
                problems.push_back(title + ": Verlauf " + quoted(t.cliSessionId) +
                                   " liegt in mehreren Projektordnern (" + list +
                                   "); Claude setzt ihn dann nicht fort.");
            }
            // A transcript without a project path of its own is judged by the session's folder.
            const std::string folder = mappedPath(plan, t.projectPath.empty() ? session->cwd : t.projectPath);
            if (folder.empty()) {
                continue;
            }
            const std::string wanted = assistantNames.nameForFolder(folder);
            if (wanted != dir) {
                problems.push_back(title + ": Claude sucht den Verlauf für " + quoted(folder) + " in " +
                                   quoted((projects / wanted).string()) + ", er liegt in " +
                                   quoted((projects / dir).string()) + ".");
            }
            // A transcript with no readable folder is no problem, and a recorded subfolder of the
            // project is accepted.
            const auto recorded = readTranscriptCwd(projects / dir / name);
            if (recorded && !isInside(*recorded, folder)) {
                problems.push_back(title + ": Verlauf " + quoted(t.cliSessionId) + " nennt den Ordner " +
                                   quoted(*recorded) + " statt " + quoted(folder) + ".");
            }
        }
    }
    return problems;
}

std::string verificationText(std::size_t checked, const std::vector<std::string>& problems,
                             bool terminalOnly) {
    // Only a count of exactly one gets the singular sentence; zero falls through to the plural
    // one. `checked` plays no part once there are problems.
    if (problems.empty() && checked == 1) {
        return terminalOnly ? "Geprüft: die Sitzung liegt, wo Claude sie sucht."
                            : "Geprüft: die Sitzung ist in Claude sichtbar.";
    }
    if (problems.empty()) {
        return "Geprüft: alle " + std::to_string(checked) +
               (terminalOnly ? " Sitzungen liegen, wo Claude sie sucht."
                             : " Sitzungen sind in Claude sichtbar.");
    }
    std::string text;
    for (const auto& problem : problems) {
        // The line break goes before each problem but the first, so the text does not end in one.
        text += (text.empty() ? "" : "\n") + std::string("Geprüft: ") + problem;
    }
    return text;
}

} // namespace wk
