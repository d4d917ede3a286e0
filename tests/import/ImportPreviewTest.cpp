/*
 * Checks the rows that tell, before an import, where each session's folder lands, whether it
 * exists here, whether the session is already present, and whether a packed folder would be
 * created or why not. findPackagedFolder picks the packed folder for a session by its source path.
 * buildPreviews combines manifest, plan, account and file system into one row per session, in
 * manifest order, and markSharedProjectKeys then compares finished rows with each other and with
 * the store. The fixture lays out a small home folder and account on disk, so that real lookups
 * decide the results.
 */
#include "import/ImportPreview.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/ProjectKey.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The two optional fields stay unset, as the lookups here go by key and path.
ManifestFolder folderAt(const std::string& key, const std::string& path) {
    return ManifestFolder{key, path, std::nullopt, std::nullopt};
}

Manifest manifestWithFolders(const std::string& sourceOS, std::vector<ManifestFolder> folders) {
    Manifest m;
    m.sourceOS = sourceOS;
    m.folders = std::move(folders);
    return m;
}

TEST(ImportPreview, FindPackagedFolderOnPosixPackages) {
    const Manifest m =
        manifestWithFolders("macos", {folderAt("app", "/Users/max/app"), folderAt("outer", "/Users/max"),
                                      folderAt("slash", "/srv/x/"), folderAt("rene", "/Users/Ren\xC3\xA9")});
    struct Case {
        std::string cwd;
        std::optional<std::string> key;
    };
    // A match needs a separator right after the packed path, and letter case counts. "/srv/x/" is
    // stored with its slash and the separator is looked for behind it, so "/srv/x//y" is inside
    // while "/srv/x/y" is not.
    const Case cases[] = {
        {"/Users/max/app", "app"},
        {"/Users/max/app/sub", "app"},
        {"/Users/max/application", "outer"}, // not the app folder, but inside the home folder
        {"/Users/max", "outer"},
        {"/Users/Max/app", std::nullopt},
        {"/Users/maxi", std::nullopt},
        {"/srv/x/", "slash"},
        {"/srv/x//y", "slash"},
        {"/srv/x/y", std::nullopt},
        {"/srv/x", std::nullopt},
        {"/Users/Rene\xCC\x81/x", "rene"},             // canonically equivalent spelling
        {"/Users/Ren\xC3\xA9/\xCC\x81", std::nullopt}, // the separator carries a mark: another character
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = findPackagedFolder(m, c.cwd);
        EXPECT_EQ(found ? std::optional(found->projectKey) : std::nullopt, c.key) << c.cwd;
    }
    // nested folders: the one listed first wins
    const Manifest innerFirst =
        manifestWithFolders("macos", {folderAt("inner", "/a/b"), folderAt("outer", "/a")});
    EXPECT_EQ(findPackagedFolder(innerFirst, "/a/b/c")->projectKey, "inner");
    const Manifest outerFirst =
        manifestWithFolders("macos", {folderAt("outer", "/a"), folderAt("inner", "/a/b")});
    EXPECT_EQ(findPackagedFolder(outerFirst, "/a/b/c")->projectKey, "outer");

    Manifest none;
    none.sourceOS = "macos";
    EXPECT_EQ(findPackagedFolder(none, "/Users/max/app"), std::nullopt);
}

TEST(ImportPreview, FindPackagedFolderOnWindowsPackages) {
    const Manifest m = manifestWithFolders("windows", {folderAt("app", "C:\\Users\\Max\\App")});
    // For a Windows package neither letter case nor the direction of slashes counts, but the match
    // still ends at a separator: "App" contains "app/src" and does not contain "Apps".
    EXPECT_EQ(findPackagedFolder(m, "c:/users/max/app/src")->projectKey, "app");
    EXPECT_EQ(findPackagedFolder(m, "C:\\USERS\\MAX\\APP")->projectKey, "app");
    EXPECT_EQ(findPackagedFolder(m, "C:\\Users\\Max\\Apps"), std::nullopt);
    // only the exact word "windows" switches the rules
    const Manifest other = manifestWithFolders("Windows", {folderAt("app", "C:\\Users\\Max\\App")});
    EXPECT_EQ(findPackagedFolder(other, "c:/users/max/app/src"), std::nullopt);
}

class ImportPreviewRows : public ::testing::Test {
  protected:
    // Must stay the first member: home, account and locations are initialised from it in
    // declaration order.
    TempDir dir;
    fs::path home = dir / "home";
    AccountDir account{"acc", "org", dir / "app" / "claude-code-sessions" / "acc" / "org", 0};
    ClaudeLocations locations{dir / "app", dir / "config", home.string()};

