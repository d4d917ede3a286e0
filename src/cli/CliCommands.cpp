#include "cli/CliCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/CliArguments.h"
#include "cli/CliOutput.h"
#include "core/Display.h"
#include "core/ErrorText.h"
#include "core/TransferError.h"
#include "desktopapp/DesktopApp.h"
#include "export/ExportChoices.h"
#include "export/ExportPackage.h"
#include "import/ImportChoices.h"
#include "import/ImportPackage.h"
#include "import/ImportPreview.h"
#include "import/ImportSessions.h"
#include "import/ImportSummary.h"
#include "import/PathMapper.h"
#include "store/AccountDir.h"
#include "store/ClaudeLocations.h"
#include "store/LocalSession.h"

#ifndef WK_VERSION
#define WK_VERSION "1.1"
#endif

namespace wk::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kExportFailed = "Export fehlgeschlagen";
constexpr const char* kImportFailed = "Import fehlgeschlagen";

// A failure whose whole text is already worded for the user (no alert title in front).
struct PlainFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A text of several lines, each made printable on its own.
std::string printableLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto newline = text.find('\n', start);
        out += printable(text.substr(start, newline - start));
        if (newline == std::string::npos) {
            return out;
        }
        out += '\n';
        start = newline + 1;
    }
}

void printJson(const Json& value) {
    // Texts from a package may hold broken UTF-8; replace it rather than fail at the very end.
    std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

Json millisJson(const std::optional<double>& millis) {
    if (!millis) {
        return nullptr;
    }
    double whole = 0;
    if (std::modf(*millis, &whole) == 0.0 && std::fabs(whole) < 9.0e15) {
        return static_cast<std::int64_t>(whole);
    }
    return *millis;
}

// The package file must be there before the archive library sees it, so that a typo gives a
// German message rather than the library's own wording.
void requireReadableFile(const fs::path& file) {
    std::error_code error;
    const auto status = fs::status(file, error);
    if (error || !fs::exists(status)) {
        throw fs::filesystem_error(
            "open", file, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (fs::is_directory(status)) {
        throw fs::filesystem_error("open", file, std::make_error_code(std::errc::is_a_directory));
    }
}

// ---- list -------------------------------------------------------------------------------------

int listCommand(const CliArguments& args) {
    const ClaudeLocations loc = fromEnvironment();
    const auto sessions = loadSessions(loc);
    std::vector<const LocalSession*> rows;
    for (const auto& s : sessions) {
        if (args.archived || !s.isArchived) {
            rows.push_back(&s);
        }
    }
    if (args.json) {
        Json list = Json::array();
        for (const auto* s : rows) {
            list.push_back(Json{{"sessionId", s->sessionId},
                                {"title", s->title},
                                {"cwd", s->cwd},
                                {"lastActivityAt", millisJson(s->lastActivity)},
                                {"isArchived", s->isArchived},
                                {"size", s->size},
                                {"accountId", s->account.accountId},
                                {"orgId", s->account.orgId},
                                {"cliSessionIds", s->cliSessionIds},
                                {"transcriptCount", s->transcripts.size()}});
        }
        printJson(list);
        return kExitSuccess;
    }
    if (sessions.empty()) {
        std::cerr << printable(noSessionsText(loc.appDir)) << "\n";
        return kExitSuccess;
    }
    Table table{{"Titel", "Projekt", "Zuletzt aktiv", "Größe", "Sitzung"}, {}, {3}};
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
                              s->sessionId});
    }
    std::cout << table.render();
    return kExitSuccess;
}

// ---- export -----------------------------------------------------------------------------------

int exportCommand(const CliArguments& args) {
    const ClaudeLocations loc = fromEnvironment();
    const auto sessions = loadSessions(loc);
    const std::set<std::string> requested(args.sessions.begin(), args.sessions.end());
    std::set<std::string> found;
    // Scan order (newest first), as the export screen passes its selection.
    std::vector<LocalSession> chosen;
    for (const auto& s : sessions) {
        const bool byId = requested.contains(s.sessionId);
        if (byId) {
            found.insert(s.sessionId);
        }
        if (byId || (args.all && (args.archived || !s.isArchived))) {
            chosen.push_back(s);
        }
    }
    for (const auto& id : args.sessions) {
        if (!found.contains(id)) {
            throw TransferError("Sitzung „" + id + "“ nicht gefunden.");
        }
    }
    if (chosen.empty()) {
        if (sessions.empty()) {
            throw TransferError(noSessionsText(loc.appDir));
        }
        throw TransferError("Keine Sitzungen zum Exportieren (archivierte nur mit --archived).");
    }

    const fs::path destination = fs::absolute(fs::path(*args.output));
    std::error_code error;
    if (fs::is_directory(destination, error)) {
        throw fs::filesystem_error("write", destination, std::make_error_code(std::errc::is_a_directory));
    }
    ExportOptions options;
    options.includeMemory = !args.noMemory;
    options.includeFileHistory = !args.noFileHistory;
    options.includeFolders = args.folders;

    Progress progress;
    exportPackage(chosen, options, loc, destination, [&](const std::string& text) { progress.show(text); });
    progress.finish();
    std::cout << printable(exportDoneText(chosen.size(), destination)) << "\n";
    return kExitSuccess;
}

