/*
 * Exercises the export tab's logic as plain functions on an ExportState, with no window or event
 * loop. Most tests take the same five-session fixture, change its filter, sort order, selection or
 * busy flag, and compare what the functions then return. Row order is compared as a list of
 * session ids, while selections are sets of keys, so expected selections go through keys() first.
 * Fixture dates, sizes and titles feed the expected orders and byte sums of several tests, so a
 * changed value there has to be followed through all of them.
 */
#include "ui/ExportModel.h"

#include <limits>

#include <gtest/gtest.h>

#include "core/Display.h"

namespace wk::ui {
namespace {

// The selection keys of sessions of the tests' account-less sessions.
std::set<std::string> keys(const std::set<std::string>& ids) {
    std::set<std::string> result;
    for (const auto& id : ids) {
        // Both account parts of the key are empty here, which leaves just the slashes: "a" becomes
        // "//a".
        result.insert("//" + id);
    }
    return result;
}

// Builds a session in memory only. Without a lastActivity it counts as undated, and withTranscript
// = false leaves the transcript list empty, which is what the missing-transcript icon reacts to.
LocalSession session(std::string id, std::string title, std::string cwd, std::optional<double> lastActivity,
                     std::int64_t size = 100, bool archived = false, bool withTranscript = true) {
    LocalSession s;
    s.sessionId = std::move(id);
    s.title = std::move(title);
    s.cwd = std::move(cwd);
    s.lastActivity = lastActivity;
    s.size = size;
    s.isArchived = archived;
    if (withTranscript) {
        // Uses s.sessionId because the parameter id was already moved from above.
        s.transcripts.push_back(LocalTranscript{"cli-" + s.sessionId, "-proj", "/x.jsonl", std::nullopt});
    }
    return s;
}

// Turns the row pointers into ids, so that a failed comparison prints readable names instead of
// addresses.
std::vector<std::string> ids(const std::vector<const LocalSession*>& rows) {
    std::vector<std::string> result;
    for (const auto* s : rows) {
        result.push_back(s->sessionId);
    }
    return result;
}

// Five sessions in scan order (newest first), one archived, one without a date.
ExportState fixture() {
    // The odd values serve particular tests: "Sitzung 10" and "Sitzung 2" for sorting numbers by
    // value, the capital Ü for case folding, and the last session's missing date and transcript
    // for sorting and icons.
    ExportState state;
    state.sessions = {
        session("a", "Parser bauen", "/home/anna/Projekte/parser", 5000, 1000),
        session("b", "Sitzung 10", "/home/anna/Projekte/web/", 4000, 3000),
        session("c", "Alte Notizen", "/home/anna/notizen", 3000, 500, /*archived=*/true),
        session("d", "Sitzung 2", "/srv/ÜBERSICHT", 2000, 2000),
        session("e", "Ohne Datum", "", std::nullopt, 10, false, /*withTranscript=*/false),
    };
    return state;
}

TEST(ExportModel, RowsHideArchivedUntilShownAndSortNewestFirstWithUndatedLast) {
    ExportState state = fixture();
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"a", "b", "d", "e"}));
    // Once shown, c takes its place by date: 3000 lies between b (4000) and d (2000). The undated
    // e stays last.
    state.showArchived = true;
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(ExportModel, FilterMatchesTitleOrAnyPartOfTheWorkingFolderIgnoringCase) {
    // The archived c is hidden throughout, so it could not appear in a result even if its text
    // matched.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"parser", {"a"}},             // title, other case
        {"anna/Projekte", {"a", "b"}}, // middle of the cwd, not its last component
        {"übersicht", {"d"}},          // non-ASCII case folding
        {"sitzung", {"b", "d"}},
        {"nichts davon", {}},
        {" parser", {}}, // used as typed, without trimming
    };
    for (const auto& [filter, expected] : cases) {
        // A new state for each case, so only the one filter is in effect.
        ExportState state = fixture();
        state.filter = filter;
        EXPECT_EQ(ids(rows(state)), expected) << filter;
    }
}

