/*
 * Carries out an import from the command line, either as a dry run that only reports or as a real
 * run that writes. The steps depend on each other: the account request is checked first, then the
 * package is opened, the path rules are completed, the plan is made from them, the previews from
 * the plan, and the selection from the previews. RowChoices hands the decisions to the helpers, so
 * the table, the JSON rows and the list of untouched folders rest on the same choices. Bad input
 * ends the command with a thrown TransferError; problems found after writing show only in the
 * output and the exit code.
 */
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/CliSupport.h"
#include "core/TransferError.h"
#include "desktopapp/DesktopApp.h"
#include "import/ImportChoices.h"
#include "import/ImportPackage.h"
#include "import/ImportPreview.h"
#include "import/ImportSessions.h"
#include "import/ImportSummary.h"
#include "import/PathMapper.h"
#include "store/AccountDir.h"
#include "store/StoreLayout.h"

namespace wk::cli {

namespace {

// Stands in for the account's label in the printed dry run. The JSON output gives null for the
// account instead.
constexpr const char* kNoAccountLabel = "keins (nur Terminal-Sitzungen)";

// Null means that there was no comparison for the session, which differs from a comparison with
// zero new entries.
Json historyJson(const std::optional<SessionComparison>& history) {
    if (!history) {
        return nullptr;
    }
    // The enum's number is the index, so these names must stay in the order in which the enum
    // declares its values, and a value added there needs a name at the same place here.
    static const char* const names[] = {"unchanged", "continuedInPackage", "continuedHere", "diverged"};
    return Json{{"state", names[static_cast<int>(history->history)]},
                {"newEntries", history->newEntries},
                {"localEntries", history->localEntries}};
}

// Without rules the result is an empty array, not null, so readers can loop over it without a
// test.
Json derivedRulesJson(const std::vector<PathRule>& rules) {
    Json list = Json::array();
    for (const auto& rule : rules) {
        list.push_back(Json{{"from", rule.from}, {"to", rule.to}});
    }
    return list;
}

// What the command line decided, for the rows of the preview.
struct RowChoices {
    // A reference, not a copy: the set must outlive this struct. importCommand keeps both as
    // locals and fills the set before it builds the struct.
    const std::set<std::string>& selected;
    bool includeFolders;
    bool overwrite;
    // Empty when --diverged was not given, which is kept apart from an explicit choice.
    std::optional<DivergedChoice> diverged;
};

// Gives one object per previewed session, chosen or not, in the order of the previews; the field
// "selected" tells them apart. Nothing is looked up on disk here: every value comes from the
// preview, the plan or the choices.
Json sessionsJson(const std::vector<ImportPreview>& previews, const ImportPlan& plan,
                  const RowChoices& choices) {
    Json rows = Json::array();
    for (const auto& row : previews) {
        rows.push_back(Json{{"sessionId", row.session.sessionId},
                            {"title", row.session.title},
                            {"kind", row.session.isTerminal() ? "terminal" : "desktop"},
                            {"newCwd", row.newCwd},
                            {"cwdExists", row.cwdExists},
                            {"folderInPackage", row.folderInPackage},
                            {"alreadyPresent", row.alreadyPresent},
                            {"selected", choices.selected.contains(row.session.sessionId)},
                            {"folderStatus", folderStatusText(row, choices.includeFolders)},
                            {"status", importStatusText(row, choices.overwrite, choices.diverged)},
                            {"history", historyJson(row.history)},
                            {"sharesKeyWith", row.sharesKeyWith ? Json(*row.sharesKeyWith) : Json(nullptr)},
                            {"derivedRules", derivedRulesJson(derivedRulesOf(plan, row.session))},
                            {"mayRunCode", row.mayRunCode}});
    }
    return rows;
}

// One shape for the dry run and the real run: the preview's rows, then what was written (in a dry
// run nothing, except the folders the run would leave as they are). Sessions by id: titles repeat.
Json resultJson(const ImportResult& result, bool dryRun, const std::optional<AccountDir>& account,
                Json sessions) {
    // Decides between null and a real answer for "verified". Two imported sessions without
    // problems give true, the same with one problem gives false, and a run with nothing imported
    // and no problems gives null, as does a dry run.
    const bool checked = !dryRun && (!result.imported.empty() || !result.problems.empty());
    return Json{{"dryRun", dryRun},
                {"account", account ? Json(account->id()) : Json(nullptr)},
                {"sessions", std::move(sessions)},
                {"imported", result.imported},
                {"skipped", result.skipped},
                {"continued", result.continued},
                {"copies", result.copies},
                {"unchanged", result.unchanged},
                {"continuedHere", result.continuedHere},
                {"divergedKept", result.divergedKept},
                {"memoryFiles", result.memoryFiles},
                {"memoryKept", result.memoryKept},
                {"foldersCreated", result.foldersCreated},
                {"foldersKept", result.foldersKept},
                {"backup", result.backup ? Json(result.backup->string()) : Json(nullptr)},
                // Nothing written, nothing checked: neither passed nor failed.
                {"verified", checked ? Json(result.problems.empty()) : Json(nullptr)},
                {"problems", result.problems}};
}

// The packaged folders of the chosen sessions that the import leaves as they are: already there,
// or refused as a place to create.
std::vector<std::string> foldersLeft(const std::vector<ImportPreview>& previews, const RowChoices& choices) {
    std::vector<std::string> left;
    // When folders are not imported at all, none of them counts as left alone, so the list stays
    // empty.
    if (!choices.includeFolders) {
        return left;
    }
    for (const auto& row : previews) {
        // Several sessions can share one folder, so a path already in the list is passed over: two
        // chosen sessions that both map to /home/me/app give one entry. The search through the
        // vector keeps the order of the previews, which a set would lose.
        if (choices.selected.contains(row.session.sessionId) && row.folderInPackage &&
            (row.cwdExists || row.folderRefusal) &&
            std::find(left.begin(), left.end(), row.newCwd) == left.end()) {
            left.push_back(row.newCwd);
        }
    }
    return left;
}

// The dry run for people: a table that fits 100 columns (numbers, choice, title, status and folder
// in a word or two), then per row its folder on this machine and whatever the words leave out.
void printDryRun(const Manifest& manifest, const std::optional<AccountDir>& account,
                 const std::vector<ImportPreview>& previews, const ImportPlan& plan,
                 const RowChoices& choices) {
    std::cout << printable(packageSummaryLine(manifest)) << "\n";
    std::cout << printable("Konto: " + (account ? account->label() : kNoAccountLabel)) << "\n\n";
    // The last list holds the zero-based columns to align right, here only the row number.
    Table table{{"Nr", "Wahl", "Titel", "Status", "Ordner"}, {}, {0}};
    // Collected while the table fills and printed after it, because the table is rendered only
    // once it has all its rows.
    std::string details;
    for (std::size_t i = 0; i < previews.size(); ++i) {
        const ImportPreview& row = previews[i];
        const std::string number = std::to_string(i + 1);
        const FolderStatus folder = folderStatus(row, choices.includeFolders);
        table.rows.push_back({number, choices.selected.contains(row.session.sessionId) ? "[x]" : "[ ]",
                              shortened(row.session.title, 40),
                              importStatusWord(row, choices.overwrite, choices.diverged),
                              folderStatusWord(folder)});
        // Right-aligns the number in four columns: 7 gets three spaces, 42 two and 123 one. The
        // cap at 3 keeps the unsigned subtraction from wrapping for longer numbers; 1234 still
        // gets one space.
        const std::string indent = std::string(4 - std::min<std::size_t>(number.size(), 3), ' ');
        details += indent + number + "  " + printable(row.newCwd) + "\n";
        std::vector<std::string> notes;
        // The single word in the table is enough for a plain row. The full status text follows
        // only when there is a comparison to tell about, when the session has no transcript, or
        // when it waits for an account.
        if (row.history || row.session.transcripts.empty() || row.needsAccount) {
            notes.push_back(importStatusText(row, choices.overwrite, choices.diverged));
        }
        // The other folder states are left to the word in the table.
        if (folder == FolderStatus::missing) {
            notes.push_back(folderStatusText(row, choices.includeFolders));
        }
        if (row.sharesKeyWith) {
            notes.push_back("⚠ " + sharedKeyText(*row.sharesKeyWith));
        }
        // Whether there is a warning also depends on whether folders are imported, so the choice
        // is passed along with the row.
        if (const auto warning = mayRunCodeText(row, choices.includeFolders)) {
            notes.push_back("⚠ " + *warning);
        }
        for (const auto& note : notes) {
            details += "      " + printable(note) + "\n";
        }
    }
    std::cout << table.render() << "\n" << targetFolderHeading() << ":\n" << details;
    if (!plan.derivedRules.empty()) {
        std::cout << "\n" << kDerivedRulesHeading << ":\n";
        for (const auto& rule : plan.derivedRules) {
            std::cout << printable("  " + rule.from + " → " + rule.to) << "\n";
        }
    }
    // Lists the same folders that the JSON dry run reports as "foldersKept", since both call
    // foldersLeft with the same choices.
    if (const auto left = foldersLeft(previews, choices); !left.empty()) {
        std::cout << "\nProjektordner, die bleiben, wie sie sind (vorhanden oder nicht anzulegen):\n";
        for (const auto& folder : left) {
            std::cout << printable("  " + folder) << "\n";
        }
    }
    std::cout << "\nNichts geschrieben (Probelauf).\n";
}

// The account asked for with --account, or nothing for the package's default. Checked before the
// package is read: a wrong account fails at once, not after unpacking a large package. A machine
// without accounts can still take terminal sessions.
std::optional<AccountDir> requestedAccount(const CliArguments& args,
                                           const std::vector<AccountDir>& accounts) {
    // An unset desktop entries option counts as off here, so a plain command on a machine without
    // accounts gets through. Only naming an account or asking for desktop entries outright is
    // refused.
    if (accounts.empty() && (args.account || args.desktopEntries.value_or(false))) {
        throw TransferError(kNoAccountText);
    }
    if (!args.account) {
        // Leaves the choice to importCommand, which can ask for the default account only once it
        // has the manifest.
        return std::nullopt;
    }
    for (const auto& account : accounts) {
        if (account.id() == *args.account) {
            return account;
        }
    }
    // Lists the known ids in the message, so that the user can copy the right one.
    std::string known;
    for (const auto& account : accounts) {
        known += "\n  " + account.id();
    }
    throw TransferError("Konto „" + *args.account + "“ nicht gefunden. Vorhandene Konten:" + known);
}

} // namespace

// Returns success for a dry run and for an import without problems, and kExitVerifyProblems when
// sessions were written but the result lists problems. Everything up to the request to close the
// desktop app only reads and decides; importSessions is the step that writes. args.file must be
// set, as it is dereferenced without a test.
int importCommand(const CliArguments& args, const CliEnvironment& environment) {
    const ClaudeLocations& loc = environment.locations;
    // Mistakes in the order people make them: a mistyped package name first, then the account.
    if (*args.file != kStandardStream) {
        // The standard stream has no path that could be tested beforehand.
        requireReadableFile(*args.file);
    }
    const auto accounts = listAccounts(loc);
    const auto requested = requestedAccount(args, accounts);
    const ImportPackagePtr package = openPackageArgument(args);
    // A reference into the package, so the package has to stay alive to the end of the function.
    const Manifest& manifest = package->manifest;

    std::vector<PathRule> rules;
    for (const auto& [from, to] : args.rules) {
        // Only the target is expanded with this machine's home folder. The source is a path as the
        // package knows it and is taken as typed.
        rules.push_back(makePathRule(from, expandHome(to, loc.home)));
    }
    // Checked before the default rule joins, so only rules the user typed can be reported. The
    // message names the first conflict; the others show up on the next try.
    if (const auto conflicts = ruleConflicts(manifest, rules); !conflicts.empty()) {
        throw TransferError(ruleConflictText(conflicts.front()));
    }
    // Has to happen before the plan is made, because the plan takes the rules as they are at that
    // moment.
    if (!args.noDefaultRule) {
        rules = withDefaultRule(manifest, loc.home, std::move(rules));
    }
    const ImportPlan plan = makeImportPlan(manifest, rules, loc);
    // Without the option the value stays empty. Any text other than "copy" or "skip" is read as
    // replace.
    const std::optional<DivergedChoice> diverged =
        !args.diverged             ? std::nullopt
        : *args.diverged == "copy" ? std::optional(DivergedChoice::copy)
        : *args.diverged == "skip" ? std::optional(DivergedChoice::skip)
                                   : std::optional(DivergedChoice::replace);
    // Nothing only where there are no accounts: then only terminal sessions can be imported.
    const std::optional<AccountDir> account = requested ? requested : defaultAccount(manifest, accounts);
    const auto demo = environment.demo ? std::optional(DemoFileSystem{loc.home}) : std::nullopt;
    // The import takes the preview's comparisons instead of reading every present transcript again.
    ComparisonCache comparisons;
    // Fills the cache as a side effect. The same object goes to importSessions by pointer further
    // down, so it must live until the import is done.
    auto previews = buildPreviews(*package, plan, account, demo, &comparisons);
    // Works on the finished previews, since a shared key only shows when the rows are seen
    // together. In demo mode no projects folder is passed along.
    markSharedProjectKeys(previews, demo ? std::nullopt : std::optional(loc.configDir / store::kProjectsDir));

    // A set, so a session named twice, or once by its own id and once by its transcript's id, is
    // chosen once. --all comes first: with it, ids given by --session are not even looked at.
    std::set<std::string> selected;
    if (args.all) {
        for (const auto& row : previews) {
            selected.insert(row.session.sessionId);
        }
    } else if (!args.sessions.empty()) {
        for (const auto& id : args.sessions) {
            // A terminal session is also known by its transcript's id.
            const auto row = std::find_if(previews.begin(), previews.end(), [&](const ImportPreview& p) {
                // Only the first transcript's id counts, and only for terminal sessions.
                return p.session.sessionId == id ||
                       (p.session.isTerminal() && !p.session.transcripts.empty() &&
                        p.session.transcripts.front().cliSessionId == id);
            });
            // One unknown id stops the whole command, even if the others match. Nothing has been
            // written by then.
            if (row == previews.end()) {
                throw TransferError("Sitzung „" + id + "“ ist nicht in der Export-Datei.");
            }
            // Stores the row's own id rather than the text the user typed, because every later
            // lookup in the set goes by sessionId.
            selected.insert(row->session.sessionId);
        }
    } else {
        selected = preselectedSessions(previews, diverged); // as the import screen preselects
    }
    const bool includeFolders = !args.noFolders;

    const RowChoices choices{selected, includeFolders, args.overwrite, diverged};
    if (args.dryRun) {
        if (args.json) {
            // An empty result with only the kept folders filled in gives the dry run the same JSON
            // shape as a real run.
            ImportResult nothing;
            nothing.foldersKept = foldersLeft(previews, choices);
            printJson(resultJson(nothing, true, account, sessionsJson(previews, plan, choices)));
        } else {
            printDryRun(manifest, account, previews, plan, choices);
        }
        // Leaves before the desktop app has to be closed, so a dry run can be made while it is
        // open.
        return kExitSuccess;
    }

    if (selected.empty()) {
        // Nothing was chosen because nothing can be imported without an account: that is a failure.
        const bool waitForAccount = std::any_of(previews.begin(), previews.end(),
                                                [](const ImportPreview& row) { return row.needsAccount; });
        if (waitForAccount) {
            throw TransferError(kDesktopNeedsAccountText);
        }
        // Goes to standard error, so that standard output holds nothing but the JSON when --json
        // is set. The run still counts as a success, with "verified" as null.
        std::cerr << "Keine Sitzung zu importieren: alle sind in diesem Konto schon vorhanden "
                     "(mit --all oder --session trotzdem wählen).\n";
        if (args.json) {
            printJson(resultJson(ImportResult{}, false, account, sessionsJson(previews, plan, choices)));
        }
        return kExitSuccess;
    }

    Progress progress(args.quiet);
    // Asked only now, when it is certain that there is something to import; otherwise the user
    // would close the app for nothing.
    requireDesktopAppClosed(args, progress);

    // Desktop entries follow the account unless the option was given: with an account they are
    // written, without one they are not. An explicit yes or no wins over that default.
    const ImportOptions options{.overwrite = args.overwrite,
                                .includeMemory = !args.noMemory,
                                .includeFileHistory = !args.noFileHistory,
                                .includeFolders = includeFolders,
                                .desktopEntries = args.desktopEntries.value_or(account.has_value()),
                                .diverged = diverged,
                                .comparisons = &comparisons};
    const ImportResult result =
        importSessions(*package, selected, plan, account, options, loc,
                       {.progress = [&](const std::string& text) { progress.show(text); }});
    // Ends the progress display before the result is printed.
    progress.finish();
    // The rows still describe the state before the import, as the previews are not built again: a
    // session just written for the first time has "alreadyPresent" false. What the run did is in
    // the result's own fields.
    if (args.json) {
        printJson(resultJson(result, false, account, sessionsJson(previews, plan, choices)));
    } else {
        std::cout << printableLines(importSummaryText(result)) << "\n";
    }
    // Written, but the check found what Claude will not show as it should: scripts must notice.
    return result.problems.empty() ? kExitSuccess : kExitVerifyProblems;
}

} // namespace wk::cli
