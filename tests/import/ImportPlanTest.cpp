/*
 * Checks how an import plan, built from a package's manifest and a set of path rules, turns paths
 * of the source machine into paths here. Both tests fill a manifest by hand, let makeImportPlan
 * combine it with the rules and this machine's locations, and then question the plan through
 * mappedPath, projectDirFor or derivedRulesOf. The first runs a table of paths into the source
 * machine's store. The second puts the home folder behind a symbolic link, because project folders
 * are named after the resolved path while store paths keep the link's spelling.
 */
#include "import/ImportPlan.h"

#include <gtest/gtest.h>

#include "import/ImportChoices.h"
#include "store/ProjectKey.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

ManifestSession sessionIn(const std::string& id, const std::string& cwd,
                          std::vector<ManifestTranscript> transcripts) {
    ManifestSession s;
    s.sessionId = id;
    s.title = id;
    s.cwd = cwd;
    s.transcripts = std::move(transcripts);
    return s;
}

// The store moves as a whole, but a project folder inside it is also renamed to the key of the
// mapped project path: "-Users-max-app" becomes the key of home + "/app". The plan can do that for
// keys the manifest ties to a path; other names stay as they are.
TEST(ImportPlan, PathsIntoTheSourceStoreFollowTheirSession) {
    TempDir dir;
    const std::string home = (dir / "home").string();
    const std::string config = (dir / "data").string(); // this machine keeps its store elsewhere
    const ClaudeLocations here{dir / "app", config, home};
    // The path has 11 + 230 = 241 characters, past the 200 at which a project folder's name is
    // cut. The source side of that case uses the uncut key, as the manifest lists it, and the
    // target side the shortened name for the path here.
    const std::string longPath = "/Users/max/" + std::string(230, 'x');
    const std::string longKey = assistantProjectDirName(home + "/" + std::string(230, 'x'));

    struct Case {
        const char* label;
        const char* os;
        // Unset means the default store below the source home, "/Users/max/.claude". With
        // "/srv/claude" named instead, a path below the default store is an ordinary file of the
        // home folder, so the home rule moves it to home + "/.claude" and not into config.
        std::optional<std::string> sourceConfigDir;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"tool output kept beside a transcript", "macos", std::nullopt,
         "/Users/max/.claude/projects/-Users-max-app/cli-a/tool-results/r.txt",
         config + "/projects/" + projectKeyForPath(home + "/app") + "/cli-a/tool-results/r.txt"},
        {"the project folder itself", "macos", std::nullopt, "/Users/max/.claude/projects/-Users-max-app",
         config + "/projects/" + projectKeyForPath(home + "/app")},
        {"memory of a project without transcripts here", "macos", std::nullopt,
         "/Users/max/.claude/projects/-Users-max-lib/memory/MEMORY.md",
         config + "/projects/" + projectKeyForPath(home + "/lib") + "/memory/MEMORY.md"},
        {"a long project path", "macos", std::nullopt,
         "/Users/max/.claude/projects/" + projectKeyForPath(longPath) + "/cli-l/x",
         config + "/projects/" + longKey + "/cli-l/x"},
        {"a project the package does not know keeps its name", "macos", std::nullopt,
         "/Users/max/.claude/projects/-Users-max-old/x.jsonl", config + "/projects/-Users-max-old/x.jsonl"},
        {"file history", "macos", std::nullopt, "/Users/max/.claude/file-history/cli-a/v1",
         config + "/file-history/cli-a/v1"},
        {"a store named by the package", "linux", "/srv/claude", "/srv/claude/projects/-Users-max-app/x",
         config + "/projects/" + projectKeyForPath(home + "/app") + "/x"},
        {"the default store is not there then", "linux", "/srv/claude", "/Users/max/.claude/settings.json",
         home + "/.claude/settings.json"},
        {"a Windows store", "windows", std::nullopt,
         "C:\\Users\\max\\.claude\\projects\\C--Users-max-app\\cli-a\\tool-results\\r.txt",
         config + "/projects/" + projectKeyForPath(home + "/app") + "/cli-a/tool-results/r.txt"},
        {"a Windows store spelt otherwise", "windows", std::nullopt,
         "c:/users/MAX/.claude/projects/c--users-max-app/cli-a",
         config + "/projects/" + projectKeyForPath(home + "/app") + "/cli-a"},
    };
    for (const auto& c : cases) {
        Manifest m;
        m.sourceOS = c.os;
        m.sourceConfigDir = c.sourceConfigDir;
        const bool windows = std::string(c.os) == "windows";
        m.sourceHome = windows ? "C:\\Users\\max" : "/Users/max";
        const std::string app = windows ? "C:\\Users\\max\\app" : "/Users/max/app";
        const std::string key = windows ? "C--Users-max-app" : "-Users-max-app";
        m.sessions = {
            sessionIn("local_a", app, {{"cli-a", key, app, std::nullopt}}),
            sessionIn("local_l", longPath, {{"cli-l", projectKeyForPath(longPath), longPath, std::nullopt}})};
        // No transcript mentions "-Users-max-lib", so this entry is what lets the plan tie that
        // key to a path.
        m.memories = {{"-Users-max-lib", "/Users/max/lib"}};
        // The home rule is the one rule passed in. Whatever maps the store has to be derived from
        // the manifest and the locations.
        const ImportPlan plan = makeImportPlan(m, {defaultPathRule(m, home)}, here);
        EXPECT_EQ(mappedPath(plan, c.path), c.expected) << c.label;
    }
}

