/*
 * Lists the sessions on this machine as JSON or as a table, with an optional search for secrets.
 * The loaded sessions are filtered into rows of pointers, the scan covers just those rows, and
 * both outputs then read the same rows and the same findings. The scan's progress and the output
 * are separate steps: nothing is listed until the scan is complete.
 */
#include <cmath>
#include <cstdint>
#include <iostream>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/CliSupport.h"
#include "core/Display.h"
#include "export/ExportChoices.h"
#include "export/ExportSecrets.h"
#include "store/LocalSession.h"

namespace wk::cli {

namespace {

// Writes whole milliseconds as an integer and leaves the rest as a double; a missing time becomes
// null.
Json millisJson(const std::optional<double>& millis) {
    if (!millis) {
        return nullptr;
    }
    double whole = 0;
    // 1700000000000.0 has no fraction and becomes the integer 1700000000000, while 1700000000000.5
    // stays a double. The limit lies just under 2^53, up to which a double holds every whole
    // number exactly; it also keeps infinity away from the integer cast.
    if (std::modf(*millis, &whole) == 0.0 && std::fabs(whole) < 9.0e15) {
        return static_cast<std::int64_t>(whole);
    }
    return *millis;
}

} // namespace

int listCommand(const CliArguments& args, const CliEnvironment& environment) {
    const ClaudeLocations& loc = environment.locations;
    const auto sessions = loadSessions(loc, sessionKindFilter(args.kind));
    // Points into sessions, which must therefore stay unchanged for as long as the rows are used.
    std::vector<const LocalSession*> rows;
    for (const auto& s : sessions) {
        if (args.archived || !s.isArchived) {
            rows.push_back(&s);
        }
    }
    // The files an export would take of each listed session, searched for possible secrets.
    ExportSecretScan scan;
    if (args.scan) {
        // The scan takes the sessions by value in a vector, so the listed ones are copied.
        // Archived sessions that are not listed are not searched.
        std::vector<LocalSession> listed;
        listed.reserve(rows.size());
        for (const auto* s : rows) {
            listed.push_back(*s);
        }
        Progress progress;
        scan = scanExportSecrets(listed, ExportOptions{}, loc,
                                 {.progress = [&](const std::string& text) { progress.show(text); }});
    }
    // A session without an entry in the scan gets an empty summary, and so a count of zero.
    const auto findingsOf = [&](const LocalSession& s) {
        const auto found = scan.sessions.find(s.sessionId);
        return found == scan.sessions.end() ? SecretSummary{} : found->second;
    };
    if (args.json) {
        Json list = Json::array();
        for (const auto* s : rows) {
            list.push_back(Json{{"sessionId", s->sessionId},
                                {"kind", sessionKindName(s->kind)},
                                {"title", s->title},
                                {"cwd", s->cwd},
                                {"lastActivityAt", millisJson(s->lastActivity)},
                                {"isArchived", s->isArchived},
                                {"size", s->size},
                                {"accountId", s->account.accountId},
                                {"orgId", s->account.orgId},
                                {"cliSessionIds", s->cliSessionIds},
                                {"transcriptCount", s->transcripts.size()}});
            // The field appears only after a scan: a missing "secrets" means not searched, an
            // empty array means searched without a finding.
            if (args.scan) {
                Json secrets = Json::array();
                // The loop binds to a member of the returned temporary, which keeps the whole
                // summary alive until the loop ends.
                for (const auto& count : findingsOf(*s).counts) {
                    // A finding holds the rule's index in secretRules(), not its id.
                    const SecretRule& rule = secretRules()[count.rule];
                    secrets.push_back(Json{{"rule", rule.id}, {"name", rule.name}, {"count", count.count}});
                }
                list.back()["secrets"] = std::move(secrets);
            }
        }
        printJson(list);
        return kExitSuccess;
    }
    // Asks about all loaded sessions, not the rows: if there are only archived ones and --archived
    // is missing, an empty table appears instead of this message.
    if (sessions.empty()) {
        std::cerr << printable(noSessionsText(loc)) << "\n";
        return kExitSuccess;
    }
    Table table{{"Titel", "Projekt", "Zuletzt aktiv", "Größe", "Art", "Sitzung"}, {}, {3}};
    if (args.scan) {
        // Goes in before the last column, so the session id stays at the end. The new column gets
        // index 5, and the size keeps index 3.
        table.header.insert(table.header.end() - 1, "Geheimnisse");
        table.rightAligned.push_back(5);
    }
    for (const auto* s : rows) {
        std::string title = shortened(s->title, 60);
        if (s->isArchived) {
            title += " [archiviert]";
        }
        if (s->transcripts.empty()) {
            title += " [ohne Verlauf]";
        }
        table.rows.push_back({title, shortened(projectName(s->cwd), 30),
                              s->lastActivity ? displayDate(*s->lastActivity) : "–", formatByteCount(s->size),
                              s->kind == SessionKind::terminal ? "Terminal" : "Desktop", s->sessionId});
        if (args.scan) {
            // Must use the same place as the header above, or the count would stand under the
            // wrong title.
            table.rows.back().insert(table.rows.back().end() - 1, std::to_string(findingsOf(*s).total()));
        }
    }
    std::cout << table.render();
    return kExitSuccess;
}

} // namespace wk::cli
