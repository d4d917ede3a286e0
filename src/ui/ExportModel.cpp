#include "ui/ExportModel.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/Display.h"
#include "export/ExportChoices.h"

namespace wk::ui {

namespace {

// Sessions without a last activity sort as if they were from 0001-01-01T00:00:00Z.
constexpr double kDistantPastMillis = -62135596800000.0;

double activityKey(const LocalSession& s) {
    return s.lastActivity.value_or(kDistantPastMillis);
}

// Text sort keys compare like a file manager does: by the user's locale, ignoring case, with
// digit runs compared as numbers ("Sitzung 2" before "Sitzung 10").
int compareText(const std::string& a, const std::string& b) {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status)) {
            return std::unique_ptr<icu::Collator>();
        }
        c->setStrength(icu::Collator::SECONDARY);
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return c;
    }();
    if (!collator) {
        return a.compare(b);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto result = collator->compareUTF8(a, b, status);
    if (U_FAILURE(status)) {
        return a.compare(b);
    }
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::size_t secretCount(const ExportState& state, const LocalSession& s) {
    if (!state.secrets) {
        return 0;
    }
    const auto found = state.secrets->find(s.sessionId);
    return found == state.secrets->end() ? 0 : found->second.total();
}

int compareBy(const ExportState& state, ExportColumn column, const LocalSession& a, const LocalSession& b) {
    switch (column) {
    case ExportColumn::title:
        return compareText(a.title, b.title);
    case ExportColumn::secrets: {
        const std::size_t x = secretCount(state, a), y = secretCount(state, b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case ExportColumn::kind:
        return static_cast<int>(a.kind) - static_cast<int>(b.kind);
    case ExportColumn::project:
        return compareText(projectName(a.cwd), projectName(b.cwd));
    case ExportColumn::lastActivity: {
        const double x = activityKey(a), y = activityKey(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case ExportColumn::size:
        return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
    case ExportColumn::check:
        break;
    }
    return 0;
}

bool visible(const ExportState& state, const LocalSession& s) {
    if ((s.isArchived && !state.showArchived) || (state.kind && s.kind != *state.kind)) {
        return false;
    }
    if (state.filter.empty()) {
        return true;
    }
    return containsIgnoringCase(s.title, state.filter) || containsIgnoringCase(s.cwd, state.filter);
}

} // namespace

std::string selectionKey(const LocalSession& session) {
    return session.account.accountId + "/" + session.account.orgId + "/" + session.sessionId;
}

std::optional<std::string> sameSessionTwice(const ExportState& state) {
    std::map<std::string, const LocalSession*> ticked;
    for (const auto& s : state.sessions) {
        if (state.selected.count(selectionKey(s)) == 0) {
            continue;
        }
        const auto [first, added] = ticked.emplace(s.sessionId, &s);
        if (!added) {
            return sameSessionTwiceText(s.title, first->second->account.label(), s.account.label());
        }
    }
    return std::nullopt;
}

std::string revealFailedText(const std::filesystem::path& folder) {
    return "Der Ordner ließ sich nicht im Dateimanager zeigen. Die Datei liegt in " + folder.string();
}

std::vector<const LocalSession*> rows(const ExportState& state) {
    std::vector<const LocalSession*> result;
    for (const auto& s : state.sessions) {
        if (visible(state, s)) {
            result.push_back(&s);
        }
    }
    std::stable_sort(result.begin(), result.end(), [&](const LocalSession* a, const LocalSession* b) {
        for (const auto& comparator : state.sortOrder) {
            const int c = compareBy(state, comparator.column, *a, *b);
            if (c != 0) {
                return comparator.ascending ? c < 0 : c > 0;
            }
        }
        return false;
    });
    return result;
}

std::vector<LocalSession> selectedSessions(const ExportState& state) {
    std::vector<LocalSession> result;
    for (const auto& s : state.sessions) {
        if (state.selected.count(selectionKey(s)) != 0) {
            result.push_back(s);
        }
    }
    return result;
}

std::string selectionSummary(const ExportState& state) {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    for (const auto& s : state.sessions) {
        if (state.selected.count(selectionKey(s)) != 0) {
            ++count;
            bytes += s.size;
        }
    }
    if (count == 0) {
        return "Nichts ausgewählt";
    }
    return std::to_string(count) + " Sitzung" + (count == 1 ? "" : "en") + ", " + formatByteCount(bytes);
}

std::string exportButtonText(const ExportState& state) {
    return state.selected.empty() ? std::string("Exportieren …")
                                  : countOf(state.selected.size(), "Sitzung", "Sitzungen") + " exportieren …";
}

bool exportEnabled(const ExportState& state) {
    return !state.selected.empty() && !state.busy;
}

TitleIcons titleIcons(const LocalSession& session) {
    return TitleIcons{session.isArchived, session.transcripts.empty() || session.transcriptUnavailable};
}

const char* kindText(const LocalSession& session) {
    return session.kind == SessionKind::terminal ? kTerminalText : kDesktopText;
}

std::optional<SessionKind> kindOfFilterChoice(int choice) {
    return choice == 0   ? std::optional(SessionKind::desktop)
           : choice == 1 ? std::optional(SessionKind::terminal)
                         : std::nullopt;
}

int filterChoiceOfKind(const std::optional<SessionKind>& kind) {
    return !kind ? 2 : *kind == SessionKind::desktop ? 0 : 1;
}

std::string lastActivityText(const LocalSession& session) {
    return session.lastActivity ? displayDate(*session.lastActivity) : std::string("–");
}

std::string proposedExportName(std::string_view date, bool encrypted) {
    return "Claude-Sitzungen-" + std::string(date) + (encrypted ? ".zip.age" : ".zip");
}

ExportOptions exportOptionsOf(const ExportState& state) {
    return ExportOptions{.includeMemory = state.includeMemory,
                         .includeFileHistory = state.includeFileHistory,
                         .includeFolders = state.includeFolders,
                         .maskSecrets = state.maskSecrets};
}

std::optional<SecretsCell> secretsCell(const ExportState& state, const LocalSession& session) {
    if (!state.secrets) {
        return std::nullopt;
    }
    const auto found = state.secrets->find(session.sessionId);
    if (found == state.secrets->end() || found->second.empty()) {
        return std::nullopt;
    }
    return SecretsCell{std::to_string(found->second.total()), secretCountsText(found->second)};
}

bool asksAboutSecrets(const ExportState& state) {
    return !state.encrypt && !state.maskSecrets;
}

bool applySecretsChoice(ExportState& state, SecretsChoice choice) {
    switch (choice) {
    case SecretsChoice::encrypt:
        state.encrypt = true;
        return true;
    case SecretsChoice::mask:
        state.maskSecrets = true;
        return true;
    case SecretsChoice::goOn:
        return true;
    case SecretsChoice::cancel:
        break;
    }
    return false;
}

void applyReload(ExportState& state, std::vector<LocalSession> sessions, const ClaudeLocations& locations) {
    state.sessions = std::move(sessions);
    std::set<std::string> present;
    for (const auto& s : state.sessions) {
        present.insert(selectionKey(s));
    }
    std::erase_if(state.selected, [&](const std::string& id) { return present.count(id) == 0; });
    state.status = state.sessions.empty() ? noSessionsText(locations) : std::string();
    state.secrets.reset(); // the new sessions are scanned anew
}

void selectAllVisible(ExportState& state) {
    for (const LocalSession* s : rows(state)) {
        state.selected.insert(selectionKey(*s));
    }
}

void selectNone(ExportState& state) {
    state.selected.clear();
}

void setSelected(ExportState& state, const std::string& key, bool on) {
    if (on) {
        state.selected.insert(key);
    } else {
        state.selected.erase(key);
    }
}

void sortByColumn(ExportState& state, ExportColumn column) {
    if (column == ExportColumn::check) {
        return;
    }
    if (!state.sortOrder.empty() && state.sortOrder.front().column == column) {
        state.sortOrder.front().ascending = !state.sortOrder.front().ascending;
        return;
    }
    // The earlier comparators stay behind the new one and break its ties.
    std::erase_if(state.sortOrder, [&](const SortComparator& c) { return c.column == column; });
    state.sortOrder.insert(state.sortOrder.begin(), SortComparator{column, true});
}

std::int64_t parseSelectCount(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return 0;
    }
    std::string_view text = *value;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // Parse the magnitude as unsigned so that the most negative value is still in range.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        return magnitude <= max + 1 ? static_cast<std::int64_t>(0 - magnitude) : 0;
    }
    return magnitude <= max ? static_cast<std::int64_t>(magnitude) : 0;
}

void applyPreselection(ExportState& state, std::int64_t count) {
    if (count <= 0) {
        return;
    }
    std::set<std::string> chosen;
    const auto visibleRows = rows(state);
    for (std::size_t i = 0; i < visibleRows.size() && static_cast<std::int64_t>(i) < count; ++i) {
        chosen.insert(selectionKey(*visibleRows[i]));
    }
    state.selected = std::move(chosen);
}

} // namespace wk::ui
