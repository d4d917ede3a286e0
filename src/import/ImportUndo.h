#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "import/ImportJournal.h"
#include "store/ClaudeLocations.h"

namespace wk {

// What undoing the last import did or, in a dry run, would do. Paths are full paths.
struct UndoReport {
    double importedAt = 0; // when the undone import ran, milliseconds since 1970
    std::int64_t sessions = 0;
    std::vector<std::filesystem::path> restored; // brought back from the backup
    // Files and project folders the import created, and what it wrote into a folder that was there
    std::vector<std::filesystem::path> removed;
    std::vector<std::filesystem::path> kept; // changed since the import: left as they are
};

// The newest import in the backups of `locations` that has not been undone: its backup folder and
// journal, or nothing. A journal that cannot be read is passed over.
struct LastImport {
    std::filesystem::path backupFolder;
    ImportJournal journal;
};
std::optional<LastImport> findLastImport(const ClaudeLocations& locations);

// Undoes the last import that has not been undone: replaced and removed files come back from the
// backup, created files, created project folders and the folders the import made in the store and
// above its project folders (once empty) are removed; a project folder that was there before the
// import stays. A file or project folder that changed since the import is kept and listed. Each step
// is atomic and a step already done is recognised, so after a crash running it again finishes the
// job. With `dryRun` nothing is changed. Nothing when there is nothing to undo. Holds the store's
// import lock (not for a dry run).
std::optional<UndoReport> undoLastImport(const ClaudeLocations& locations, bool dryRun);

// "Import vom DATUM (K Sitzungen) rückgängig gemacht: N Dateien wiederhergestellt, M entfernt." and a line
// per kept file; a dry run says what would happen.
std::string undoSummaryText(const UndoReport& report, bool dryRun);

inline constexpr const char* kNothingToUndoText = "Kein Import zum Rückgängigmachen.";

} // namespace wk