    ImportPlan planFor(const Manifest& m, const std::vector<PathRule>& rules) const {
        return makeImportPlan(m, rules, locations);
    }

    // Neither p.zip nor the extracted folder is created here. A test that needs packed content
    // puts it below dir / "extracted" itself.
    std::shared_ptr<ImportPackage> package(Manifest manifest) {
        return std::make_shared<ImportPackage>(dir / "p.zip", dir / "extracted", std::move(manifest));
    }

    static ManifestSession session(const std::string& id, const std::string& cwd) {
        ManifestSession s;
        s.sessionId = id;
        s.title = "Titel " + id;
        s.cwd = cwd;
        return s;
    }

    // The home folder gets a folder, a plain file and a link to the folder, the kinds of target a
    // mapped working folder is tested against. For the account, the name of the entry file is
    // enough to make "local_present" present; its content is an empty object.
    void SetUp() override {
        fs::create_directories(home / "app");
        fs::create_directories(account.url);
        test::put(account.url / "local_present.json", "{}");
        test::put(home / "file", "");
        fs::create_symlink(home / "app", home / "link");
    }
};

TEST_F(ImportPreviewRows, RowsFollowMappingFileSystemAndAccount) {
    Manifest m;
    m.sourceOS = "macos";
    m.sessions = {session("local_present", "/Users/max/app"), session("local_new", "/Users/max/link"),
                  session("local_file", "/Users/max/file"), session("local_elsewhere", "/opt/x")};
    m.folders = std::vector<ManifestFolder>{folderAt("-Users-max-app", "/Users/max/app")};
    const auto pkg = package(m);
    const ImportPlan plan = planFor(m, {makePathRule("/Users/max", home.string())});

    const auto rows = buildPreviews(*pkg, plan, account);
    ASSERT_EQ(rows.size(), 4u);
    // Folder, entry and packed folder are all there, so the three flags hold. Nothing was
    // extracted, which shows that a session working in the packed folder itself counts as packed
    // without a look at the disk.
    EXPECT_EQ(rows[0], (ImportPreview{m.sessions[0], (home / "app").string(), true, true, true, std::nullopt,
                                      std::nullopt}));
    // The link is followed, so the folder exists. The packed folder is looked up by the source
    // path, and "/Users/max/link" is not inside "/Users/max/app", even though the link here leads
    // there.
    EXPECT_EQ(rows[1], (ImportPreview{m.sessions[1], (home / "link").string(), true, false, false,
                                      std::nullopt, std::nullopt}));
    // Something of that name exists, but a plain file is no working folder.
    EXPECT_EQ(rows[2], (ImportPreview{m.sessions[2], (home / "file").string(), false, false, false,
                                      std::nullopt, std::nullopt}));
    EXPECT_EQ(rows[3],
              (ImportPreview{m.sessions[3], "/opt/x", false, false, false, std::nullopt, std::nullopt}));

    // without an account nothing is present, and desktop sessions cannot go in; the folders are
    // still checked
    const auto noAccount = buildPreviews(*pkg, plan, std::nullopt);
    EXPECT_FALSE(noAccount[0].alreadyPresent);
    EXPECT_TRUE(noAccount[0].needsAccount);
    EXPECT_TRUE(noAccount[0].cwdExists);

    // without a rule the source path stays and does not exist here
    const auto unmapped = buildPreviews(*pkg, planFor(m, {}), account);
    EXPECT_EQ(unmapped[0].newCwd, "/Users/max/app");
    EXPECT_FALSE(unmapped[0].cwdExists);
    EXPECT_TRUE(unmapped[0].alreadyPresent);

    EXPECT_TRUE(buildPreviews(*package(Manifest{}), plan, account).empty());
}

// No entry is written for these sessions, so presence can come from the transcripts alone: one
// lies in the folder the plan would use, one in an unrelated project folder, and one nowhere.
TEST_F(ImportPreviewRows, ATerminalSessionIsPresentWhereAnyProjectFolderHoldsItsTranscript) {
    Manifest m;
    m.sourceOS = "linux";
    for (const char* id : {"t-here", "t-elsewhere", "t-new"}) {
        ManifestSession s = session(std::string("local_") + id, "/Users/max/app");
        s.kind = kTerminalKind;
        s.transcripts = {{id, "-Users-max-app", "/Users/max/app", std::nullopt}};
        m.sessions.push_back(s);
    }
    const ImportPlan plan = planFor(m, {makePathRule("/Users/max", home.string())});
    test::put(plan.projectsDir / projectKeyForPath((home / "app").string()) / "t-here.jsonl", "{}\n");
    test::put(plan.projectsDir / "-some-other-folder" / "t-elsewhere.jsonl", "{}\n");

    // Both rounds must give the same rows, because a terminal session neither needs an account nor
    // is looked up in one.
    for (const auto& target : {std::optional(account), std::optional<AccountDir>()}) {
        const auto rows = buildPreviews(*package(m), plan, target);
        EXPECT_TRUE(rows[0].alreadyPresent);
        EXPECT_TRUE(rows[1].alreadyPresent);
        EXPECT_FALSE(rows[2].alreadyPresent);
        EXPECT_FALSE(rows[2].needsAccount);
    }
}

