#include "import/ImportChoices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "import/ImportPlan.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;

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

// Status × tick × overwrite: a ticked row says what the import does with it, an unticked one only
// what it is.
TEST(ImportChoices, StatusTextDependsOnPresenceTickAndOverwrite) {
    const std::tuple<bool, bool, bool, bool, const char*> cases[] = {
        {true, true, true, true, "wird überschrieben"},
        {true, false, true, true, "vorhanden, wird übersprungen"},
        {true, true, true, false, "vorhanden"},
        {true, false, true, false, "vorhanden"},
        {false, true, true, true, "neu"},
        {false, false, true, false, "neu"},
        {false, false, false, true, "neu – Verlauf fehlt"},
        {true, true, false, true, "wird überschrieben – Verlauf fehlt"},
        {true, true, false, false, "vorhanden – Verlauf fehlt"},
    };
    for (const auto& [present, overwrite, withTranscript, chosen, text] : cases) {
        ImportPreview row;
        row.alreadyPresent = present;
        if (withTranscript) {
            row.session.transcripts.push_back({"cli", "-k", "/k", std::nullopt});
        }
        EXPECT_EQ(importStatusText(row, overwrite, std::nullopt, chosen), text)
            << present << overwrite << withTranscript << chosen;
    }
}

TEST(ImportChoices, WhatMayRunCodeIsSaidOnlyForAFolderThatWillBeCreated) {
    ImportPreview row;
    row.newCwd = "/home/max/app";
    row.folderInPackage = true;
    row.mayRunCode = {".envrc", ".mcp.json", "a", "b", "c", "d", "e"};
    EXPECT_EQ(mayRunCodeText(row, true),
              "Kann beim Öffnen Code starten: .envrc, .mcp.json, a, b, c … und 2 weitere");
    EXPECT_EQ(mayRunCodeText(row, false), std::nullopt); // no folder from the package
    row.cwdExists = true;
    EXPECT_EQ(mayRunCodeText(row, true), std::nullopt);
    row.cwdExists = false;
    row.mayRunCode.clear();
    EXPECT_EQ(mayRunCodeText(row, true), std::nullopt);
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

    const ClaudeLocations here{"/nowhere/app", "/home/anna/.claude", "/home/anna"};
    const PathMapper mapper = makeImportPlan(windows, {rule}, here).mapper;
    EXPECT_TRUE(isWindowsPackage(windows));
    EXPECT_TRUE(mapper.sourceWindows);
    EXPECT_FALSE(mapper.targetWindows);
    EXPECT_EQ(mapPath(mapper, "c:/users/max/App"), std::string("/home/anna/App"));

    for (const char* system : {"macos", "linux", ""}) {
        Manifest other;
        other.sourceOS = system;
        EXPECT_FALSE(isWindowsPackage(other)) << system;
        EXPECT_FALSE(makeImportPlan(other, {}, here).mapper.sourceWindows) << system;
    }
}

TEST(ImportChoices, TheDefaultRuleTargetsTheResolvedHomeFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "var" / "home" / "anna");
    fs::create_directory_symlink(dir / "var" / "home", dir / "home");
    Manifest manifest;
    manifest.sourceHome = "/Users/anna";
    EXPECT_EQ(defaultPathRule(manifest, (dir / "home" / "anna").string()).to,
              (fs::canonical(dir.path()) / "var" / "home" / "anna").string());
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
        const auto rules = withDefaultRule(manifest, "/home/anna", {makePathRule(c.userFrom, "/srv/anna")});
        EXPECT_EQ(rules.size(), 1u) << c.userFrom;
        EXPECT_EQ(mapPath(buildPathMapper(rules, isWindowsPackage(manifest), false), c.path),
                  std::string(c.expected))
            << c.userFrom;
    }
    Manifest manifest;
    manifest.sourceHome = "/Users/anna";
    const auto rules = withDefaultRule(manifest, "/home/anna", {makePathRule("/Users/bert", "/home/bert")});
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].from, "/Users/anna");
}

