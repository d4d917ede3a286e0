#pragma once

#include <string>

#include "import/ImportSessions.h"
#include "package/Manifest.h"

namespace wk {

// The German summary of a finished import, e.g. "2 Sitzungen importiert.\n\nClaude jetzt (neu)
// öffnen, …"; optional lines for skipped sessions, memory, folders, the backup folder and the check
// after writing.
std::string importSummaryText(const ImportResult& result);

// "N Sitzungen von SYSTEM (HOME), erstellt DATE" for a package's manifest; DATE is shown as a
// local date when createdAt parses, verbatim otherwise.
std::string packageSummaryLine(const Manifest& manifest);

// The warning shown when this machine has no account folder to import into.
inline constexpr const char* kNoAccountText =
    "Kein Konto-Ordner gefunden. Claude öffnen, im Code-Tab eine Sitzung starten, dann erneut versuchen.";

} // namespace wk
