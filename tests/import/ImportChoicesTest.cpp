#include "import/ImportChoices.h"

#include <gtest/gtest.h>

namespace wk {
namespace {

TEST(ImportChoices, FolderStatusFollowsExistenceThePackageAndTheFoldersOption) {
    struct Case {
        bool cwdExists;
        bool inPackage;
        bool includeFolders;
        const char* newCwd;
        FolderStatus expected;
    };
    const Case cases[] = {
        {true, false, false, "/home/max/app", FolderStatus::exists},
        {true, true, true, "/home/max/app", FolderStatus::exists},
        {false, true, true, "/home/max/app", FolderStatus::willBeCreated},
        {false, true, false, "/home/max/app", FolderStatus::missing},      // option off
        {false, true, true, "C:\\Users\\Max\\App", FolderStatus::missing}, // unmapped Windows path
        {false, true, true, "relativ/app", FolderStatus::missing},
        {false, false, true, "/home/max/app", FolderStatus::missing},
    };
    for (const auto& c : cases) {
        ImportPreview row;
        row.cwdExists = c.cwdExists;
        row.folderInPackage = c.inPackage;
        row.newCwd = c.newCwd;
        EXPECT_EQ(folderStatus(row, c.includeFolders), c.expected) << c.newCwd << c.includeFolders;
    }

    const std::pair<FolderStatus, const char*> texts[] = {
        {FolderStatus::exists, "Ordner vorhanden"},
        {FolderStatus::willBeCreated, "Ordner fehlt und wird aus der Export-Datei angelegt."},
        {FolderStatus::missing,
         "Ordner fehlt – Sitzung erscheint, Claude kann dort aber nicht weiterarbeiten."},
    };
    for (const auto& [status, text] : texts) {
        EXPECT_STREQ(folderStatusText(status), text);
    }
}

// A packed folder that may not be created here says why, wherever the folder status is shown.
TEST(ImportChoices, ARefusedFolderIsMissingAndSaysWhy) {
    ImportPreview row;
    row.folderInPackage = true;
    row.newCwd = "/home/anna/.ssh";
    row.folderRefusal = "versteckter Ordner";
    EXPECT_EQ(folderStatus(row, true), FolderStatus::missing);
    EXPECT_EQ(folderStatusText(row, true), "Ordner wird nicht angelegt: versteckter Ordner");
    // Without the folders option nothing would be created anyway: the plain missing text.
    EXPECT_EQ(folderStatusText(row, false), folderStatusText(FolderStatus::missing));
}

TEST(ImportChoices, StatusTextDependsOnPresenceAndOverwrite) {
    const std::tuple<bool, bool, const char*> cases[] = {
        {true, true, "wird überschrieben"},
        {true, false, "vorhanden, wird übersprungen"},
        {false, true, "neu"},
        {false, false, "neu"},
    };
    for (const auto& [present, overwrite, text] : cases) {
        ImportPreview row;
        row.alreadyPresent = present;
        EXPECT_EQ(importStatusText(row, overwrite), text) << present << overwrite;
    }
}

TEST(ImportChoices, TheDefaultRuleMapsTheSourceHomeTheWayItsSystemWrites) {
    Manifest windows;
    windows.sourceOS = "windows";
    windows.sourceHome = "C:\\Users\\Max";
    const PathRule rule = defaultPathRule(windows, "/home/anna");
    EXPECT_EQ(rule.from, "C:\\Users\\Max");
    EXPECT_EQ(rule.to, "/home/anna");
    EXPECT_FALSE(rule.id.empty());
    EXPECT_NE(defaultPathRule(windows, "/home/anna").id, rule.id);

    const PathMapper mapper = packagePathMapper(windows, {rule});
    EXPECT_TRUE(isWindowsPackage(windows));
    EXPECT_TRUE(mapper.sourceWindows);
    EXPECT_FALSE(mapper.targetWindows);
    EXPECT_EQ(mapPath(mapper, "c:/users/max/App"), std::string("/home/anna/App"));

    for (const char* system : {"macos", "linux", ""}) {
        Manifest other;
        other.sourceOS = system;
        EXPECT_FALSE(isWindowsPackage(other)) << system;
        EXPECT_FALSE(packagePathMapper(other, {}).sourceWindows) << system;
    }
}

TEST(ImportChoices, TheUsersRuleForTheSourceHomeReplacesTheDefaultRule) {
    struct Case {
        const char* os;
        const char* sourceHome;
        const char* userFrom; // spelled differently from the manifest, but the same folder
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"macos", "/Users/anna", "/Users/anna/", "/Users/anna/app", "/srv/anna/app"},
        {"macos", "/Users/anna", "  /Users/anna", "/Users/anna/app", "/srv/anna/app"},
        {"windows", "C:\\Users\\Anna", "c:/users/anna", "C:\\Users\\Anna\\app", "/srv/anna/app"},
    };
    for (const auto& c : cases) {
        Manifest manifest;
        manifest.sourceOS = c.os;
        manifest.sourceHome = c.sourceHome;
        const std::vector<PathRule> rules = {defaultPathRule(manifest, "/home/anna"),
                                             makePathRule(c.userFrom, "/srv/anna")};
        EXPECT_EQ(mapPath(packagePathMapper(manifest, rules), c.path), std::string(c.expected)) << c.userFrom;
    }

    Manifest manifest;
    manifest.sourceOS = "macos";
    manifest.sourceHome = "/Users/anna";
    // Rules for other folders of equal length keep their order, and a user rule without a target
    // does not knock out the default rule.
    const std::vector<PathRule> rules = {defaultPathRule(manifest, "/home/anna"),
                                         makePathRule("/Users/anna", ""),
                                         makePathRule("/Users/bert", "/home/bert")};
    const PathMapper mapper = packagePathMapper(manifest, rules);
    EXPECT_EQ(mapPath(mapper, "/Users/anna/app"), std::string("/home/anna/app"));
    EXPECT_EQ(mapPath(mapper, "/Users/bert/app"), std::string("/home/bert/app"));
}

TEST(ImportChoices, PreselectionLeavesOutSessionsAlreadyPresent) {
    std::vector<ImportPreview> rows(3);
    rows[0].session.sessionId = "local_a";
    rows[1].session.sessionId = "local_b";
    rows[1].alreadyPresent = true;
    rows[2].session.sessionId = "local_c";
    EXPECT_EQ(preselectedSessions(rows), (std::set<std::string>{"local_a", "local_c"}));
    rows[0].alreadyPresent = rows[2].alreadyPresent = true;
    EXPECT_TRUE(preselectedSessions(rows).empty());
}

} // namespace
} // namespace wk