// ---- inspect ----------------------------------------------------------------------------------

int inspectCommand(const CliArguments& args) {
    const fs::path file(*args.file);
    requireReadableFile(file);
    const ImportPackagePtr package = openPackage(file);
    const Manifest& manifest = package->manifest;
    if (args.json) {
        const std::string json = encodeManifest(manifest);
        std::cout << json << (json.ends_with('\n') ? "" : "\n");
        return kExitSuccess;
    }
    std::cout << printable(packageSummaryLine(manifest)) << "\n";
    if (!manifest.sessions.empty()) {
        Table sessions{{"Titel", "Ordner", "Verläufe"}, {}, {2}};
        for (const auto& s : manifest.sessions) {
            sessions.rows.push_back({shortened(s.title, 60), s.cwd, std::to_string(s.transcripts.size())});
        }
        std::cout << "\n" << sessions.render();
    }
    if (manifest.folders && !manifest.folders->empty()) {
        Table folders{{"Projektordner", "Dateien", ""}, {}, {1}};
        for (const auto& f : *manifest.folders) {
            folders.rows.push_back({f.projectPath, f.fileCount ? std::to_string(*f.fileCount) : "–",
                                    f.isGit.value_or(false) ? "Git" : ""});
        }
        std::cout << "\n" << folders.render();
    }
    return kExitSuccess;
}

// ---- import -----------------------------------------------------------------------------------

Json resultJson(const ImportResult& result) {
    return Json{{"imported", result.imported},
                {"skipped", result.skipped},
                {"memoryFiles", result.memoryFiles},
                {"memoryKept", result.memoryKept},
                {"foldersCreated", result.foldersCreated},
                {"foldersKept", result.foldersKept},
                {"backup", result.backup ? Json(result.backup->string()) : Json(nullptr)}};
}

AccountDir chooseAccount(const CliArguments& args, const Manifest& manifest, const ClaudeLocations& loc) {
    const auto accounts = listAccounts(loc);
    if (accounts.empty()) {
        throw TransferError(kNoAccountText);
    }
    if (args.account) {
        for (const auto& account : accounts) {
            if (account.id() == *args.account) {
                return account;
            }
        }
        std::string known;
        for (const auto& account : accounts) {
            known += "\n  " + account.id();
        }
        throw TransferError("Konto „" + *args.account + "“ nicht gefunden. Vorhandene Konten:" + known);
    }
    // Not empty, so there is always a default.
    return *defaultAccount(manifest, accounts);
}

