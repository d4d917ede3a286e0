#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/ExportPackage.h"
#include "export/SecretScan.h"
#include "store/LocalSession.h"

namespace wk::ui {

// The export table's columns, in display order.
enum class ExportColumn { check = 0, title, secrets, kind, project, lastActivity, size };
inline constexpr int kExportColumnCount = 7;

// One comparator of the table's sort order.
struct SortComparator {
    ExportColumn column = ExportColumn::lastActivity;
    bool ascending = false;
    friend bool operator==(const SortComparator&, const SortComparator&) = default;
};

// Everything the export screen shows is derived from these fields.
struct ExportState {
    std::vector<LocalSession> sessions; // last scan, newest first
    std::set<std::string> selected;     // selectionKey()s of the rows whose checkbox is on
    bool showArchived = false;
    std::string filter;
    std::optional<SessionKind> kind; // only sessions of this kind; all without
    bool includeMemory = true;
    bool includeFileHistory = true;
    bool includeFolders = false;
    // Possible secrets replaced by a marker in the package; the package encrypted with a passphrase.
    bool maskSecrets = false;
    bool encrypt = false;
    // What the secret scan found per session id (only sessions with findings), with the options
    // above; nothing until the scan after the last reload has ended.
    std::optional<std::map<std::string, SecretSummary>> secrets;
    bool busy = false;
    std::string status;
    std::vector<std::string> leftOut; // files the last export could not take, one line each
    std::optional<std::string> errorText;
    std::vector<SortComparator> sortOrder{SortComparator{ExportColumn::lastActivity, false}};
};

inline constexpr const char* kMissingTranscriptTooltip =
    "Kein Verlauf gefunden – nur der Eintrag der Seitenleiste wird exportiert.";
inline constexpr const char* kTerminalText = "Terminal";
inline constexpr const char* kDesktopText = "Desktop";
inline constexpr const char* kTerminalTooltip =
    "Terminal-Sitzung: von Claude im Terminal geführt, ohne Eintrag in der Desktop-App. Der Import kann "
    "sie auch dort zeigen.";
// The kind filter's choices in their order, and the kind each shows (nothing: all).
inline constexpr const char* kKindFilterTexts[] = {"Desktop", "Terminal", "Alle"};
std::optional<SessionKind> kindOfFilterChoice(int choice);
int filterChoiceOfKind(const std::optional<SessionKind>& kind);

inline constexpr const char* kFoldersOptionTooltip =
    "Nimmt die Ordner der gewählten Sitzungen mit. Bei Git-Ordnern alles, was Git kennt oder nicht "
    "ignoriert, samt Verlauf (.git); Build-Ergebnisse laut .gitignore bleiben weg. Kann die Datei deutlich "
    "größer machen.";

inline constexpr const char* kMaskOptionTooltip =
    "Ersetzt mögliche Geheimnisse (Schlüssel, Token, Passwörter) in Verläufen, Begleitdateien und Memory "
    "im Paket durch «entfernt: …». Die Dateien auf diesem Rechner bleiben, wie sie sind.";
inline constexpr const char* kEncryptOptionTooltip =
    "Verschlüsselt die Export-Datei mit einem Passwort (age-Format, auch mit „age -d“ zu öffnen). Ohne das "
    "Passwort lässt sie sich nicht öffnen.";

// What a tick belongs to: the same session id can be in two accounts (after an import into a
// second one), and each row ticks alone. "accountId/orgId/sessionId".
std::string selectionKey(const LocalSession& session);

// When two ticked rows are the same session in two accounts (a package holds a session once):
// the message naming its title and both accounts; nothing otherwise.
std::optional<std::string> sameSessionTwice(const ExportState& state);

// The status line when the file manager could not be asked to show the written package.
std::string revealFailedText(const std::filesystem::path& folder);

// The visible sessions: archived ones only when shown, of the chosen kind, filtered by title or full
// cwd (case-insensitive, locale-aware), sorted stably by the sort order.
std::vector<const LocalSession*> rows(const ExportState& state);

// The selected sessions in scan order, hidden ones included.
std::vector<LocalSession> selectedSessions(const ExportState& state);

// "Nichts ausgewählt", or "3 Sitzungen, 1,2 MB".
std::string selectionSummary(const ExportState& state);

bool exportEnabled(const ExportState& state);
// The main button says what it does: "Exportieren …", or "3 Sitzungen exportieren …" once rows are ticked.
std::string exportButtonText(const ExportState& state);

// Which icons the title cell shows.
struct TitleIcons {
    bool archived = false;
    bool missingTranscripts = false;
    friend bool operator==(const TitleIcons&, const TitleIcons&) = default;
};
TitleIcons titleIcons(const LocalSession& session);

// The "Art" cell: kTerminalText or kDesktopText.
const char* kindText(const LocalSession& session);

// The "Zuletzt aktiv" cell: the display date, or "–" without a last activity.
std::string lastActivityText(const LocalSession& session);

// "Claude-Sitzungen-2025-03-01.zip" for the date text "2025-03-01", ".zip.age" when encrypted.
std::string proposedExportName(std::string_view date, bool encrypted = false);

// What the export writes with the state's options (no encryption key: that is asked for last).
ExportOptions exportOptionsOf(const ExportState& state);

// The secrets column of a row: the number of possible secrets and, for the tooltip, how many of
// which kind ("2 API-Schlüssel, 1 privater Schlüssel"); nothing for a row without findings.
struct SecretsCell {
    std::string count;
    std::string kinds;
};
std::optional<SecretsCell> secretsCell(const ExportState& state, const LocalSession& session);

// The question before an export whose sessions hold possible secrets, unless it is encrypted or
// masked already. Its buttons in order of SecretsChoice.
enum class SecretsChoice { encrypt = 0, mask, goOn, cancel };
inline constexpr const char* kSecretsQuestionTitle = "Mögliche Geheimnisse";
inline constexpr const char* kSecretsChoiceTexts[] = {"Verschlüsseln …", "Maskieren", "Trotzdem exportieren",
                                                      "Abbrechen"};
inline constexpr const char* kSecretsQuestionAdvice =
    "Verschlüsseln schützt die ganze Datei mit einem Passwort. Maskieren ersetzt die Funde im Paket "
    "durch «entfernt: …»; die Dateien auf diesem Rechner bleiben, wie sie sind.";
bool asksAboutSecrets(const ExportState& state);
// Applies the answer; false when the export is not to go on.
bool applySecretsChoice(ExportState& state, SecretsChoice choice);

// Applies a new scan: keeps surviving selections, sets the status (noSessionsText() after a scan
// that found nothing).
void applyReload(ExportState& state, std::vector<LocalSession> sessions, const ClaudeLocations& locations);

// "Alle": adds every visible row; "Keine": clears everything, hidden ones included.
void selectAllVisible(ExportState& state);
void selectNone(ExportState& state);
void setSelected(ExportState& state, const std::string& key, bool on);

// A header click: the column becomes the first comparator (ascending), or flips when it already is.
void sortByColumn(ExportState& state, ExportColumn column);

// The preselection count: an optional sign and decimal digits; anything else gives 0.
std::int64_t parseSelectCount(const std::optional<std::string>& value);

// Replaces the selection by the first `count` rows in display order (nothing when count <= 0).
void applyPreselection(ExportState& state, std::int64_t count);

} // namespace wk::ui
