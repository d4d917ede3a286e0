#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliKeys.h"
#include "cli/CliOutput.h"
#include "cli/CliSupport.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/Interruption.h"
#include "core/TransferError.h"
#include "export/ExportChoices.h"
#include "export/ExportPackage.h"
#include "export/ExportSecrets.h"
#include "import/ImportPackage.h"
#include "store/LocalSession.h"

namespace wk::cli {

namespace fs = std::filesystem;

namespace {

// A private file in the temporary folder for a package on its way to standard output.
fs::path pipeStaging() {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) {
        throw TransferError("Der temporäre Ordner fehlt oder ist kein Ordner (TMPDIR).");
    }
    // What a killed run left there goes first.
    removeStaleExtractionFolders(temporary, fs::file_time_type::clock::now() - std::chrono::hours(24));
    return temporary / (kExportStagingPrefix + newUuid() + ".zip");
}

void copyToStandardOutput(const fs::path& file) {
    // A reader that goes away (ssh ended) must give an error message and a clean exit, not a
    // silent death by SIGPIPE that leaves the staged file behind.
    std::signal(SIGPIPE, SIG_IGN);
    std::cout.flush();
    const FileHandle in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        throwFileError("open", file, errno);
    }
    std::vector<char> buffer(1 << 20);
    while (const std::size_t n = readSome(in.get(), buffer.data(), buffer.size(), file)) {
        writeAll(STDOUT_FILENO, std::string_view(buffer.data(), n), "-");
    }
}

// What the scan found, for standard error: the summary, a line per session with its counts, and
// what becomes of the findings.
std::string secretsReport(const ExportSecretScan& scan, const std::vector<LocalSession>& chosen,
                          bool masked) {
    std::string text = secretScanText(scan) + "\n";
    std::set<std::string> named;
    for (const auto& session : chosen) {
        const auto found = scan.sessions.find(session.sessionId);
        if (found != scan.sessions.end() && named.insert(session.sessionId).second) {
            // The title is often the first prompt: it is named without what it may hide.
            text += "  " + printable(quoted(shortened(maskTextSecrets(session.title), 60))) + ": " +
                    secretCountsText(found->second) + "\n";
        }
    }
    return text + (masked ? "Im Paket werden sie durch «entfernt: …» ersetzt.\n"
                          : "Mit --mask-secrets werden sie im Paket durch «entfernt: …» ersetzt.\n");
}

} // namespace

int exportCommand(const CliArguments& args, const CliEnvironment& environment) {
    const ClaudeLocations& loc = environment.locations;
    const auto sessions = loadSessions(loc);
    const auto kind = sessionKindFilter(args.kind);
    const std::set<std::string> requested(args.sessions.begin(), args.sessions.end());
    std::set<std::string> found;
    // Scan order (newest first), as the export screen passes its selection.
    std::vector<LocalSession> chosen;
    for (const auto& s : sessions) {
        // A terminal session is also known by its transcript's id, the one `claude --resume` takes.
        std::optional<std::string> byId;
        if (requested.contains(s.sessionId)) {
            byId = s.sessionId;
        } else if (s.kind == SessionKind::terminal && requested.contains(s.cliSessionIds.front())) {
            byId = s.cliSessionIds.front();
        }
        if (byId) {
            found.insert(*byId);
        }
        if (byId || (args.all && (args.archived || !s.isArchived) && (!kind || s.kind == *kind))) {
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
            throw TransferError(noSessionsText(loc));
        }
        throw TransferError("Keine Sitzungen zum Exportieren (archivierte nur mit --archived).");
    }

    // A package for a pipe is written whole first, as for a file (the archive is finished by seeking
    // back to its directory), then copied to standard output.
    const bool toPipe = *args.output == kStandardStream;
    if (toPipe && ::isatty(STDOUT_FILENO)) {
        throw TransferError(
            "Die Export-Datei würde auf das Terminal geschrieben. Die Ausgabe umleiten, etwa: "
            "wanderkiste-cli export --all --output - | ssh NEU wanderkiste-cli import -");
    }
    const fs::path destination = toPipe ? pipeStaging() : fs::absolute(fs::path(*args.output));
    std::optional<interruption::CleanupGuard> staging;
    if (toPipe) {
        staging.emplace(destination);
    }
    struct RemoveAtEnd {
        bool armed;
        const fs::path& file;
        ~RemoveAtEnd() {
            if (armed) {
                std::error_code ignored;
                fs::remove(file, ignored);
            }
        }
    } removeAtEnd{toPipe, destination};
    ExportOptions options;
    options.includeMemory = !args.noMemory;
    options.includeFileHistory = !args.noFileHistory;
    options.includeFolders = args.folders;
    options.maskSecrets = args.maskSecrets;
    // Asked before the scan and the writing, so a mistyped key or passphrase costs no time.
    options.encryptTo = encryptionOf(args);

    Progress progress(args.quiet);
    const RunControl control{.progress = [&](const std::string& text) { progress.show(text); }};
    // Before anything is written, so that a package is never made without the warning.
    const ExportSecretScan scan = scanExportSecrets(chosen, options, loc, control);
    if (!scan.sessions.empty()) {
        progress.finish();
        std::cerr << secretsReport(scan, chosen, options.maskSecrets) << std::flush;
    }
    const ExportResult result = exportPackage(chosen, options, loc, destination, control);
    progress.finish();
    for (const auto& file : result.leftOut) {
        std::cerr << printable(leftOutText(file)) << "\n";
    }
    if (toPipe) {
        copyToStandardOutput(destination);
        std::cerr << printable(exportDoneText(chosen.size(), "Standardausgabe", result.leftOut.size()))
                  << "\n";
        return kExitSuccess;
    }
    if (args.json) {
        Json ids = Json::array();
        for (const auto& session : chosen) {
            ids.push_back(session.sessionId);
        }
        std::error_code ignored;
        const auto bytes = fs::file_size(destination, ignored);
        printJson(Json{{"output", destination.string()},
                       {"bytes", ignored ? Json(nullptr) : Json(bytes)},
                       {"sessions", ids},
                       {"encrypted", options.encryptTo.has_value()},
                       {"leftOut", pathsJson(result.leftOut)}});
        return kExitSuccess;
    }
    std::cout << printable(exportDoneText(chosen.size(), destination, result.leftOut.size())) << "\n";
    return kExitSuccess;
}

} // namespace wk::cli
