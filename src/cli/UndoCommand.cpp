/*
 * Takes back the last import, or with --dry-run only reports what that would do. It first makes
 * sure that there is an import to undo, then has the desktop app closed for a real run, and only
 * then calls undoLastImport, whose report feeds both the JSON and the text.
 */
#include <cstdint>
#include <iostream>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/CliSupport.h"
#include "import/ImportUndo.h"

namespace wk::cli {

int undoCommand(const CliArguments& args, const CliEnvironment& environment) {
    const ClaudeLocations& loc = environment.locations;
    // Looked up before the desktop app is asked to quit: with nothing to undo it may keep running.
    if (!findLastImport(loc)) {
        throw PlainFailure(kNothingToUndoText);
    }
    Progress progress;
    // A dry run changes nothing, so the app may stay open.
    if (!args.dryRun) {
        requireDesktopAppClosed(args, progress);
    }
    progress.finish();
    const auto report = undoLastImport(loc, args.dryRun);
    // The lookup above kept no result, so the undo itself has to be asked again whether it found
    // an import.
    if (!report) {
        throw PlainFailure(kNothingToUndoText);
    }
    if (args.json) {
        printJson(Json{{"dryRun", args.dryRun},
                       {"importedAt", static_cast<std::int64_t>(report->importedAt)},
                       {"sessions", report->sessions},
                       {"restored", pathsJson(report->restored)},
                       {"removed", pathsJson(report->removed)},
                       {"keptChanged", pathsJson(report->kept)}});
        return kExitSuccess;
    }
    std::cout << printableLines(undoSummaryText(*report, args.dryRun)) << "\n";
    return kExitSuccess;
}

} // namespace wk::cli
