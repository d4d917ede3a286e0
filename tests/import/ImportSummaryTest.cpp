/*
 * Pins the German texts that describe an import and a package, down to each line break. A table of
 * results goes through importSummaryText and is compared as whole strings, so the order of the
 * lines and the pieces left out count as much as the wording. The package line is tested apart, on
 * small manifests built by manifestFrom. The tests share only constant text and touch no files.
 */
#include "import/ImportSummary.h"

#include <gtest/gtest.h>

#include <ostream>

#include "core/Display.h"

namespace wk {
namespace {

// Begins with a blank line, so it is appended straight to the last line of a summary. Cases leave
// it out where nothing was imported, or where all imported sessions are terminal sessions without
// an entry.
const std::string kClosing = "\n\nClaude jetzt (neu) öffnen, die Sitzungen erscheinen in der Seitenleiste.";

struct SummaryCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there, such as letters and digits.
    const char* name;
    // The cases fill this by position: a member added or moved in the middle of ImportResult
    // shifts their values. Members left off at the end get their defaults; only the two cases
    // about sessions without entries go on to the last count.
    ImportResult result;
    std::string expected;
};

// Test output names the case, not the bytes of the struct.
void PrintTo(const SummaryCase& c, std::ostream* out) {
    *out << c.name;
}

class Summary : public testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, JoinsOnlyThePiecesThatApply) {
    EXPECT_EQ(importSummaryText(GetParam().result), GetParam().expected);
}

// Pieces with nothing to say vanish: with 0 new and 0 kept memory files there is no memory line,
// but 0 new and 3 kept still give one. Of 7 kept folders 5 are named and the rest become "2
// weitere". A passed check is reported only if sessions were imported, while problems get their
// lines even with the flag false. With 2 of 2 sessions lacking entries the terminal hint replaces
// the closing; with 1 of 2 it follows it.
INSTANTIATE_TEST_SUITE_P(
    Results, Summary,
    testing::Values(
        SummaryCase{"TwoImportedOnly",
                    {{"a", "b"}, {}, 0, 0, {}, {}, {}, false, 0, false, {}},
                    "2 Sitzungen importiert." + kClosing},
        SummaryCase{"SingularForOne",
                    {{"a"}, {"b"}, 0, 0, {"/x"}, {"/y"}, {}, false, 0, false, {}},
                    "1 Sitzung importiert.\n1 übersprungen (bereits vorhanden).\n1 Projektordner angelegt.\n"
                    "1 Projektordner belassen (vorhanden oder nicht anzulegen):\n  /y" +
                        kClosing},
        SummaryCase{"KeptMemoryAloneStillCounts",
                    {{}, {}, 0, 3, {}, {}, {}, false, 0, false, {}},
                    // Nothing written: nothing to open Claude for.
                    "0 Sitzungen importiert.\nMemory: 0 Dateien neu, 3 vorhandene belassen."},
        SummaryCase{"Everything",
                    {{"a", "b", "c"},
                     {"d", "e"},
                     12,
                     4,
                     {"/p", "/q"},
                     {"/r"},
                     std::filesystem::path("/home/u/.claude/backups/wanderkiste-20250301-140509"),
                     false,
                     0,
                     false,
                     {}},
                    "3 Sitzungen importiert.\n2 übersprungen (bereits vorhanden).\n"
                    "Memory: 12 Dateien neu, 4 vorhandene belassen.\n2 Projektordner angelegt.\n"
                    "1 Projektordner belassen (vorhanden oder nicht anzulegen):\n  /r\n"
                    "Sicherung der alten Dateien: /home/u/.claude/backups/wanderkiste-20250301-140509" +
                        kClosing},
        SummaryCase{
            "ManyKeptFoldersNamedUpToFive",
            {{}, {"a"}, 0, 0, {}, {"/1", "/2", "/3", "/4", "/5", "/6", "/7"}, {}, false, 0, false, {}},
            "0 Sitzungen importiert.\n1 übersprungen (bereits vorhanden).\n"
            "7 Projektordner belassen (vorhanden oder nicht anzulegen):\n"
            "  /1\n  /2\n  /3\n  /4\n  /5\n  … und 2 weitere"},
        SummaryCase{"NothingWrittenNothingChecked",
                    {{}, {"a"}, 0, 0, {}, {}, {}, false, 0, true, {}},
                    "0 Sitzungen importiert.\n1 übersprungen (bereits vorhanden)."},
        SummaryCase{"CheckedAndVisible",
                    {{"a", "b"}, {}, 0, 0, {}, {}, {}, false, 0, true, {}},
                    "2 Sitzungen importiert.\nGeprüft: alle 2 Sitzungen sind in Claude sichtbar." + kClosing},
        SummaryCase{"TerminalSessionsWithoutEntries",
                    {{"a", "b"}, {}, 0, 0, {}, {}, {}, false, 0, true, {}, {}, 2},
                    "2 Sitzungen importiert.\nGeprüft: alle 2 Sitzungen liegen, wo Claude sie sucht.\n\n"
                    "Terminal-Sitzungen setzt „claude --resume“ im Terminal fort."},
        SummaryCase{"SomeWithoutEntries",
                    {{"a", "b"}, {}, 0, 0, {}, {}, {}, false, 0, false, {}, {}, 1},
                    "2 Sitzungen importiert." + kClosing +
                        "\nTerminal-Sitzungen setzt „claude --resume“ im Terminal fort."},
        SummaryCase{
            "OneLinePerProblem",
            {{"a", "b"},
             {},
             0,
             0,
             {},
             {},
             {},
             false,
             0,
             false,
             {"„a“: fehlt in der Sitzungsliste von Claude.", "„b“: Verlauf fehlt: /c/projects/-x/cli.jsonl"}},
            "2 Sitzungen importiert.\nGeprüft: „a“: fehlt in der Sitzungsliste von Claude.\n"
            "Geprüft: „b“: Verlauf fehlt: /c/projects/-x/cli.jsonl" +
                kClosing}),
    [](const auto& test) { return std::string(test.param.name); });

