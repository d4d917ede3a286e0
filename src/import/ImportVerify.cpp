#include "import/ImportVerify.h"

#include <algorithm>

#include "core/ErrorText.h"
#include "import/ImportSessions.h"
#include "store/LocalSession.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

std::vector<std::string> verifyImport(const std::vector<const ManifestSession*>& imported,
                                      const PathMapper& mapper, const AccountDir& account,
                                      const ClaudeLocations& locations) {
    const std::vector<LocalSession> listed = loadSessions(locations);
    const fs::path projects = locations.configDir / store::kProjectsDir;
    ProjectDirNames dirNames(projects);
    std::vector<std::string> problems;
    for (const ManifestSession* session : imported) {
        const std::string title = quoted(session->title);
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const LocalSession& s) {
            return s.sessionId == session->sessionId && s.account.id() == account.id();
        });
        if (found == listed.end()) {
            problems.push_back(title + ": fehlt in der Sitzungsliste von Claude.");
            continue;
        }
        const std::string cwd = mapPath(mapper, session->cwd).value_or(session->cwd);
        if (found->cwd != cwd) {
            problems.push_back(title + ": Ordner ist " + quoted(found->cwd) + " statt " + quoted(cwd) + ".");
        }
        for (const auto& t : session->transcripts) {
            const std::string mapped = mapPath(mapper, t.projectPath).value_or(t.projectPath);
            // Where the import put it: the key of the mapped folder, or the packaged key without one.
            const std::string key = mapped.empty() ? t.projectKey : dirNames.nameFor(mapped);
            const auto there = std::find_if(
                found->transcripts.begin(), found->transcripts.end(), [&](const LocalTranscript& local) {
                    return local.cliSessionId == t.cliSessionId && local.projectKey == key;
                });
            if (there == found->transcripts.end()) {
                problems.push_back(title + ": Verlauf fehlt: " +
                                   (projects / key / (t.cliSessionId + store::kTranscriptSuffix)).string());
            }
        }
    }
    return problems;
}

std::string verificationText(std::size_t checked, const std::vector<std::string>& problems) {
    if (problems.empty()) {
        return "Geprüft: alle " + std::to_string(checked) + " Sitzungen sind in Claude sichtbar.";
    }
    std::string text;
    for (const auto& problem : problems) {
        text += (text.empty() ? "" : "\n") + std::string("Geprüft: ") + problem;
    }
    return text;
}

} // namespace wk