TEST(ExportModel, KindFilterShowsDesktopOrTerminalSessionsOrAll) {
    ExportState state = fixture();
    // Indexes 1 and 3 are b and d; a and e keep the default kind and count as desktop sessions.
    state.sessions[1].kind = SessionKind::terminal;
    state.sessions[3].kind = SessionKind::terminal;
    const std::pair<int, std::vector<std::string>> cases[] = {
        {0, {"a", "e"}},
        {1, {"b", "d"}},
        {2, {"a", "b", "d", "e"}},
    };
    for (const auto& [choice, expected] : cases) {
        // Choice 2 stands for no restriction, which the state holds as an empty optional. The next
        // check makes sure the way back gives the same number.
        state.kind = kindOfFilterChoice(choice);
        EXPECT_EQ(filterChoiceOfKind(state.kind), choice);
        EXPECT_EQ(std::string(kKindFilterTexts[choice]), choice == 0   ? "Desktop"
                                                         : choice == 1 ? "Terminal"
                                                                       : "Alle");
        EXPECT_EQ(ids(rows(state)), expected) << choice;
    }
    // "Alle" picks only what is shown; sorting by kind puts the desktop app's sessions first.
    state.kind = SessionKind::terminal;
    selectAllVisible(state);
    EXPECT_EQ(state.selected, keys({"b", "d"}));
    // Lifts the restriction so that both kinds are listed again. Inside each kind the newest-first
    // order remains: a before e, then b before d.
    state.kind.reset();
    sortByColumn(state, ExportColumn::kind);
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"a", "e", "b", "d"}));
    EXPECT_EQ(std::string(kindText(state.sessions[1])), "Terminal");
}

TEST(ExportModel, HeaderClicksSortByColumnAndFlipDirection) {
    ExportState state = fixture();
    sortByColumn(state, ExportColumn::title);
    // Numbers inside titles compare by value: "Sitzung 2" before "Sitzung 10".
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"e", "a", "d", "b"}));
    // A second click on the same column reverses the direction; a click on another column, as with
    // size below, starts ascending again.
    sortByColumn(state, ExportColumn::title);
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"b", "d", "a", "e"}));

    sortByColumn(state, ExportColumn::size);
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"e", "a", "d", "b"}));
    EXPECT_EQ(state.sortOrder.front(), (SortComparator{ExportColumn::size, true}));

    // Ascending by date is the exact reverse of the opening order: the undated e first, then 2000,
    // 4000 and 5000.
    sortByColumn(state, ExportColumn::lastActivity);
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"e", "d", "b", "a"}));

    sortByColumn(state, ExportColumn::check); // not sortable
    EXPECT_EQ(state.sortOrder.front().column, ExportColumn::lastActivity);
}

TEST(ExportModel, SortIsStableAndEarlierComparatorsBreakTies) {
    ExportState state;
    // Titles and sizes are equal on purpose, so only the folder, the date and the scan order can
    // tell these three apart.
    state.sessions = {session("x1", "Gleich", "/p/zeta", 1, 7), session("x2", "Gleich", "/p/alpha", 2, 7),
                      session("x3", "Gleich", "/p/mitte", 3, 7)};
    state.sortOrder = {{ExportColumn::size, true}};
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"x1", "x2", "x3"})); // scan order kept
    state.sortOrder = {{ExportColumn::project, true}};
    // The title comparator has to go in front while the project one stays behind it. With alpha,
    // mitte, zeta that gives x2, x3, x1; if the older comparator were dropped, scan order would
    // give x1, x2, x3.
    sortByColumn(state, ExportColumn::title); // all titles equal: the project order decides
    EXPECT_EQ(ids(rows(state)), (std::vector<std::string>{"x2", "x3", "x1"}));
}

TEST(ExportModel, SelectionCountsHiddenSessionsAndKeepsScanOrder) {
    ExportState state = fixture();
    EXPECT_EQ(selectionSummary(state), "Nichts ausgewählt");

    state.selected = keys({"b"});
    EXPECT_EQ(selectionSummary(state), "1 Sitzung, " + formatByteCount(3000));

    // Hidden sessions still count towards the sum: 1000 + 500 + 2000 = 3500.
    state.selected = keys({"d", "c", "a"}); // c is archived and hidden
    state.filter = "parser";                // d is filtered away too
    EXPECT_EQ(selectionSummary(state), "3 Sitzungen, " + formatByteCount(3500));
    std::vector<std::string> chosen;
    for (const auto& s : selectedSessions(state)) {
        chosen.push_back(s.sessionId);
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"a", "c", "d"}));
}

TEST(ExportModel, AllAddsVisibleRowsAndNoneClearsHiddenOnesToo) {
    ExportState state = fixture();
    state.selected = keys({"c"}); // hidden archived session
    state.filter = "sitzung";
    // The filter shows b and d, and these are added to the selection. The hidden c must not be
    // lost.
    selectAllVisible(state);
    EXPECT_EQ(state.selected, (keys({"b", "c", "d"})));
    selectNone(state);
    EXPECT_TRUE(state.selected.empty());
}

