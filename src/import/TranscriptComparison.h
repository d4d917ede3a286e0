#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "import/ImportPackage.h"
#include "import/ImportPlan.h"
#include "import/PathMapper.h"
#include "package/Manifest.h"

namespace wk {

// Transcripts are append-only lists of records, one per line, so two copies of one can be told
// apart exactly: equal, one the start of the other, or apart after a shared start.
struct TranscriptComparison {
    std::size_t packageOnly = 0; // lines after those that only the package has
    std::size_t localOnly = 0;   // lines after those that only this machine has
    friend bool operator==(const TranscriptComparison&, const TranscriptComparison&) = default;
};

// Compares a packaged transcript, as `mapper` rewrites it for this machine, with the local one line by
// line: two lines are the same record when both carry the same "uuid", or (where one has none) when
// their bytes are equal after the rewrite. A missing local file counts as empty. Both files are read
// once, piece by piece. Throws std::filesystem::filesystem_error when one cannot be read.
TranscriptComparison compareTranscripts(const std::filesystem::path& packaged,
                                        const std::filesystem::path& local, const PathMapper& mapper);

// What happened to a session that is on both machines.
enum class SessionHistory {
    unchanged,          // the same records on both sides: nothing to write
    continuedInPackage, // this machine has an earlier state: the package's continues it
    continuedHere,      // the package has an earlier state: this machine went on
    diverged,           // both went on after a shared start
};

struct SessionComparison {
    SessionHistory history = SessionHistory::unchanged;
    std::size_t newEntries = 0;   // records the package adds
    std::size_t localEntries = 0; // records only this machine has
    friend bool operator==(const SessionComparison&, const SessionComparison&) = default;
};

// Compares every transcript of a session that is present here with the local one where `plan` puts
// it (a missing one is an earlier, empty state). Throws like compareTranscripts.
SessionComparison compareSession(const ImportPackage& package, const ManifestSession& session,
                                 const ImportPlan& plan);

// What to do with a session that went on on both machines.
enum class DivergedChoice { skip, copy, replace };

// What the import does with a present session.
enum class PresentAction { write, skip, copy };

// A present session is written when the package continues it (its old files are backed up), never
// when this machine went on, by `diverged` when both did (without a choice: replaced with `overwrite`,
// else skipped); without a comparison (no transcripts, or one unreadable) and when unchanged, as
// `overwrite` says.
PresentAction presentAction(const std::optional<SessionComparison>& history, bool overwrite,
                            std::optional<DivergedChoice> diverged = std::nullopt);

// The status text of a present session by its history, with its counts: "unverändert",
// "in der Datei weitergeführt (12 neue Einträge)", "hier weitergeführt (hier 4 Einträge neuer)",
// "auseinandergelaufen (3 neue Einträge, hier 2 Einträge neuer)".
std::string sessionHistoryText(const SessionComparison& comparison);

} // namespace wk
