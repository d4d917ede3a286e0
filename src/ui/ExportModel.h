#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/LocalSession.h"

namespace wk::ui {

// The export table's columns, in display order.
enum class ExportColumn { check = 0, title, kind, project, lastActivity, size };
inline constexpr int kExportColumnCount = 6;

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

// "Claude-Sitzungen-2025-03-01.zip" for the date text "2025-03-01".
std::string proposedExportName(std::string_view date);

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
