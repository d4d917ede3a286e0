#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/RunControl.h"
#include "import/ImportPackage.h"
#include "import/ImportPlan.h"
#include "import/ImportPreview.h"
#include "import/StoreLock.h"
#include "import/TranscriptComparison.h"
#include "store/AccountDir.h"
#include "store/ClaudeLocations.h"

namespace wk {

inline constexpr const char* kDesktopNeedsAccountText =
    "Desktop-Sitzungen brauchen ein Konto der Desktop-App. Claude öffnen, im Code-Tab eine Sitzung "
    "starten, dann erneut versuchen. Terminal-Sitzungen lassen sich auch ohne Konto importieren.";

// Sessions are named by their ids (titles repeat); a copy by its new id.
struct ImportResult {
    std::vector<std::string> imported;
    std::vector<std::string> skipped; // present sessions left as they are
    std::int64_t memoryFiles = 0;
    std::int64_t memoryKept = 0;
    std::vector<std::string> foldersCreated;
    std::vector<std::string> foldersKept;
    std::optional<std::filesystem::path> backup;
    // Stopped on request: the sessions after the last one written were not touched.
    bool stopped = false;
    std::size_t notReached = 0;
    // The check after writing: whether every imported session is listed as the desktop app will
    // list it, and otherwise one sentence per problem (see verifyImport).
    bool verified = false;
    std::vector<std::string> problems;
    // Git settings of restored repositories that could run commands and were left out,
    // "KEY (FILE)"; a repository's hooks are never restored.
    std::vector<std::string> gitSettingsDropped = {};
    // Of the imported, the terminal sessions written without an entry: the desktop app does not list
    // them, the assistant's terminal program finds them.
    std::size_t withoutEntry = 0;
    // Present sessions by what their comparison found: those the package continued are
    // among `imported`, as are the copies; the others are among `skipped`.
    std::vector<std::string> continued = {};
    std::vector<std::string> unchanged = {};
    std::vector<std::string> continuedHere = {};
    std::vector<std::string> divergedKept = {};
    std::vector<std::string> copies = {};
};

// What an import writes besides the session entries and transcripts, and how patient it is.
struct ImportOptions;
// The choice for a diverged session: its own, else the options' (nothing: as `overwrite` says).
std::optional<DivergedChoice> divergedChoiceFor(const ImportOptions& options, const std::string& sessionId);

struct ImportOptions {
    // Write present sessions whose transcripts are unchanged (or cannot be compared) again, after a
    // backup; one this machine went on with is never overwritten.
    bool overwrite = false;
    bool includeMemory = true;
    bool includeFileHistory = true;
    bool includeFolders = true; // create missing project folders from the package
    // Terminal sessions also get an entry in the account, so the desktop app lists them.
    bool desktopEntries = true;
    // Sessions that went on on both machines: skipped, imported as a copy or replacing this
    // machine's (after a backup); per session where `divergedBySession` names one. Without a choice
    // they are replaced with `overwrite` and skipped without.
    std::optional<DivergedChoice> diverged = std::nullopt;
    std::map<std::string, DivergedChoice> divergedBySession = {};
    // Comparisons a preview of this run made already (only from the same thread), or nothing.
    ComparisonCache* comparisons = nullptr;
    // How long to wait for another import into the same data to finish before giving up.
    std::chrono::milliseconds lockWait = kDefaultStoreLockWait;
};

// Writes the selected sessions of the package into this machine's data as `plan` maps them,
// backing up what it replaces, while holding the store's import lock. Without `account`, only
// terminal sessions can be imported (without entries); a chosen desktop session then fails the
// import before anything is written (kDesktopNeedsAccountText). Throws the first error
// (file-system error or TransferError; kImportRunningText when another import holds the lock). The
// stop request is asked before each session; when it says yes, the import ends there (after the
// memory of the sessions written) with `stopped` set.
// The progress text while the part of the package that opening left packed is unpacked.
inline constexpr const char* kUnpackingText = "Export-Datei wird entpackt …";

ImportResult importSessions(const ImportPackage& package, const std::set<std::string>& selected,
                            const ImportPlan& plan, const std::optional<AccountDir>& account,
                            const ImportOptions& options, const ClaudeLocations& locations,
                            const RunControl& control = {});

} // namespace wk
