#pragma once

#include <optional>
#include <string>
#include <vector>

#include "import/ImportSessions.h"
#include "package/Manifest.h"
#include "store/AccountDir.h"

namespace wk {

// The German summary of a finished import, e.g. "2 Sitzungen importiert.\n\nClaude jetzt (neu)
// öffnen, …"; optional lines for skipped sessions, memory, folders, the backup folder and the check
// after writing.
std::string importSummaryText(const ImportResult& result);

// "N Sitzungen von SYSTEM (HOME), erstellt DATE" for a package's manifest; DATE is shown as a
// local date when createdAt parses, verbatim otherwise.
std::string packageSummaryLine(const Manifest& manifest);

// The account an import goes to by default: the one the package's first session came from, when
// it exists here, else the first account; nothing without accounts.
std::optional<AccountDir> defaultAccount(const Manifest& manifest, const std::vector<AccountDir>& accounts);

// The warning shown when this machine has no account folder to import into.
inline constexpr const char* kNoAccountText =
    "Kein Konto-Ordner gefunden. Claude öffnen, im Code-Tab eine Sitzung starten, dann erneut versuchen.";

} // namespace wk
