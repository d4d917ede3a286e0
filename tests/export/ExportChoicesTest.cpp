/*
 * Pins two German user messages letter by letter, one for an empty search and one for a finished
 * export.
 */
#include "export/ExportChoices.h"

#include <gtest/gtest.h>

namespace wk {
namespace {

TEST(ExportChoices, TextsNameTheIndexFolderAndOnlyTheFileName) {
    EXPECT_EQ(
        noSessionsText({"/daten/Claude", "/home/anna/.claude", "/home/anna"}),
        "Keine Sitzungen in /daten/Claude/claude-code-sessions oder /home/anna/.claude/projects gefunden.");
    // One session takes the singular, and the folder in front is dropped.
    EXPECT_EQ(exportDoneText(1, "/tmp/ordner/Paket.zip"), "1 Sitzung exportiert: Paket.zip");
    EXPECT_EQ(exportDoneText(12, "x.zip"), "12 Sitzungen exportiert: x.zip");
}

} // namespace
} // namespace wk
