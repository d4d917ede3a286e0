#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "core/TransferError.h"
#include "export/ExportChoices.h"
#include "export/ExportPackage.h"
#include "store/LocalSession.h"

namespace wk::cli {

namespace fs = std::filesystem;

int exportCommand(const CliArguments& args, const CliEnvironment& environment) {
    const ClaudeLocations& loc = environment.locations;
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
    ExportOptions options;
    options.includeMemory = !args.noMemory;
    options.includeFileHistory = !args.noFileHistory;
    options.includeFolders = args.folders;

    Progress progress(args.quiet);
    const ExportResult result = exportPackage(chosen, options, loc, destination,
                                              [&](const std::string& text) { progress.show(text); });
    progress.finish();
    for (const auto& file : result.leftOut) {
        std::cerr << printable(leftOutText(file)) << "\n";
    }
    std::cout << printable(exportDoneText(chosen.size(), destination, result.leftOut.size())) << "\n";
    return kExitSuccess;
}

} // namespace wk::cli