TEST(ExportModel, ExportNeedsASelectionAndNoRunningExport) {
    struct Case {
        std::set<std::string> selected;
        bool busy;
        bool enabled;
    };
    // Only the second case may export: something is selected and nothing is running. A running
    // export blocks the button with or without a selection.
    const Case cases[] = {{{}, false, false}, {{"a"}, false, true}, {{"a"}, true, false}, {{}, true, false}};
    for (const auto& c : cases) {
        ExportState state = fixture();
        state.selected = keys(c.selected);
        state.busy = c.busy;
        EXPECT_EQ(exportEnabled(state), c.enabled) << c.selected.size() << c.busy;
    }
    // The button says what it will do.
    ExportState state = fixture();
    EXPECT_EQ(exportButtonText(state), "Exportieren …");
    state.selected = keys({"a"});
    EXPECT_EQ(exportButtonText(state), "1 Sitzung exportieren …");
    state.selected = keys({"a", "b"});
    EXPECT_EQ(exportButtonText(state), "2 Sitzungen exportieren …");
}

TEST(ExportModel, TitleIconsMarkArchivedSessionsAndMissingTranscripts) {
    const ExportState state = fixture();
    // The first flag means archived, the second means no transcript.
    EXPECT_EQ(titleIcons(state.sessions[0]), (TitleIcons{false, false}));
    EXPECT_EQ(titleIcons(state.sessions[2]), (TitleIcons{true, false}));
    EXPECT_EQ(titleIcons(state.sessions[4]), (TitleIcons{false, true}));
    EXPECT_EQ(lastActivityText(state.sessions[4]), "–");
    EXPECT_EQ(lastActivityText(state.sessions[0]), displayDate(5000));
}

TEST(ExportModel, ReloadKeepsSurvivingSelectionsAndReportsAnEmptyIndex) {
    ExportState state = fixture();
    // No session has the key of "gone", so the reload has to drop it.
    state.selected = keys({"a", "gone"});
    state.status = "2 Sitzungen exportiert: alt.zip";
    // A reload that finds sessions also clears the message of the previous export.
    applyReload(state, fixture().sessions, {"/daten/Claude", "/daten/config", "/home/anna"});
    EXPECT_EQ(state.selected, (keys({"a"})));
    EXPECT_EQ(state.status, "");

    // With no sessions left, the status names the first two locations, each with its subfolder,
    // and the selection empties.
    applyReload(state, {}, {"/daten/Claude", "/daten/config", "/home/anna"});
    EXPECT_TRUE(state.selected.empty());
    EXPECT_FALSE(exportEnabled(state));
    EXPECT_EQ(state.status,
              "Keine Sitzungen in /daten/Claude/claude-code-sessions oder /daten/config/projects gefunden.");
}

TEST(ExportModel, FixedTexts) {
    EXPECT_EQ(proposedExportName("2025-03-01"), "Claude-Sitzungen-2025-03-01.zip");
    // The second argument says that the package is encrypted, which adds ".age" to the name.
    EXPECT_EQ(proposedExportName("2025-03-01", true), "Claude-Sitzungen-2025-03-01.zip.age");
}

TEST(ExportModel, SelectCountAcceptsOnlySignedDecimalIntegers) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Anything but an optional sign followed by digits gives 0, as do surrounding spaces. Both
    // limits of the 64-bit range still parse, but one past the maximum gives 0 and is not clamped.
    const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
        {"3", 3},
        {"+3", 3},
        {"-2", -2},
        {"007", 7},
        {"0", 0},
        {std::nullopt, 0},
        {"", 0},
        {"drei", 0},
        {" 3", 0},
        {"3 ", 0},
        {"3x", 0},
        {"+", 0},
        {"--3", 0},
        {"1e3", 0},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9223372036854775808", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseSelectCount(text), expected) << text.value_or("<unset>");
    }
}

TEST(ExportModel, PreselectionTakesTheFirstRowsInDisplayOrder) {
    ExportState state = fixture();
    sortByColumn(state, ExportColumn::size); // e(10) a(1000) d(2000) b(3000); c hidden
    state.selected = keys({"c"});
    // Replaces the selection instead of adding to it: the hidden c goes, and the first three rows
    // by size come in.
    applyPreselection(state, 3);
    EXPECT_EQ(state.selected, (keys({"e", "a", "d"})));

    // A count beyond the number of rows takes all four visible ones; c is hidden and stays out.
    applyPreselection(state, 99);
    EXPECT_EQ(state.selected, (keys({"a", "b", "d", "e"})));

    // Zero and negative counts mean no preselection. They leave the four ticks from the step
    // before as they are and do not clear them.
    for (const std::int64_t none : {0, -2}) {
        applyPreselection(state, none);
        EXPECT_EQ(state.selected.size(), 4u);
    }
}

} // namespace
} // namespace wk::ui
