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

constexpr const char* kNoAccountLabel = "keins (nur Terminal-Sitzungen)";

Json resultJson(const ImportResult& result) {
    return Json{{"imported", result.imported},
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
                {"verified", result.verified},
                {"problems", result.problems}};
}

Json historyJson(const std::optional<SessionComparison>& history) {
    if (!history) {
        return nullptr;
    }
    static const char* const names[] = {"unchanged", "continuedInPackage", "continuedHere", "diverged"};
    return Json{{"state", names[static_cast<int>(history->history)]},
                {"newEntries", history->newEntries},
                {"localEntries", history->localEntries}};
}

Json derivedRulesJson(const std::vector<PathRule>& rules) {
    Json list = Json::array();
    for (const auto& rule : rules) {
        list.push_back(Json{{"from", rule.from}, {"to", rule.to}});
    }
    return list;
}

// The account asked for with --account, or nothing for the package's default. Checked before the
// package is read: a wrong account fails at once, not after unpacking a large package. A machine
// without accounts can still take terminal sessions.
std::optional<AccountDir> requestedAccount(const CliArguments& args,
                                           const std::vector<AccountDir>& accounts) {
    if (accounts.empty() && (args.account || args.desktopEntries.value_or(false))) {
        throw TransferError(kNoAccountText);
    }
    if (!args.account) {
        return std::nullopt;
    }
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

} // namespace

int importCommand(const CliArguments& args, const CliEnvironment& environment) {
    const ClaudeLocations& loc = environment.locations;
    const auto accounts = listAccounts(loc);
    const auto requested = requestedAccount(args, accounts);
    const ImportPackagePtr package = openPackageArgument(*args.file);
    const Manifest& manifest = package->manifest;

    std::vector<PathRule> rules;
    // The shell leaves a "~" after "=" as it is; on this machine's side it means its home.
    for (const auto& [from, to] : args.rules) {
        rules.push_back(makePathRule(from, to == "~" || to.starts_with("~/") ? loc.home + to.substr(1) : to));
    }
    if (const auto conflicts = ruleConflicts(manifest, rules); !conflicts.empty()) {
        throw TransferError(ruleConflictText(conflicts.front()));
    }
    if (!args.noDefaultRule) {
        rules = withDefaultRule(manifest, loc.home, std::move(rules));
    }
    const ImportPlan plan = makeImportPlan(manifest, rules, loc);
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
    auto previews = buildPreviews(*package, plan, account, demo, &comparisons);
    markSharedProjectKeys(previews, demo ? std::nullopt : std::optional(loc.configDir / store::kProjectsDir));

    std::set<std::string> selected;
    if (args.all) {
        for (const auto& row : previews) {
            selected.insert(row.session.sessionId);
        }
    } else if (!args.sessions.empty()) {
        for (const auto& id : args.sessions) {
            // A terminal session is also known by its transcript's id.
            const auto row = std::find_if(previews.begin(), previews.end(), [&](const ImportPreview& row) {
                return row.session.sessionId == id ||
                       (row.session.isTerminal() && !row.session.transcripts.empty() &&
                        row.session.transcripts.front().cliSessionId == id);
            });
            if (row == previews.end()) {
                throw TransferError("Sitzung „" + id + "“ ist nicht in der Export-Datei.");
            }
            selected.insert(row->session.sessionId);
        }
    } else {
        selected = preselectedSessions(previews, diverged); // as the import screen preselects
    }
    const bool includeFolders = !args.noFolders;

    if (args.dryRun) {
        if (args.json) {
            Json rows = Json::array();
            for (const auto& row : previews) {
                rows.push_back(
                    Json{{"sessionId", row.session.sessionId},
                         {"title", row.session.title},
                         {"newCwd", row.newCwd},
                         {"cwdExists", row.cwdExists},
                         {"folderInPackage", row.folderInPackage},
                         {"alreadyPresent", row.alreadyPresent},
                         {"selected", selected.contains(row.session.sessionId)},
                         {"folderStatus", folderStatusText(row, includeFolders)},
                         {"status", importStatusText(row, args.overwrite, diverged)},
                         {"history", historyJson(row.history)},
                         {"sharesKeyWith", row.sharesKeyWith ? Json(*row.sharesKeyWith) : Json(nullptr)},
                         {"derivedRules", derivedRulesJson(derivedRulesOf(plan, row.session))},
                         {"mayRunCode", row.mayRunCode}});
            }
            printJson(rows);
            return kExitSuccess;
        }
        std::cout << printable(packageSummaryLine(manifest)) << "\n";
        std::cout << printable("Konto: " + (account ? account->label() : kNoAccountLabel)) << "\n\n";
        Table table{{"", "Titel", targetFolderHeading(), "Ordnerstatus", "Status"}, {}, {}};
        for (const auto& row : previews) {
            table.rows.push_back({selected.contains(row.session.sessionId) ? "[x]" : "[ ]",
                                  shortened(row.session.title, 60), row.newCwd,
                                  folderStatusText(row, includeFolders),
                                  importStatusText(row, args.overwrite, diverged)});
        }
        std::cout << table.render();
        bool warned = false;
        for (const auto& row : previews) {
            for (const auto& warning :
                 {row.sharesKeyWith ? std::optional(sharedKeyText(*row.sharesKeyWith)) : std::nullopt,
                  mayRunCodeText(row, includeFolders)}) {
                if (warning) {
                    std::cout << "\n"
                              << printable("⚠ " + shortened(row.session.title, 60) + " (" + row.newCwd +
                                           "): " + *warning);
                    warned = true;
                }
            }
        }
        if (warned) {
            std::cout << "\n";
        }
        if (!plan.derivedRules.empty()) {
            std::cout << "\n" << kDerivedRulesHeading << ":\n";
            for (const auto& rule : plan.derivedRules) {
                std::cout << printable("  " + rule.from + " → " + rule.to) << "\n";
            }
        }
        return kExitSuccess;
    }

    if (selected.empty()) {
        // Nothing was chosen because nothing can be imported without an account: that is a failure.
        const bool waitForAccount = std::any_of(previews.begin(), previews.end(),
                                                [](const ImportPreview& row) { return row.needsAccount; });
        if (waitForAccount) {
            throw TransferError(kDesktopNeedsAccountText);
        }
        std::cerr << "Keine Sitzung zu importieren: alle sind in diesem Konto schon vorhanden "
                     "(mit --all oder --session trotzdem wählen).\n";
        if (args.json) {
            printJson(resultJson(ImportResult{}));
        }
        return kExitSuccess;
    }

    Progress progress(args.quiet);
    requireDesktopAppClosed(args, progress);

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
    progress.finish();
    if (args.json) {
        printJson(resultJson(result));
    } else {
        std::cout << printableLines(importSummaryText(result)) << "\n";
    }
    return kExitSuccess;
}

} // namespace wk::cli