int importCommand(const CliArguments& args) {
    const fs::path file(*args.file);
    requireReadableFile(file);
    const ClaudeLocations loc = fromEnvironment();
    const ImportPackagePtr package = openPackage(file);
    const Manifest& manifest = package->manifest;

    std::vector<PathRule> rules;
    if (!args.noDefaultRule) {
        rules.push_back(defaultPathRule(manifest, loc.home));
    }
    for (const auto& [from, to] : args.rules) {
        rules.push_back(makePathRule(from, to));
    }
    const PathMapper mapper = packagePathMapper(manifest, rules);
    const AccountDir account = chooseAccount(args, manifest, loc);
    const auto previews = buildPreviews(*package, mapper, account);

    std::set<std::string> selected;
    if (args.all) {
        for (const auto& row : previews) {
            selected.insert(row.session.sessionId);
        }
    } else if (!args.sessions.empty()) {
        for (const auto& id : args.sessions) {
            const bool inPackage =
                std::any_of(previews.begin(), previews.end(),
                            [&](const ImportPreview& row) { return row.session.sessionId == id; });
            if (!inPackage) {
                throw TransferError("Sitzung „" + id + "“ ist nicht in der Export-Datei.");
            }
            selected.insert(id);
        }
    } else {
        selected = preselectedSessions(previews); // as the import screen preselects
    }
    const bool includeFolders = !args.noFolders;

    if (args.dryRun) {
        if (args.json) {
            Json rows = Json::array();
            for (const auto& row : previews) {
                rows.push_back(Json{{"sessionId", row.session.sessionId},
                                    {"title", row.session.title},
                                    {"newCwd", row.newCwd},
                                    {"cwdExists", row.cwdExists},
                                    {"folderInPackage", row.folderInPackage},
                                    {"alreadyPresent", row.alreadyPresent},
                                    {"selected", selected.contains(row.session.sessionId)},
                                    {"folderStatus", folderStatusText(folderStatus(row, includeFolders))},
                                    {"status", importStatusText(row, args.overwrite)}});
            }
            printJson(rows);
            return kExitSuccess;
        }
        std::cout << printable(packageSummaryLine(manifest)) << "\n";
        std::cout << printable("Konto: " + account.label()) << "\n\n";
        Table table{{"", "Titel", "Ordner auf diesem Rechner", "Ordnerstatus", "Status"}, {}, {}};
        for (const auto& row : previews) {
            table.rows.push_back({selected.contains(row.session.sessionId) ? "[x]" : "[ ]",
                                  shortened(row.session.title, 60), row.newCwd,
                                  folderStatusText(folderStatus(row, includeFolders)),
                                  importStatusText(row, args.overwrite)});
        }
        std::cout << table.render();
        return kExitSuccess;
    }

    if (selected.empty()) {
        std::cerr << "Keine Sitzung zu importieren: alle sind in diesem Konto schon vorhanden "
                     "(mit --all oder --session trotzdem wählen).\n";
        if (args.json) {
            printJson(resultJson(ImportResult{}));
        }
        return kExitSuccess;
    }

    Progress progress;
    if (!args.ignoreRunningApp) {
        auto control = makeSystemDesktopAppControl();
        if (isDesktopAppRunning(*control)) {
            if (!args.quitApp) {
                throw PlainFailure(std::string(kAppRunningTitle) + ": " + kAppRunningAdvice +
                                   "\n(--quit-app beendet Claude vorher, --ignore-running-app importiert "
                                   "trotzdem.)");
            }
            progress.show(kQuittingAppText);
            if (!quitDesktopApp(*control)) {
                progress.finish();
                throw TransferError(kQuitFailedText);
            }
        }
    }

    const ImportOptions options{args.overwrite, !args.noMemory, !args.noFileHistory, includeFolders};
    const ImportResult result = importSessions(*package, selected, mapper, account, options, loc,
                                               [&](const std::string& text) { progress.show(text); });
    progress.finish();
    if (args.json) {
        printJson(resultJson(result));
    } else {
        std::cout << printableLines(importSummaryText(result)) << "\n";
    }
    return kExitSuccess;
}

const char* failureTitle(Command command) {
    return command == Command::exportSessions ? kExportFailed : kImportFailed;
}

int dispatch(const CliArguments& args) {
    switch (args.command) {
    case Command::help:
        std::cout << helpText();
        return kExitSuccess;
    case Command::version:
        std::cout << "wanderkiste-cli " << WK_VERSION << "\n";
        return kExitSuccess;
    case Command::list:
        return listCommand(args);
    case Command::exportSessions:
        return exportCommand(args);
    case Command::inspect:
        return inspectCommand(args);
    case Command::importSessions:
        return importCommand(args);
    }
    return kExitFailure;
}

} // namespace

int run(const std::vector<std::string>& argv) {
    CliArguments args;
    try {
        args = parseArguments(argv);
    } catch (const UsageError& error) {
        std::cerr << "wanderkiste-cli: " << printable(error.what()) << "\n\n"
                  << usageText() << "\nMehr dazu: wanderkiste-cli --help\n";
        return kExitUsage;
    }
    int status = kExitFailure;
    try {
        status = dispatch(args);
    } catch (const PlainFailure& failure) {
        std::cerr << failure.what() << "\n";
    } catch (const std::exception& error) {
        // Messages may quote values from a package; keep them from steering the terminal.
        std::cerr << failureTitle(args.command) << ": " << printableLines(userMessage(error)) << "\n";
    } catch (...) {
        std::cerr << failureTitle(args.command) << ": "
                  << printableLines(userMessage(std::current_exception())) << "\n";
    }
    // A result that never reached its reader (a full disk behind a redirection) is no success.
    if (status == kExitSuccess && !std::cout.flush()) {
        std::cerr << "wanderkiste-cli: Die Ausgabe ließ sich nicht schreiben.\n";
        return kExitFailure;
    }
    return status;
}

} // namespace wk::cli
