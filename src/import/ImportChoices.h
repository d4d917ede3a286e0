#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "import/ImportPreview.h"
#include "import/PathMapper.h"
#include "package/Manifest.h"
#include "store/AccountDir.h"

namespace wk {

// The decisions and texts the import screen and the command line share, so that both show a
// package the same way.

// Whether a package was written on Windows; its paths are then compared the Windows way.
bool isWindowsPackage(const Manifest& manifest);

// The account an import goes to by default: the one the package's first session came from, when
// it exists here, else the first account; nothing without accounts.
std::optional<AccountDir> defaultAccount(const Manifest& manifest, const std::vector<AccountDir>& accounts);

// The rule every import starts with: the package's home folder becomes this machine's home folder,
// resolved where it is reached through a link (the assistant names project folders after the
// resolved path).
PathRule defaultPathRule(const Manifest& manifest, const std::string& home);

// The default rule followed by the user's rules; a rule of the user's for the package's home folder
// takes the default rule's place.
std::vector<PathRule> withDefaultRule(const Manifest& manifest, const std::string& home,
                                      std::vector<PathRule> userRules);

// The sources that two rules share with different targets, as the first of them spells it: which
// one should win is the user's to say, so the import waits until none is left.
std::vector<std::string> ruleConflicts(const Manifest& manifest, const std::vector<PathRule>& rules);
// "Zwei Regeln für „/Users/anna“ mit verschiedenen Zielen: bitte eine ändern oder entfernen."
std::string ruleConflictText(const std::string& source);

// A rule's target as typed, with a leading "~" standing for this machine's home (a shell leaves it
// after "=", and people type it in the rule fields).
std::string expandHome(const std::string& target, const std::string& home);
std::vector<PathRule> withHomeExpanded(std::vector<PathRule> rules, const std::string& home);
// The complete rules (both sides filled in) whose target, "~" expanded, is not an absolute path of
// this machine; while there are any, the import waits: a relative folder would land wherever the
// program happens to run.
std::vector<PathRule> relativeTargetRules(const std::vector<PathRule>& rules, const std::string& home);
std::string relativeTargetText(const std::string& target);

// The heading over the rules derived from the package, which the user does not edit.
inline constexpr const char* kDerivedRulesHeading = "Folgt den Sitzungen (Claudes Datenordner)";

// The sessions chosen before the user picks: all that are not yet in the target account, or that the
// package continued, and bring a transcript (without one Claude lists the session but cannot open
// it), and that can be imported here (a desktop session needs an account).
// Diverged sessions are chosen when `diverged` imports them.
std::set<std::string> preselectedSessions(const std::vector<ImportPreview>& rows,
                                          std::optional<DivergedChoice> diverged = std::nullopt);

// What happens to a row's target folder.
enum class FolderStatus { exists, willBeCreated, missing };
FolderStatus folderStatus(const ImportPreview& row, bool includeFolders);
// One sentence on a folder status, e.g. "Ordner vorhanden".
const char* folderStatusText(FolderStatus status);
// The row's folder text: as above, or why a packed folder is not created
// ("Ordner wird nicht angelegt: versteckter Ordner").
std::string folderStatusText(const ImportPreview& row, bool includeFolders);

// A row's status: new, or for a present one how its history relates (sessionHistoryText) and what
// the import does with it, or, without a comparison, to be overwritten or present and skipped
// (without `overwrite`), or kNeedsAccountText; "Verlauf fehlt" added for a session that brings no
// transcript.
// A row that is not `chosen` says only what it is ("vorhanden", how its history relates), not what
// an import would do with it.
std::string importStatusText(const ImportPreview& row, bool overwrite,
                             std::optional<DivergedChoice> diverged = std::nullopt, bool chosen = true);
// The same in one or two words, for a narrow table: "neu", "vorhanden", "ersetzen", "unverändert",
// "fortsetzen", "hier neuer", "als Kopie", "auseinander", "ohne Konto".
std::string importStatusWord(const ImportPreview& row, bool overwrite,
                             std::optional<DivergedChoice> diverged = std::nullopt);
// A folder status in one or two words: "vorhanden", "wird angelegt", "fehlt".
const char* folderStatusWord(FolderStatus status);
inline constexpr const char* kTranscriptMissingText = "Verlauf fehlt";
inline constexpr const char* kNeedsAccountText = "braucht ein Konto der Desktop-App";

// For a row whose folder will be created from the package: what in it could start code once it is
// opened, "Kann beim Öffnen Code starten: .envrc, .mcp.json, tools/run" (at most five, then "… und N
// weitere"), or nothing.
std::optional<std::string> mayRunCodeText(const ImportPreview& row, bool includeFolders);

// The warning of a row whose folder shares its project key with `other`: "Teilt den Datenordner mit
// „OTHER“."
std::string sharedKeyText(const std::string& other);

// The desktop app reads its session list only at start, so an import should happen while it is
// closed.
inline constexpr const char* kAppRunningTitle = "Claude läuft noch";
inline constexpr const char* kAppRunningAdvice =
    "Claude liest die Seitenleiste beim Start ein. Am besten Claude jetzt beenden und nach dem Import "
    "wieder öffnen.";
inline constexpr const char* kQuittingAppText = "Claude wird beendet …";
inline constexpr const char* kQuitFailedText =
    "Claude ließ sich nicht beenden. Bitte Claude von Hand beenden und dann erneut importieren.";

// How texts name the computer the program runs on: "Mac" in the macOS build, "Rechner" elsewhere.
#ifdef __APPLE__
inline constexpr const char* kThisMachine = "Mac";
#else
inline constexpr const char* kThisMachine = "Rechner";
#endif
// The heading of the target folder column: "Ordner auf diesem Rechner".
std::string targetFolderHeading();
// The placeholder of a rule's target field: "Pfad auf diesem Rechner".
std::string targetPathPlaceholder();

// The first lines of the summary of an import stopped on request: "Import gestoppt: 33 Sitzungen
// bearbeitet, 139 nicht mehr."
std::string importStoppedText(std::size_t handled, std::size_t notReached);

} // namespace wk
