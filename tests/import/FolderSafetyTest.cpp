#include "import/FolderSafety.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace wk {
namespace {

namespace fs = std::filesystem;

using namespace std::string_literals;

TEST(FolderSafety, OnlyPlainProjectPlacesAreAllowed) {
    const ProjectPlaces places{{"/home/anna"}, {"/srv/work", "/home/anna/.projects", "/", "/home"}};
    struct Case {
        std::string target;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"/home/anna/app", std::nullopt},
        {"/home/anna/dev/site/src", std::nullopt},
        {"/home/anna//app", std::nullopt},
        {"/home/anna/.ssh", "versteckter Ordner"},
        {"/home/anna/.local/bin", "versteckter Ordner"},
        {"/home/anna/.config/autostart", "versteckter Ordner"},
        {"/home/anna/app/.git", "versteckter Ordner"},
        // a session's worktree below a project folder, and nothing else of its ".claude"
        {"/home/anna/app/.claude/worktrees/fix-login", std::nullopt},
        {"/home/anna/app/.claude/worktrees/.x", "versteckter Ordner"},
        {"/home/anna/app/.claude/worktrees/a/b", "versteckter Ordner"},
        {"/home/anna/app/.claude/hooks", "versteckter Ordner"},
        {"/home/anna/.claude/worktrees/x", "versteckter Ordner"},
        {"/home/anna/.app/.claude/worktrees/x", "versteckter Ordner"},
        // a rule's target is a base of its own, hidden or not
        {"/home/anna/.projects/app", std::nullopt},
        {"/home/anna/.projects/.hidden", "versteckter Ordner"},
        {"/srv/work", std::nullopt},
        {"/srv/work/app", std::nullopt},
        {"/srv/work/.cache", "versteckter Ordner"},
        {"/home/bert/app", std::nullopt},
        {"/home/bert/.ssh", "versteckter Ordner"},
        {"/home/anna", "der Home-Ordner selbst"},
        {"/home/anna/", "der Home-Ordner selbst"},
        {"//home//anna", "der Home-Ordner selbst"},
        {"/home", "ein Ordner über dem Home-Ordner"},
        {"/", "das Wurzelverzeichnis"},
        {"//", "das Wurzelverzeichnis"},
        // a rule onto the root does not make the whole machine a project place
        {"/etc/cron.d", "außerhalb des Home-Ordners"},
        {"/srv/workshop", "außerhalb des Home-Ordners"},
        {"/home/annabel/app", std::nullopt}, // inside the rule target "/home", not the home folder
        {"/home/anna/../../etc", "kein eindeutiger lokaler Pfad"},
        {"/home/anna/./app", "kein eindeutiger lokaler Pfad"},
        {"C:\\Users\\Max\\app", "kein eindeutiger lokaler Pfad"},
        {"", "kein eindeutiger lokaler Pfad"},
        {"/home/anna/.gnupg\0 (Notizen)"s, "Pfad enthält ein Nullzeichen"},
        {"/home/anna/app\0"s, "Pfad enthält ein Nullzeichen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderRefusal(c.target, places), c.refusal) << c.target;
    }
}

TEST(FolderSafety, WithoutRulesOnlyTheHomeFolderCounts) {
    const ProjectPlaces places{{"/home/anna/"}, {}};
    EXPECT_EQ(folderRefusal("/home/anna/app", places), std::nullopt);
    EXPECT_EQ(folderRefusal("/srv/work/app", places), "außerhalb des Home-Ordners");
    EXPECT_EQ(folderRefusal("/home/bert/app", places), "außerhalb des Home-Ordners");
    // a home folder that is not a plain absolute path allows nothing
    EXPECT_EQ(folderRefusal("/app", ProjectPlaces{{""}, {}}), "außerhalb des Home-Ordners");
}

TEST(FolderSafety, NeverWhereProgramsStartOrInTheDataFolders) {
    ProjectPlaces places{{"/home/anna"}, {"/srv"}};
    places.programFolders = programPlaces("/home/anna");
    places.programFolders.push_back("/srv/tools/bin"); // from PATH
    places.dataFolders = {"/home/anna/claude-data", "/home/anna/.config/Claude"};
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/home/anna/bin", "Ordner, aus dem Programme starten"},
        {"/home/anna/bin/ls", "Ordner, aus dem Programme starten"},
        {"/home/anna/node_modules/lodash", "Ordner, aus dem Programme starten"},
        {"/srv/tools", "Ordner, aus dem Programme starten"}, // would hold a folder of PATH
        {"/home/anna/claude-data/backups/wanderkiste-29991231-235959", "Datenordner von Claude"},
        {"/home/anna/binder", std::nullopt},
        {"/home/anna/app/bin", std::nullopt},
        {"/srv/site", std::nullopt},
    };
    for (const auto& [target, refusal] : cases) {
        EXPECT_EQ(folderRefusal(target, places), refusal) << target;
    }
}

TEST(FolderSafety, ALinkOnTheWayIsJudgedWhereItLeads) {
    test::TempDir dir;
    const std::string home = (fs::canonical(dir.path()) / "anna").string();
    fs::create_directories(home + "/.ssh");
    fs::create_directories(home + "/proj");
    fs::create_directories(home + "/bin-real");
    fs::create_directory_symlink(home + "/.ssh", home + "/proj/x");
    fs::create_directory_symlink(home + "/bin-real", home + "/proj/tools");
    ProjectPlaces places{{home}, {}};
    places.programFolders = {home + "/bin-real"};
    EXPECT_EQ(folderRefusal(home + "/proj/x/keys", places), "versteckter Ordner");
    EXPECT_EQ(folderRefusal(home + "/proj/tools/ls", places), "Ordner, aus dem Programme starten");
    EXPECT_EQ(folderRefusal(home + "/proj/neu", places), std::nullopt);
}

TEST(FolderSafety, AHomeReachedThroughALinkCountsInBothSpellings) {
    const ProjectPlaces places{{"/home/anna", "/var/home/anna"}, {}};
    EXPECT_EQ(folderRefusal("/var/home/anna/app", places), std::nullopt);
    EXPECT_EQ(folderRefusal("/home/anna/app", places), std::nullopt);
    EXPECT_EQ(folderRefusal("/var/home/anna", places), "der Home-Ordner selbst");
    EXPECT_EQ(folderRefusal("/var/home", places), "ein Ordner über dem Home-Ordner");
}

TEST(FolderSafety, RuleTargetsAreTakenAsTheMapperUsesThem) {
    const std::vector<PathRule> rules = {makePathRule("/Users/max", " /home/anna/ "), makePathRule("/a", ""),
                                         makePathRule("/b", "/srv/work//")};
    EXPECT_EQ(ruleTargets(rules), (std::vector<std::string>{"/home/anna", "/srv/work"}));
    EXPECT_EQ(folderRefusalText("versteckter Ordner"), "Ordner wird nicht angelegt: versteckter Ordner");
}

} // namespace
} // namespace wk