TEST_F(ImportPreviewRows, UnmappedWindowsPathIsKeptAndDoesNotExist) {
    Manifest m;
    m.sourceOS = "windows";
    m.sessions = {session("local_w", "C:\\Users\\Max\\app"), session("local_d", "D:\\Data")};
    const auto pkg = package(m);
    // The rule for the home folder also turns the separators, so "C:\Users\Max\app" becomes home +
    // "/app". No rule covers drive D, and its path stays as text with its backslashes.
    const auto rows =
        buildPreviews(*pkg, planFor(m, {makePathRule("C:\\Users\\Max", home.string())}), account);
    EXPECT_EQ(rows[0].newCwd, (home / "app").string());
    EXPECT_TRUE(rows[0].cwdExists);
    EXPECT_EQ(rows[1].newCwd, "D:\\Data");
    EXPECT_FALSE(rows[1].cwdExists);
}

TEST_F(ImportPreviewRows, RowsSayWhyAPackedFolderIsNotCreated) {
    using namespace std::string_literals;
    Manifest m;
    m.sourceOS = "macos";
    // The path with a NUL has to be a std::string literal, since a plain C string would end at the
    // NUL. What follows "/Users/max/app" there is no separator, so the session falls to the packed
    // home folder, which holds no subfolder of that name.
    m.sessions = {
        session("local_app", "/Users/max/app/src"),          session("local_ssh", "/Users/max/.ssh"),
        session("local_work", "/Volumes/Work/site"),         session("local_home", "/Users/max"),
        session("local_nul", "/Users/max/app\0 (Notizen)"s), session("local_none", "/Users/max/x")};
    // The home folder is listed last because the first folder containing a session's path wins;
    // listed first, it would take the sessions of the app and ".ssh" folders too.
    m.folders = std::vector<ManifestFolder>{
        folderAt("-Users-max-app", "/Users/max/app"), folderAt("-Users-max--ssh", "/Users/max/.ssh"),
        folderAt("-Volumes-Work", "/Volumes/Work"), folderAt("-Users-max", "/Users/max")};
    // The packed folders hold the subfolders the sessions work in, but for "x" below the home.
    for (const char* sub : {"-Users-max-app/src", "-Volumes-Work/site"}) {
        fs::create_directories(dir / "extracted" / "folders" / sub);
    }
    const auto pkg = package(m);
    const std::vector<PathRule> rules = {makePathRule("/Users/max", home.string()),
                                         makePathRule("/Volumes/Work", "/srv/work")};
    const ImportPlan plan = planFor(m, rules);
    // The copy differs in the allowed places only. Its mapper still sends "/Volumes/Work/site" to
    // "/srv/work/site", so a refusal in the second check comes from the place and not from the
    // mapping.
    ImportPlan withoutRuleTargets = plan;
    withoutRuleTargets.places.ruleTargets.clear();

    struct Expected {
        bool folderInPackage;
        std::optional<std::string> refusal;
    };
    // A failed ASSERT returns from this lambda alone, which therefore has to return void; the
    // caller goes on with its next check.
    auto check = [&](const std::vector<ImportPreview>& rows, const std::vector<Expected>& expected) {
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].folderInPackage, expected[i].folderInPackage) << rows[i].session.sessionId;
            EXPECT_EQ(rows[i].folderRefusal, expected[i].refusal) << rows[i].session.sessionId;
        }
    };
    // the rule's target is a project place only when the plan names it
    check(buildPreviews(*pkg, plan, account),
          {{true, std::nullopt},
           {true, "versteckter Ordner"},
           {true, std::nullopt},
           {true, "der Home-Ordner selbst"},
           {false, std::nullopt},   // after a NUL: no folder of that name
           {false, std::nullopt}}); // not in the package: "wird angelegt" would promise too much
    check(buildPreviews(*pkg, withoutRuleTargets, account), {{true, std::nullopt},
                                                             {true, "versteckter Ordner"},
                                                             {true, "außerhalb des Home-Ordners"},
                                                             {true, "der Home-Ordner selbst"},
                                                             {false, std::nullopt},
                                                             {false, std::nullopt}});

    // a working folder with a NUL is never asked about: the cut-off path would exist
    const auto rows = buildPreviews(*pkg, plan, account);
    // Makes sure that the path up to the NUL does exist. Otherwise the last expectation would hold
    // for the wrong reason.
    ASSERT_TRUE(fs::is_directory(home / "app"));
    EXPECT_EQ(rows[4].newCwd, (home / "app").string() + "\0 (Notizen)"s);
    EXPECT_FALSE(rows[4].cwdExists);
}