TEST(ImportPlan, ProjectFoldersAreNamedAfterTheResolvedPathAsTheAssistantNamesThem) {
    TempDir dir;
    fs::create_directories(dir / "var" / "home" / "anna" / "app");
    fs::create_directory_symlink(dir / "var" / "home", dir / "home");
    const std::string linked = (dir / "home" / "anna").string();
    // The temporary folder may itself lie behind a link, so it is made canonical before the
    // link-free part is appended.
    const std::string real = (fs::canonical(dir.path()) / "var" / "home" / "anna").string();
    const ClaudeLocations here{dir / "app", linked + "/.claude", linked};

    Manifest m;
    m.sourceHome = "/Users/max";
    m.sessions = {
        sessionIn("local_a", "/Users/max/app", {{"cli-a", "-Users-max-app", "/Users/max/app", std::nullopt}}),
        // A transcript that recorded no folder goes where its session's folder says.
        sessionIn("local_b", "/Users/max/new", {{"cli-b", "-Users-max-new", "", std::nullopt}}),
        // Without any folder the packaged name is all there is.
        sessionIn("local_c", "", {{"cli-c", "-Users-max-c", "", std::nullopt}})};
    const ImportPlan plan = makeImportPlan(m, {defaultPathRule(m, linked)}, here);

    EXPECT_EQ(mappedPath(plan, "/Users/max/app"), real + "/app");
    EXPECT_EQ(projectDirFor(plan, "-Users-max-app"), projectKeyForPath(real + "/app"));
    // The folder "new" was never created. Its path is resolved through the linked home folder,
    // which exists, and the rest is appended.
    EXPECT_EQ(projectDirFor(plan, "-Users-max-new"), projectKeyForPath(real + "/new"));
    EXPECT_EQ(projectDirFor(plan, "-Users-max-c"), "-Users-max-c");
    // Even a rule onto the link's spelling names the folder after the real path.
    const ImportPlan spelled = makeImportPlan(m, {makePathRule("/Users/max", linked)}, here);
    // The rule's target is taken to the letter for paths; resolving it matters for the key alone.
    EXPECT_EQ(mappedPath(spelled, "/Users/max/app"), linked + "/app");
    EXPECT_EQ(projectDirFor(spelled, "-Users-max-app"), projectKeyForPath(real + "/app"));
    // Project folders may be created below either spelling of the home folder.
    EXPECT_EQ(plan.places.homes, (std::vector<std::string>{linked, real}));
    // Store paths keep the store's own spelling, as the assistant writes them.
    EXPECT_EQ(mappedPath(plan, "/Users/max/.claude/projects/-Users-max-app/x"),
              linked + "/.claude/projects/" + projectKeyForPath(real + "/app") + "/x");
    // The project folder's rule comes before the rule for the store that contains it. The size is
    // asserted because the next lines index the result.
    ASSERT_EQ(derivedRulesOf(plan, m.sessions[0]).size(), 2u);
    EXPECT_EQ(derivedRulesOf(plan, m.sessions[0])[0].from, "/Users/max/.claude/projects/-Users-max-app");
    EXPECT_EQ(derivedRulesOf(plan, m.sessions[0])[1].from, "/Users/max/.claude");
}

} // namespace
} // namespace wk