Manifest manifestFrom(std::string sourceOS, std::string createdAt, int sessions) {
    Manifest m;
    m.sourceOS = std::move(sourceOS);
    m.sourceHome = "/home/anna";
    m.createdAt = std::move(createdAt);
    // The entries stay blank because the package line needs only their number. The count must not
    // be negative: the cast would turn it into a huge size and resize would throw.
    m.sessions.resize(static_cast<std::size_t>(sessions));
    return m;
}

// The match is exact and case-sensitive: "windows" gives "Windows", but "Windows" itself falls
// through to "macOS", as do an empty and an unknown value.
TEST(PackageSummaryLine, NamesTheSystemByItsExactValue) {
    const struct {
        const char* sourceOS;
        const char* shown;
    } cases[] = {{"windows", "Windows"}, {"linux", "Linux"},   {"macos", "macOS"},
                 {"", "macOS"},          {"Windows", "macOS"}, {"freebsd", "macOS"}};
    for (const auto& c : cases) {
        EXPECT_EQ(packageSummaryLine(manifestFrom(c.sourceOS, "kein Datum", 1)),
                  std::string("1 Sitzung von ") + c.shown + " (/home/anna), erstellt kein Datum")
            << c.sourceOS;
    }
}

TEST(PackageSummaryLine, ShowsAParsableDateLocallyAndAnyOtherVerbatim) {
    // A space instead of "T" and no zone make this date unparsable here, so it comes back
    // unchanged. Zero sessions take the plural form.
    EXPECT_EQ(packageSummaryLine(manifestFrom("windows", "2025-03-01 14:05:09", 0)),
              "0 Sitzungen von Windows (/home/anna), erstellt 2025-03-01 14:05:09");
    const auto millis = parseIso8601("2025-03-01T14:05:09Z");
    // Stops the test before the empty result would be dereferenced below.
    ASSERT_TRUE(millis);
    // The expected date comes from displayDate rather than a literal, so the test holds in
    // whatever time zone it runs.
    EXPECT_EQ(packageSummaryLine(manifestFrom("linux", "2025-03-01T14:05:09Z", 3)),
              "3 Sitzungen von Linux (/home/anna), erstellt " + displayDate(*millis));
}

} // namespace
} // namespace wk