// "local_present" has an entry file from SetUp and still counts as absent, because a demonstration
// does not look into the account. Folders exist if their mapped path starts with the demo home's
// text, whatever the disk holds.
TEST_F(ImportPreviewRows, DemoModeChecksOnlyTheHomePrefix) {
    Manifest m;
    m.sourceOS = "macos";
    m.sessions = {session("local_present", "/Users/max/app"), session("local_b", "/Users/max/nowhere"),
                  session("local_c", "/Users/maxine"), session("local_d", "/opt/x")};
    const auto pkg = package(m);
    const DemoFileSystem demo{"/home/demo"};
    const auto rows =
        buildPreviews(*pkg, planFor(m, {makePathRule("/Users/max", "/home/demo")}), account, demo);
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) {
        EXPECT_FALSE(row.alreadyPresent) << row.session.sessionId;
    }
    EXPECT_TRUE(rows[0].cwdExists);  // /home/demo/app, which does not exist
    EXPECT_TRUE(rows[1].cwdExists);  // /home/demo/nowhere
    EXPECT_FALSE(rows[2].cwdExists); // /Users/maxine stays unmapped
    EXPECT_FALSE(rows[3].cwdExists);

    // /home/demox has the home text as a plain prefix
    const auto longer =
        buildPreviews(*pkg, planFor(m, {makePathRule("/Users/max", "/home/demox")}), account, demo);
    EXPECT_TRUE(longer[0].cwdExists);
}

// Different folders can give one key, as other characters turn into "-": "/home/max/a-b" and
// "/home/max/a.b" both become "-home-max-a-b". Their transcripts would then share a project
// folder, so a row names the other folder.
TEST(ImportPreview, RowsWhoseFoldersShareAProjectKeyNameTheOtherFolder) {
    TempDir store;
    const fs::path projects = store / "projects";
    // An existing project whose transcript was made in a folder that shares a key with a row's.
    test::put(projects / "-home-max-a-b" / "x.jsonl", "{\"type\":\"user\",\"cwd\":\"/home/max/a.b\"}\n");
    test::put(projects / "-home-max-same" / "y.jsonl", "{\"type\":\"user\",\"cwd\":\"/home/max/same\"}\n");
    const struct {
        const char* folder;
        std::optional<std::string> warning; // the other folder, or nothing
    } rows[] = {
        {"/home/max/äpfel", "/home/max/-pfel"},
        {"/home/max/-pfel", "/home/max/äpfel"},
        {"/home/max/app", std::nullopt}, // twice the same folder is no conflict
        {"/home/max/app", std::nullopt},
        {"/home/max/a-b", "/home/max/a.b"}, // only the store has the other folder
        {"/home/max/same", std::nullopt},   // the store's project is this very folder
        {"", std::nullopt},
    };
    std::vector<ImportPreview> previews;
    for (const auto& row : rows) {
        ImportPreview preview;
        preview.newCwd = row.folder;
        previews.push_back(preview);
    }
    // The rows are changed in place. For the store, the other folder's path has to come from the
    // "cwd" recorded in a transcript, since a key cannot be turned back into a path.
    markSharedProjectKeys(previews, projects);
    for (std::size_t i = 0; i < previews.size(); ++i) {
        EXPECT_EQ(previews[i].sharesKeyWith, rows[i].warning) << rows[i].folder;
    }
    // Without the store (a demonstration) only the rows are compared.
    markSharedProjectKeys(previews, std::nullopt);
    // The same rows go in again. Row 4 carried "/home/max/a.b" from the first call and has to lose
    // it, so a call sets the warning anew and does not just add to it.
    EXPECT_EQ(previews[0].sharesKeyWith, std::optional<std::string>("/home/max/-pfel"));
    EXPECT_EQ(previews[4].sharesKeyWith, std::nullopt);
}

} // namespace
} // namespace wk