TEST(ImportChoices, TwoRulesForOneSourceWithDifferentTargetsAreAConflict) {
    struct Case {
        const char* os;
        std::vector<std::pair<const char*, const char*>> rules;
        std::vector<std::string> conflicts;
    };
    const Case cases[] = {
        // The same rule twice (the default rule added again) changes nothing.
        {"macos", {{"/Users/anna", "/home/anna"}, {"/Users/anna/", "/home/anna/"}}, {}},
        // The default rule edited, then another rule added for the same folder.
        {"macos", {{"/Users/anna", "/srv/anna"}, {"/Users/anna", "/home/anna"}}, {"/Users/anna"}},
        // An incomplete rule is no rule yet; other sources do not meet.
        {"macos", {{"/Users/anna", "/home/anna"}, {"/Users/anna", " "}, {"/Users/bert", "/x"}}, {}},
        {"windows", {{"C:\\Users\\Anna", "/home/anna"}, {"c:/users/anna", "/srv/anna"}}, {"C:\\Users\\Anna"}},
        {"macos", {{"/Users/Anna", "/home/anna"}, {"/Users/anna", "/srv/anna"}}, {}},
    };
    for (const auto& c : cases) {
        Manifest manifest;
        manifest.sourceOS = c.os;
        std::vector<PathRule> rules;
        for (const auto& [from, to] : c.rules) {
            rules.push_back(makePathRule(from, to));
        }
        EXPECT_EQ(ruleConflicts(manifest, rules), c.conflicts) << c.rules.front().second;
    }
    EXPECT_EQ(ruleConflictText("/Users/anna"),
              "Zwei Regeln für „/Users/anna“ mit verschiedenen Zielen: bitte eine ändern oder entfernen.");
}

TEST(ImportChoices, PreselectionLeavesOutSessionsAlreadyPresentOrWithoutTranscript) {
    std::vector<ImportPreview> rows(4);
    for (auto& row : rows) {
        row.session.transcripts.push_back({"cli", "-k", "/k", std::nullopt});
    }
    rows[0].session.sessionId = "local_a";
    rows[1].session.sessionId = "local_b";
    rows[1].alreadyPresent = true;
    rows[2].session.sessionId = "local_c";
    rows[3].session.sessionId = "local_d";
    rows[3].session.transcripts.clear(); // Claude would list it but could not open it
    EXPECT_EQ(preselectedSessions(rows), (std::set<std::string>{"local_a", "local_c"}));
    rows[0].alreadyPresent = rows[2].alreadyPresent = true;
    EXPECT_TRUE(preselectedSessions(rows).empty());
}

AccountDir account(std::string accountId, std::string orgId) {
    AccountDir a;
    a.accountId = std::move(accountId);
    a.orgId = std::move(orgId);
    return a;
}

TEST(DefaultAccount, PrefersTheFirstSessionsAccountElseTheFirst) {
    const std::vector<AccountDir> accounts = {account("a1", "o1"), account("a2", "o2"), account("a2", "o3")};
    auto withFirst = [](std::optional<std::string> accountId, std::optional<std::string> orgId) {
        Manifest m;
        ManifestSession s;
        s.accountId = std::move(accountId);
        s.orgId = std::move(orgId);
        m.sessions = {s, ManifestSession{}};
        return m;
    };
    EXPECT_EQ(defaultAccount(withFirst("a2", "o3"), accounts), accounts[2]);
    // Both parts must match, and both must be there.
    EXPECT_EQ(defaultAccount(withFirst("a2", "o1"), accounts), accounts[0]);
    EXPECT_EQ(defaultAccount(withFirst("a2", std::nullopt), accounts), accounts[0]);
    EXPECT_EQ(defaultAccount(Manifest{}, accounts), accounts[0]);
    EXPECT_EQ(defaultAccount(withFirst("a2", "o3"), {}), std::nullopt);
}

} // namespace
} // namespace wk
