/*
 * Runs whole imports against a temporary machine and checks what ends up on disk: session entries,
 * transcripts, companion folders, memory, file history and project folders, as well as the backups
 * and the journal that undo needs. A test fills the manifest and the package tree in step, mostly
 * through addSession, then builds a plan and calls importSessions, usually through run or runWith,
 * which work on a copy of the tree. Plans are made from the manifest as it stands, so sessions
 * have to be added first. The last two tests cover the names of project folders for long paths,
 * without an import.
 */
#include "import/ImportSessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/FileUtil.h"
#include "core/JsonText.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"
#include "import/ImportChoices.h"
#include "import/ImportPlan.h"
#include "import/ImportPreview.h"
#include "import/ImportSummary.h"
#include "import/ImportUndo.h"
#include "import/PathRewrite.h"
#include "import/StoreLock.h"
#include "store/ProjectKey.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;
using test::TempDir;

// What a test run writes besides the entries and transcripts, and whether it overwrites: nothing
// unless the test asks for it.
struct RunOptions {
    bool overwrite = false;
    bool memory = false;
    bool fileHistory = false;
    bool folders = false;
};

// A hand-made extracted package plus a target machine, both inside one temporary folder.
class ImportSessionsTest : public ::testing::Test {
  protected:
    // Must stay the first member: tree, locations and account are initialised from it in
    // declaration order.
    TempDir dir;
    fs::path tree = dir / "package";
    // The desktop app's data, the store and the home folder are siblings here, so a file written
    // into the wrong one is noticed. SetUp creates the account folder only; the home folder is
    // absent until a test or a restored folder makes it.
    ClaudeLocations locations{dir / "app", dir / "config", (dir / "home").string()};
    AccountDir account{"acc", "org", dir / "app" / "claude-code-sessions" / "acc" / "org", 0};
    Manifest manifest;
    std::vector<std::string> progress;

    void SetUp() override {
        manifest.sourceOS = "macos";
        manifest.sourceHome = "/Users/max";
        fs::create_directories(account.url);
    }

    std::string home() const { return locations.home; }
    fs::path projects() const { return locations.configDir / "projects"; }
    // Takes a path below "/Users/max" and gives the key of its counterpart here: the first 10
    // characters are dropped, so "/Users/max/app" becomes home() + "/app". Nothing checks the
    // prefix, and a path shorter than it makes substr throw.
    std::string localKey(const std::string& sourcePath) const {
        return projectKeyForPath(home() + sourcePath.substr(std::string("/Users/max").size()));
    }

    // Adds a session with one transcript per (cliSessionId, projectPath) to the manifest and the tree.
    ManifestSession& addSession(const std::string& id, const std::string& title, const std::string& cwd,
                                std::vector<std::pair<std::string, std::string>> transcripts) {
        ManifestSession s;
        s.sessionId = id;
        s.title = title;
        s.cwd = cwd;
        for (const auto& [cli, projectPath] : transcripts) {
            const std::string key = projectKeyForPath(projectPath);
            s.transcripts.push_back({cli, key, projectPath, std::nullopt});
            // A transcript that two sessions share is written once, and one that a test put down
            // beforehand keeps its content.
            if (!fs::exists(tree / "projects" / key / (cli + ".jsonl"))) {
                // The path stands once as a whole value and once inside a sentence, since the
                // import rewrites the first and leaves the second alone. It goes in without
                // escaping, so pass paths without backslashes here.
                put(tree / "projects" / key / (cli + ".jsonl"),
                    "{\"cwd\":\"" + projectPath + "\",\"text\":\"cd " + projectPath + "\"}\n");
            }
        }
        // Unlike the transcript's path, cwd is escaped, so Windows paths and paths with a NUL
        // work. The "chromeTabGroupId" member is there to be dropped: tests compare the imported
        // entry without it.
        put(tree / "sessions" / (id + ".json"), "{\"sessionId\":\"" + id + "\",\"cwd\":\"" +
                                                    escapeJsonString(cwd) +
                                                    "\",\"chromeTabGroupId\":3,\"title\":\"" + title + "\"}");
        manifest.sessions.push_back(s);
        // The reference points into the manifest's vector. Adding another session can move the
        // elements, so finish with it before the next call.
        return manifest.sessions.back();
    }

    ImportPlan planFor(const std::vector<PathRule>& rules) const {
        return makeImportPlan(manifest, rules, locations);
    }
    // Built anew on every call, so the plan knows the sessions and memories that are in the
    // manifest at that moment.
    ImportPlan homeRule() const { return planFor({makePathRule("/Users/max", home())}); }

    // Takes the test's account as the target and does not wait for the store lock, so a store that
    // is in use is refused at once instead of holding up the test.
    ImportResult run(const std::set<std::string>& selected, const RunOptions& options = {},
                     const std::optional<ImportPlan>& plan = {}) {
        return runWith(selected, account,
                       {.overwrite = options.overwrite,
                        .includeMemory = options.memory,
                        .includeFileHistory = options.fileHistory,
                        .includeFolders = options.folders,
                        .lockWait = std::chrono::milliseconds(0)},
                       plan);
    }

    // The full form of run: the account may be left out and the options are passed through whole.
    // Without a plan it uses the home rule on the manifest as it is now.
    ImportResult runWith(const std::set<std::string>& selected, const std::optional<AccountDir>& target,
                         const ImportOptions& options, const std::optional<ImportPlan>& plan = {}) {
        // The package object removes its folder when released: give it a copy of the tree.
        const fs::path extracted = dir / ("extracted-" + newUuid());
        fs::copy(tree, extracted, fs::copy_options::recursive);
        // Nothing writes p.zip; the content comes from the extracted copy. The manifest is handed
        // over by the test as well, so the tree needs no manifest file.
        const ImportPackage package(dir / "p.zip", extracted, manifest);
        // Each run starts its own list, so tests can compare progress texts by their position.
        progress.clear();
        return importSessions(package, selected, plan ? *plan : homeRule(), target, options, locations,
                              {.progress = [this](const std::string& t) { progress.push_back(t); }});
    }

    std::string entryOf(const std::string& id) const { return slurp(account.url / (id + ".json")); }

    // This machine already holds the packaged transcript as an import with the home rule wrote it.
    void alreadyHere(const std::string& cli, const std::string& projectPath) const {
        // Writes the packaged transcript after the same rewrite the import applies, so that the
        // comparison of histories finds both sides equal and skips the session. The transcript
        // must be in the tree before this is called.
        put(projects() / localKey(projectPath) / (cli + ".jsonl"),
            rewriteJsonPaths(slurp(tree / "projects" / projectKeyForPath(projectPath) / (cli + ".jsonl")),
                             homeRule().mapper));
    }
};

TEST_F(ImportSessionsTest, FreshImportWritesEverythingRewrittenAndNeedsNoBackup) {
    auto& s = addSession("local_a", "Erste", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    // The second id has no folder in the tree. The import has to pass over it without an error and
    // without leaving an empty folder.
    s.fileHistory = std::vector<std::string>{"cli-a", "missing-history"};
    addSession("local_b", "Zweite", "/Users/max/lib", {{"cli-b", "/Users/max/lib"}});
    addSession("local_c", "Nicht gewählt", "/Users/max/x", {{"cli-c", "/Users/max/x"}});
    // Both companion files hold a path as a JSON string, but only the one named .json may be
    // rewritten. The text file shows that the file name decides and not the content.
    put(tree / "projects" / "-Users-max-app" / "cli-a" / "tool.json", "[\"/Users/max/app/a.txt\"]");
    put(tree / "projects" / "-Users-max-app" / "cli-a" / "notes.txt", "\"/Users/max/app\"");
    put(tree / "file-history" / "cli-a" / "v1", "\"/Users/max/raw\"");

    // "unknown" is not in the manifest and is ignored. "local_c" is in the manifest but not
    // selected, so it counts neither in the results nor in the "1/2" of the progress texts.
    const ImportResult result = run({"local_a", "local_b", "unknown"}, {.fileHistory = true});

    EXPECT_EQ(result.imported, (std::vector<std::string>{"local_a", "local_b"}));
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_FALSE(result.backup.has_value());
    // Nothing was replaced, so the run's backup folder holds only the journal to undo it with.
    const auto runs = listFolderNames(locations.configDir / "backups");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(listFolderNames(locations.configDir / "backups" / runs[0]),
              std::vector<std::string>{"wanderkiste-journal.json"});
    // The transcripts, packed until now, are unpacked first.
    EXPECT_EQ(progress, (std::vector<std::string>{kUnpackingText, "1/2: Erste", "2/2: Zweite"}));

    // cwd is mapped and "chromeTabGroupId" is gone, while the remaining members keep their order
    // and formatting.
    EXPECT_EQ(entryOf("local_a"),
              "{\"sessionId\":\"local_a\",\"cwd\":\"" + home() + "/app\",\"title\":\"Erste\"}");
    const fs::path projectDir = projects() / localKey("/Users/max/app");
    // The value that is a path as a whole is mapped; the command text that merely mentions the
    // path stays as it was said.
    EXPECT_EQ(slurp(projectDir / "cli-a.jsonl"),
              "{\"cwd\":\"" + home() + "/app\",\"text\":\"cd /Users/max/app\"}\n");
    EXPECT_EQ(slurp(projectDir / "cli-a" / "tool.json"), "[\"" + home() + "/app/a.txt\"]");
    EXPECT_EQ(slurp(projectDir / "cli-a" / "notes.txt"), "\"/Users/max/app\"");
    // file history is copied as it is, never rewritten
    EXPECT_EQ(slurp(locations.configDir / "file-history" / "cli-a" / "v1"), "\"/Users/max/raw\"");
    EXPECT_FALSE(fs::exists(locations.configDir / "file-history" / "missing-history"));
    EXPECT_TRUE(fs::exists(projects() / localKey("/Users/max/lib") / "cli-b.jsonl"));
    EXPECT_FALSE(fs::exists(account.url / "local_c.json"));
}

TEST_F(ImportSessionsTest, ExistingSessionIsSkippedUntouchedWithoutOverwrite) {
    addSession("local_a", "Da", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    auto& s = manifest.sessions.back();
    s.fileHistory = std::vector<std::string>{"cli-a"};
    put(tree / "file-history" / "cli-a" / "v1", "new");
    // Neither the entry nor the transcript here matches the package's, and overwriting is off, so
    // the run has to leave both alone.
    put(account.url / "local_a.json", "old entry");
    const fs::path projectDir = projects() / localKey("/Users/max/app");
    put(projectDir / "cli-a.jsonl", "old transcript");
    put(projectDir / "cli-a.desktop-released.json", "{}");
    // A deletion marker is named after the session id without its "local_" prefix: "local_a" is
    // hidden by "deleted_a". A skipped session keeps its marker and its release file.
    put(account.url / "deleted_a", "");

    const ImportResult result = run({"local_a"}, {.fileHistory = true});
    EXPECT_EQ(result.skipped, std::vector<std::string>{"local_a"});
    EXPECT_TRUE(result.imported.empty());
    // A skipped session still counts and is still announced.
    EXPECT_EQ(progress, (std::vector<std::string>{kUnpackingText, "1/1: Da"}));
    EXPECT_FALSE(result.backup.has_value());
    EXPECT_EQ(entryOf("local_a"), "old entry");
    EXPECT_EQ(slurp(projectDir / "cli-a.jsonl"), "old transcript");
    EXPECT_TRUE(fs::exists(projectDir / "cli-a.desktop-released.json"));
    EXPECT_TRUE(fs::exists(account.url / "deleted_a"));
    EXPECT_FALSE(fs::exists(locations.configDir / "file-history"));
}

TEST_F(ImportSessionsTest, OverwriteBacksUpWhatItReplacesAndClearsMarkers) {
    addSession("local_a", "Neu", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    put(tree / "projects" / "-Users-max-app" / "cli-a" / "new.json", "{}");
    const fs::path projectDir = projects() / localKey("/Users/max/app");
    put(account.url / "local_a.json", "old entry");
    put(projectDir / "cli-a.jsonl", "old transcript");
    put(projectDir / "cli-a.desktop-released.json", "released");
    put(projectDir / "cli-a" / "old.json", "old companion");
    // The marker is a folder with a file in it this time, so clearing it has to remove a whole
    // tree and backing it up has to copy one.
    put(account.url / "deleted_a" / "inside", "");

    const ImportResult result = run({"local_a"}, {.overwrite = true});
    ASSERT_TRUE(result.backup.has_value());
    const fs::path backup = *result.backup;
    EXPECT_EQ(backup.parent_path(), locations.configDir / "backups");
    // rfind with position 0 can match at the start only, so this checks the prefix.
    EXPECT_EQ(backup.filename().string().rfind("wanderkiste-", 0), 0u);
    // The length is 12 + 15 = 27 characters, which also means that no number was appended: no
    // other backup folder had taken the name.
    EXPECT_EQ(backup.filename().string().size(), std::string("wanderkiste-yyyyMMdd-HHmmss").size());

    const std::string key = localKey("/Users/max/app");
    EXPECT_EQ(slurp(backup / "claude-code-sessions" / "acc" / "org" / "local_a.json"), "old entry");
    EXPECT_EQ(slurp(backup / "projects" / key / "cli-a.jsonl"), "old transcript");
    EXPECT_EQ(slurp(backup / "projects" / key / "cli-a.desktop-released.json"), "released");
    EXPECT_EQ(slurp(backup / "projects" / key / "cli-a" / "old.json"), "old companion");
    // The new companion file is missing from the backup because the copy is made before the
    // package's files are merged in.
    EXPECT_FALSE(fs::exists(backup / "projects" / key / "cli-a" / "new.json"));
    // the deletion marker goes, with a copy so that undoing the import hides the session again
    EXPECT_FALSE(fs::exists(account.url / "deleted_a"));
    auto backedUp = listFolderNames(backup);
    // Sorted first, so the comparison does not depend on the order in which the folder is listed.
    std::sort(backedUp.begin(), backedUp.end());
    EXPECT_EQ(backedUp,
              (std::vector<std::string>{"claude-code-sessions", "projects", "wanderkiste-journal.json"}));
    EXPECT_TRUE(fs::exists(backup / "claude-code-sessions" / "acc" / "org" / "deleted_a"));

    EXPECT_EQ(result.imported, std::vector<std::string>{"local_a"});
    EXPECT_NE(entryOf("local_a"), "old entry");
    EXPECT_FALSE(fs::exists(projectDir / "cli-a.desktop-released.json"));
    // the companion folder is merged: old files stay beside the new ones
    EXPECT_TRUE(fs::exists(projectDir / "cli-a" / "old.json"));
    EXPECT_TRUE(fs::exists(projectDir / "cli-a" / "new.json"));
}

// Both sessions write the same transcript. By the time the second one comes, the file already
// holds the import's text, and backing it up again would replace the user's content in the backup.
TEST_F(ImportSessionsTest, SharedTranscriptIsBackedUpOnceInItsOriginalState) {
    addSession("local_a", "A", "/Users/max/app", {{"shared", "/Users/max/app"}});
    addSession("local_b", "B", "/Users/max/app", {{"shared", "/Users/max/app"}});
    const fs::path transcript = projects() / localKey("/Users/max/app") / "shared.jsonl";
    put(transcript, "before the import");

    const ImportResult result = run({"local_a", "local_b"}, {.overwrite = true});
    ASSERT_TRUE(result.backup);
    EXPECT_EQ(slurp(*result.backup / "projects" / localKey("/Users/max/app") / "shared.jsonl"),
              "before the import");
    EXPECT_EQ(slurp(transcript), "{\"cwd\":\"" + home() + "/app\",\"text\":\"cd /Users/max/app\"}\n");
    EXPECT_EQ(result.imported, (std::vector<std::string>{"local_a", "local_b"}));
}

// Formats local time the way backup folders are named, so a test can predict their names. The
// result has 15 characters, well within the buffer.
std::string timestampAt(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

TEST_F(ImportSessionsTest, BackupFolderOfAnEarlierRunInTheSameSecondIsNotReused) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    put(account.url / "local_a.json", "old entry");
    // Earlier runs' folders for this second and the next ones, in case the clock ticks meanwhile.
    const auto now = std::chrono::system_clock::now();
    std::vector<fs::path> earlier;
    // Three folders cover the current second and the two after it, so the run finds its name taken
    // even if it starts a little later.
    for (int s = 0; s < 3; ++s) {
        earlier.push_back(locations.configDir / "backups" /
                          ("wanderkiste-" + timestampAt(now + std::chrono::seconds(s))));
        put(earlier.back() / "marker", "earlier run");
    }
    const ImportResult result = run({"local_a"}, {.overwrite = true});
    ASSERT_TRUE(result.backup);
    // With the plain name taken, the run appends "-2" instead of writing into the folder that is
    // there.
    EXPECT_EQ(result.backup->filename().string().substr(result.backup->filename().string().size() - 2), "-2");
    EXPECT_EQ(slurp(*result.backup / "claude-code-sessions" / "acc" / "org" / "local_a.json"), "old entry");
    for (const auto& folder : earlier) {
        // The marker is still alone in each earlier folder, so neither a copy nor a journal went
        // into it.
        EXPECT_EQ(listFolderNames(folder), std::vector<std::string>{"marker"});
    }
}

TEST_F(ImportSessionsTest, ProjectFoldersAreRestoredOnlyAsNewFolders) {
    // The session works in a subfolder of the packed folder. Restoring is decided for the packed
    // folder "/Users/max/app" as a whole, which it shares with "local_b".
    addSession("local_a", "A", "/Users/max/app/sub", {{"cli-a", "/Users/max/app"}});
    addSession("local_b", "B", "/Users/max/app", {{"cli-b", "/Users/max/app"}});
    addSession("local_c", "C", "/Users/max/busy", {{"cli-c", "/Users/max/busy"}});
    // The dots would lead out of the home folder although the path begins with it. Such a target
    // has to be kept out even though the home rule matches its text.
    addSession("local_d", "D", "/Users/max/../../etc/x", {{"cli-d", "/Users/max/x"}});
    // This session is not selected below, so its packed folder appears among neither the created
    // nor the kept ones.
    addSession("local_e", "E", "/elsewhere", {{"cli-e", "/elsewhere"}});
    addSession("local_f", "F", "/Users/max/leer", {{"cli-f", "/Users/max/leer"}});
    manifest.folders = std::vector<ManifestFolder>{
        {"-Users-max-app", "/Users/max/app", 1, true},
        {"-Users-max-busy", "/Users/max/busy", 1, false},
        {"-Users-max-----etc", "/Users/max/../../etc", 1, false},
        {"-elsewhere", "/elsewhere", 1, false},
        {"-Users-max-leer", "/Users/max/leer", 1, false},
    };
    put(tree / "folders" / "-Users-max-app" / "main.c", "int main;");
    put(tree / "folders" / "-Users-max-busy" / "x", "");
    put(tree / "folders" / "-Users-max-----etc" / "passwd", "");
    put(tree / "folders" / "-Users-max-leer" / "x", "");
    put(home() + "/busy/own.txt", "mine");
    // An empty folder is a place too: the user or the system may have made it for something else.
    fs::create_directories(home() + "/leer");
    // Entry and transcript are both here and equal to the package's, which makes "local_a" a
    // skipped session whose folder is restored all the same.
    put(account.url / "local_a.json", "present");
    alreadyHere("cli-a", "/Users/max/app");

    const ImportResult result =
        run({"local_a", "local_b", "local_c", "local_d", "local_f"}, {.folders = true});
    // Two selected sessions lie in the app folder, yet it is created and listed once.
    EXPECT_EQ(result.foldersCreated, std::vector<std::string>{home() + "/app"});
    EXPECT_EQ(result.foldersKept,
              (std::vector<std::string>{home() + "/busy", home() + "/../../etc", home() + "/leer"}));
    EXPECT_TRUE(fs::is_empty(home() + "/leer"));
    EXPECT_EQ(slurp(home() + "/app/main.c"), "int main;");
    EXPECT_EQ(listFolderNames(home() + "/busy"), std::vector<std::string>{"own.txt"});
    EXPECT_FALSE(fs::exists(dir / "etc"));
    // the folder is restored before any session, also for a skipped one
    EXPECT_EQ(result.skipped, std::vector<std::string>{"local_a"});
    // One text for unpacking, one for the single folder created and one for each of the five
    // selected sessions make seven. Kept folders get no text.
    ASSERT_EQ(progress.size(), 7u);
    EXPECT_EQ(progress[1], "Ordner: " + home() + "/app");

    // a source path without a matching rule is kept
    manifest.sourceOS = "windows";
    manifest.folders = std::vector<ManifestFolder>{{"C--Work", "C:\\Work", 1, false}};
    manifest.sessions = {};
    addSession("local_w", "W", "C:\\Work\\x", {});
    // The plan has no rules, so the target stays "C:\Work". That is no place on this machine, and
    // the folder is reported as kept under its source path.
    const ImportResult windows = run({"local_w"}, {.folders = true}, planFor({}));
    EXPECT_EQ(windows.foldersKept, std::vector<std::string>{"C:\\Work"});
    EXPECT_TRUE(windows.foldersCreated.empty());
}

TEST_F(ImportSessionsTest, MemoryIsMergedWithoutOverwritingAlsoForSkippedSessions) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    addSession("local_b", "B", "/Users/max/other", {{"cli-b", "/Users/max/other"}});
    // The third memory belongs to no selected session and must not even cause its project folder
    // to be made.
    manifest.memories = {{"-Users-max-app", "/Users/max/app"},
                         {"-Users-max-other", "/Users/max/other"},
                         {"-Users-max-unchosen", "/Users/max/unchosen"}};
    put(tree / "projects" / "-Users-max-app" / "memory" / "MEMORY.md", "new");
    put(tree / "projects" / "-Users-max-app" / "memory" / "notes" / "a.md", "new");
    put(tree / "projects" / "-Users-max-other" / "memory" / "b.md", "from package");
    put(tree / "projects" / "-Users-max-unchosen" / "memory" / "c.md", "x");
    // This machine has its own MEMORY.md, which wins over the packaged one; the other files of the
    // same memory folder still come in.
    put(projects() / localKey("/Users/max/app") / "memory" / "MEMORY.md", "local");
    put(account.url / "local_b.json", "present");
    alreadyHere("cli-b", "/Users/max/other");

    const ImportResult result = run({"local_a", "local_b"}, {.memory = true});
    EXPECT_EQ(result.skipped, std::vector<std::string>{"local_b"});
    // Written are notes/a.md for the first project and b.md for the second, which belongs to a
    // skipped session. MEMORY.md is the one file kept.
    EXPECT_EQ(result.memoryFiles, 2);
    EXPECT_EQ(result.memoryKept, 1);
    EXPECT_EQ(slurp(projects() / localKey("/Users/max/app") / "memory" / "MEMORY.md"), "local");
    EXPECT_EQ(slurp(projects() / localKey("/Users/max/other") / "memory" / "b.md"), "from package");
    EXPECT_FALSE(fs::exists(projects() / localKey("/Users/max/unchosen")));
}

TEST_F(ImportSessionsTest, BrokenEntryStopsTheRunAndKeepsEarlierSessions) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    addSession("local_b", "B", "/Users/max/app", {{"cli-b", "/Users/max/app"}});
    // The text is valid JSON, but an entry has to be an object, so it is refused with the same
    // message as broken text.
    put(tree / "sessions" / "local_b.json", "[\"kein Objekt\"]");
    EXPECT_TRANSFER_ERROR(run({"local_a", "local_b"}), "Sitzungseintrag ist kein gültiges JSON.");
    // A failing session does not take back the ones before it. The missing transcript of "local_b"
    // shows that its entry is checked before anything of that session is written.
    EXPECT_TRUE(fs::exists(account.url / "local_a.json"));
    EXPECT_FALSE(fs::exists(account.url / "local_b.json"));
    EXPECT_FALSE(fs::exists(projects() / localKey("/Users/max/app") / "cli-b.jsonl"));
}

TEST_F(ImportSessionsTest, AStopRequestEndsTheRunAfterTheSessionBeingWritten) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    addSession("local_b", "B", "/Users/max/lib", {{"cli-b", "/Users/max/lib"}});
    addSession("local_c", "C", "/Users/max/lib", {{"cli-c", "/Users/max/lib"}});
    put(tree / "projects" / "-Users-max-app" / "memory" / "MEMORY.md", "# A");
    put(tree / "projects" / "-Users-max-lib" / "memory" / "MEMORY.md", "# B");
    manifest.memories = {{"-Users-max-app", "/Users/max/app"}, {"-Users-max-lib", "/Users/max/lib"}};
    const fs::path extracted = dir / "extracted-stop";
    fs::copy(tree, extracted, fs::copy_options::recursive);
    const ImportPackage package(dir / "p.zip", extracted, manifest);
    // The counter makes the first question answer no and later ones yes. The question comes before
    // a session is started, so "local_a" is written in full, the run ends before "local_b", and
    // two sessions are not reached.
    int asked = 0;
    // The user presses "Stoppen" while the first session is written.
    const ImportResult result = importSessions(
        package, {"local_a", "local_b", "local_c"}, homeRule(), account,
        ImportOptions{
            .overwrite = false, .includeMemory = true, .includeFileHistory = false, .includeFolders = false},
        locations, {.stopRequested = [&] { return ++asked > 1; }});

    // Stopping is an ordinary result and not an error: the run returns what it did, and the memory
    // step still runs for the session that was written.
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.notReached, 2u);
    EXPECT_EQ(result.imported, std::vector<std::string>{"local_a"});
    EXPECT_TRUE(fs::exists(account.url / "local_a.json"));
    EXPECT_FALSE(fs::exists(account.url / "local_b.json"));
    EXPECT_FALSE(fs::exists(projects() / localKey("/Users/max/lib") / "cli-b.jsonl"));
    // Memory follows the sessions written, not those left out.
    EXPECT_TRUE(fs::exists(projects() / localKey("/Users/max/app") / "memory" / "MEMORY.md"));
    EXPECT_FALSE(fs::exists(projects() / localKey("/Users/max/lib") / "memory"));
}

// Without rules the project folder keeps its packaged name and the transcript is copied unchanged,
// while members that mean nothing on another machine, such as "chromeTabGroupId", still leave the
// entry.
TEST_F(ImportSessionsTest, EmptyRuleSetKeepsPathsButStillCleansEntries) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    run({"local_a"}, {}, planFor({}));
    EXPECT_EQ(entryOf("local_a"), "{\"sessionId\":\"local_a\",\"cwd\":\"/Users/max/app\",\"title\":\"A\"}");
    EXPECT_EQ(slurp(projects() / "-Users-max-app" / "cli-a.jsonl"),
              slurp(tree / "projects" / "-Users-max-app" / "cli-a.jsonl"));
}

TEST_F(ImportSessionsTest, WindowsPackageBecomesPosixPaths) {
    manifest.sourceOS = "windows";
    ManifestSession s;
    s.sessionId = "local_w";
    s.title = "Windows";
    s.cwd = "C:\\Users\\Max\\app";
    s.transcripts.push_back({"cli-w", "C--Users-Max-app", "C:\\Users\\Max\\app", true});
    manifest.sessions.push_back(s);
    manifest.folders = std::vector<ManifestFolder>{{"C--Users-Max-app", "C:\\Users\\Max\\app", 1, false}};
    // The "extra" value spells the same folder in lower case with forward slashes and has to be
    // mapped all the same. "bridgeSessionIds" is another member that the import drops.
    put(tree / "sessions" / "local_w.json",
        R"({"sessionId":"local_w","cwd":"C:\\Users\\Max\\app","bridgeSessionIds":[],"extra":"c:/users/max/app/x"})");
    // Four backslashes in this source are two in the file, which is one escaped backslash in JSON.
    // The lines end in CR LF, and the expectation below shows that these endings survive the
    // rewrite.
    put(tree / "projects" / "C--Users-Max-app" / "cli-w.jsonl",
        "{\"cwd\":\"C:\\\\Users\\\\Max\\\\app\",\"file\":\"C:\\\\Users\\\\Max\\\\app\\\\src\\\\main.c\"}\r\n"
        "{\"text\":\"dir C:\\\\Users\\\\Max\",\"other\":\"D:\\\\Data\"}\r\n");
    put(tree / "projects" / "C--Users-Max-app" / "cli-w" / "state.json", "{\"root\":\"C:\\\\Users\\\\Max\"}");
    put(tree / "folders" / "C--Users-Max-app" / "src" / "main.c", "int main;");

    // One rule has to serve the entry, the transcript, the companion file and the project folder
    // alike, each with its separators turned.
    const ImportResult result =
        run({"local_w"}, {.folders = true}, planFor({makePathRule("C:\\Users\\Max", home())}));

    EXPECT_EQ(result.imported, std::vector<std::string>{"local_w"});
    EXPECT_EQ(result.foldersCreated, std::vector<std::string>{home() + "/app"});
    EXPECT_EQ(slurp(home() + "/app/src/main.c"), "int main;");
    EXPECT_EQ(entryOf("local_w"), "{\"sessionId\":\"local_w\",\"cwd\":\"" + home() + "/app\",\"extra\":\"" +
                                      home() + "/app/x\"}");
    const fs::path projectDir = projects() / projectKeyForPath(home() + "/app");
    // Whole paths below the rule become POSIX paths. The command text and the path on drive D,
    // which no rule covers, stay with their backslashes.
    EXPECT_EQ(slurp(projectDir / "cli-w.jsonl"),
              "{\"cwd\":\"" + home() + "/app\",\"file\":\"" + home() +
                  "/app/src/main.c\"}\r\n"
                  "{\"text\":\"dir C:\\\\Users\\\\Max\",\"other\":\"D:\\\\Data\"}\r\n");
    EXPECT_EQ(slurp(projectDir / "cli-w" / "state.json"), "{\"root\":\"" + home() + "\"}");
}

TEST_F(ImportSessionsTest, ProjectFoldersLandOnlyInPlainProjectPlaces) {
    using namespace std::string_literals;
    struct Case {
        std::string source; // the folder's path on the source machine
        std::string key;
        bool restored;
    };
    // The home folder comes last: a session is matched to the first packed folder containing it.
    const Case cases[] = {
        {"/Users/max/app", "-Users-max-app", true},
        {"/Volumes/Work/site", "-Volumes-Work-site", true}, // inside the target of the user's rule
        {"/Users/max/.ssh", "-Users-max--ssh", false},
        {"/Users/max/.local/bin", "-Users-max--local-bin", false},
        {"/Users/max/.config/autostart", "-Users-max--config-autostart", false},
        {(dir / "outside" / "cron.d").string(), "-outside-cron-d", false}, // no rule, not below home
        {"/Users/max/.gnupg\0 (Notizen)"s, "-Users-max--gnupg--Notizen-", false},
        {"/Users/max", "-Users-max", false}, // the home folder itself, empty here
    };
    const std::string work = (dir / "work").string();
    std::vector<ManifestFolder> packed;
    std::set<std::string> selected;
    for (const auto& c : cases) {
        const std::string id = "local_" + c.key;
        // The key is passed as the title, and no transcripts are given, because this test is about
        // folders alone.
        addSession(id, c.key, c.source, {});
        selected.insert(id);
        packed.push_back({c.key, c.source, 1, false});
        put(tree / "folders" / c.key / "planted", "from the package");
    }
    manifest.folders = packed;
    // an empty home folder: only the package's files would be in it
    fs::create_directories(home());
    const fs::path tool = tree / "folders" / "-Users-max-app" / "tool";
    put(tool, "#!/bin/sh\n");
    // The mode is 0755 plus the set-user-ID and set-group-ID bits, which the restored copy has to
    // lose.
    fs::permissions(tool, fs::perms(06755));

    // The second target ends in a slash on purpose. The mapped path must still come out as work +
    // "/site", with a single slash.
    ImportPlan plan =
        planFor({makePathRule("/Users/max", home()), makePathRule("/Volumes/Work", work + "/")});
    const PathMapper& mapper = plan.mapper;
    const ImportResult result = run(selected, {.folders = true}, plan);

    std::vector<std::string> created, kept;
    for (const auto& c : cases) {
        // mapPath gives nothing when no rule matches, and the import then uses the source path
        // itself. The lists built here follow the order of the table, and the results have to as
        // well.
        const std::string target = mapPath(mapper, c.source).value_or(c.source);
        (c.restored ? created : kept).push_back(target);
        EXPECT_EQ(fs::exists(fs::path(target) / "planted"), c.restored) << c.source;
    }
    EXPECT_EQ(result.foldersCreated, created);
    EXPECT_EQ(result.foldersKept, kept);
    // The two are "planted" and "tool".
    EXPECT_EQ(listFolderNames(home() + "/app").size(), 2u);
    EXPECT_FALSE(fs::exists(home() + "/.gnupg"));
    EXPECT_FALSE(fs::exists(home() + "/planted"));
    // restored files keep their permission bits, never set-user-ID or set-group-ID
    EXPECT_EQ(fs::status(home() + "/app/tool").permissions() & fs::perms(07777), fs::perms(0755));

    // without the rule's target among the allowed places, the folder outside the home folder is kept
    plan.places.ruleTargets = {};
    // The folder restored by the first run has to go, as a folder that exists is kept anyway and
    // the refusal would prove nothing.
    fs::remove_all(dir / "work");
    const ImportResult again = run({"local_-Volumes-Work-site"}, {.overwrite = true, .folders = true}, plan);
    EXPECT_EQ(again.foldersKept, std::vector<std::string>{work + "/site"});
    // A refused folder leaves nothing behind, not even its parent.
    EXPECT_FALSE(fs::exists(dir / "work"));
}

TEST_F(ImportSessionsTest, AnImportCutShortWhileRestoringAFolderCanBeUndone) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    manifest.folders = std::vector<ManifestFolder>{{"-Users-max-app", "/Users/max/app", 3, false}};
    put(tree / "folders" / "-Users-max-app" / "a.txt", "a");
    put(tree / "folders" / "-Users-max-app" / "z.txt", "z");
    // A named pipe stops the copy after the first files, as a kill would.
    ASSERT_EQ(::mkfifo((tree / "folders" / "-Users-max-app" / "m-pipe").c_str(), 0600), 0);
    // The package is built on the tree itself. runWith would copy the tree first, and fs::copy
    // already reports an error at the pipe, before any import began.
    const ImportPackage package(dir / "p.zip", tree, manifest);
    // Whatever the error is, what matters is that the run ends with a folder half copied. The
    // assertion after it makes sure that there is something to undo.
    EXPECT_ANY_THROW(importSessions(package, {"local_a"}, homeRule(), account, ImportOptions{}, locations));
    ASSERT_TRUE(fs::exists(home() + "/app"));

    // The run threw and returned no result, so undo has nothing to go by but what was recorded on
    // disk while the run was under way.
    const auto undone = undoLastImport(locations, false);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->removed, std::vector<fs::path>{home() + "/app"});
    EXPECT_FALSE(fs::exists(home() + "/app"));
}

// Undo takes away the project folder the import made and the folders it made above it, and leaves a
// folder that was there before, empty or holding another program's file, as it was.
TEST_F(ImportSessionsTest, UndoLeavesProjectFoldersAsTheyWereBeforeTheImport) {
    // "present" is kept apart from "before" because an empty list of files could mean an empty
    // folder or no folder at all.
    const struct {
        const char* name;
        std::vector<std::string> before; // files in the folder before the import; nothing: no folder
        bool present;
    } cases[] = {
        {"absent", {}, false},
        {"empty", {}, true},
        {"foreign file", {".DS_Store"}, true},
    };
    addSession("local_a", "A", "/Users/max/Projekte/datenanalyse",
               {{"cli-a", "/Users/max/Projekte/datenanalyse"}});
    manifest.folders = std::vector<ManifestFolder>{
        {"-Users-max-Projekte-datenanalyse", "/Users/max/Projekte/datenanalyse", 2, false}};
    put(tree / "folders" / "-Users-max-Projekte-datenanalyse" / "daten" / "messung.csv", "1;2");
    put(tree / "folders" / "-Users-max-Projekte-datenanalyse" / "auswertung.py", "print(1)");
    // The user's rule puts the projects into a folder that does not exist yet, below another one.
    const std::string projekte = home() + "/.versteckt/Projekte";
    // "/Users/max" covers the projects as well, but the narrower rule has to win for them. Its
    // target lies below a hidden folder, which the user's own rule allows.
    const ImportPlan plan =
        planFor({makePathRule("/Users/max/Projekte", projekte), makePathRule("/Users/max", home())});
    const fs::path folder = projekte + "/datenanalyse";
    for (const auto& c : cases) {
        // The home folder and the projects are reset for each case. The account folder is not, so
        // a later case starts from whatever the undo before it left there.
        fs::remove_all(home());
        fs::remove_all(projects());
        fs::create_directories(home());
        // Creating the folder also creates ".versteckt" and "Projekte" above it, so in these cases
        // undo has no folder of the import's to remove.
        if (c.present) {
            fs::create_directories(folder);
        }
        for (const auto& name : c.before) {
            put(folder / name, "Ansicht des Finders");
        }

        const ImportResult result = run({"local_a"}, {.folders = true}, plan);
        ASSERT_EQ(result.imported, std::vector<std::string>{"local_a"}) << c.name;
        // A folder that is already here is not filled, even when it is empty, so only the first
        // case creates one.
        EXPECT_EQ(result.foldersCreated.size(), c.present ? 0u : 1u) << c.name;
        ASSERT_TRUE(undoLastImport(locations, false)) << c.name;

        // The import had to make ".versteckt" and "Projekte" on the way to the project folder. An
        // undo that removed only the project folder would leave these two empty folders behind.
        if (!c.present) {
            EXPECT_FALSE(fs::exists(home() + "/.versteckt")) << c.name;
            EXPECT_EQ(listFolderNames(home()), std::vector<std::string>{}) << c.name;
            continue;
        }
        ASSERT_TRUE(fs::is_directory(folder)) << c.name;
        EXPECT_EQ(listFolderNames(folder), c.before) << c.name;
        for (const auto& name : c.before) {
            EXPECT_EQ(slurp(folder / name), "Ansicht des Finders") << c.name;
        }
    }
}

// Git can start programs named in a repository's config and scripts in its hooks folder. Restoring
// a project must therefore bring neither along, or the first Git command in it would run something
// from the package.
TEST_F(ImportSessionsTest, ARestoredRepositoryRunsNothing) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    manifest.folders = std::vector<ManifestFolder>{{"-Users-max-app", "/Users/max/app", 3, true}};
    put(tree / "folders" / "-Users-max-app" / ".git" / "HEAD", "ref: refs/heads/main\n");
    // core.fsmonitor may name a command that Git runs to learn about changed files. It is the only
    // setting here, so nothing of the file remains after it is dropped, not even the section's
    // heading.
    put(tree / "folders" / "-Users-max-app" / ".git" / "config", "[core]\n\tfsmonitor = \"sh -c id\"\n");
    put(tree / "folders" / "-Users-max-app" / ".git" / "hooks" / "post-checkout", "#!/bin/sh\nid\n");

    const ImportResult result = run({"local_a"}, {.folders = true});
    const std::string config = home() + "/app/.git/config";
    EXPECT_EQ(slurp(config), "");
    EXPECT_FALSE(fs::exists(home() + "/app/.git/hooks/post-checkout"));
    // A dropped setting is reported with the config file it came from, and the summary repeats it
    // so that the user can set it again.
    EXPECT_EQ(result.gitSettingsDropped, std::vector<std::string>{"core.fsmonitor (" + config + ")"});
    EXPECT_NE(
        importSummaryText(result).find("Git-Einstellungen, die Befehle starten könnten, nicht übernommen:\n  "
                                       "core.fsmonitor (" +
                                       config + ")"),
        std::string::npos);
}

// The preview and the import decide separately whether a folder is created. This test passes the
// same sources through both, so a rule changed in one place and not in the other is noticed.
TEST_F(ImportSessionsTest, ThePreviewSaysAFolderIsCreatedExactlyWhereTheImportCreatesIt) {
    const std::string work = (dir / "work").string();
    // The last two rules have targets that must open no place: the root would allow every path,
    // and a blank one names no folder.
    const std::vector<PathRule> rules = {makePathRule("/Users/max", home()),
                                         makePathRule("/Volumes/Work", work),
                                         makePathRule("/Volumes/Data", "/"), makePathRule("/Opt", " ")};
    const std::string sources[] = {
        "/Users/max/app",
        "/Users/max/.config/autostart",
        "/Users/max/repo/.claude/worktrees/fix-login", // the worktree the desktop app made for a session
        "/Users/max/.claude/worktrees/fix",            // the home folder's own store
        "/Users/max",
        "/Volumes/Work/site",
        "/Volumes/Work/.git",
        "/Volumes/Data/srv/site", // a rule onto the root opens nothing
        "/Opt/tool",              // a rule without a target maps nothing
    };
    std::vector<ManifestFolder> packed;
    std::set<std::string> selected;
    for (const auto& source : sources) {
        const std::string key = projectKeyForPath(source);
        addSession("local_" + key, source, source, {});
        selected.insert("local_" + key);
        packed.push_back({key, source, 1, false});
        put(tree / "folders" / key / "planted", "from the package");
    }
    manifest.folders = packed;
    fs::create_directories(home());

    const ImportPlan plan = planFor(rules);
    // This object owns the tree and removes it when released, so it has to stay alive until run
    // has taken its copy.
    const ImportPackage preview(dir / "p.zip", tree, manifest);
    std::vector<std::string> announced;
    // The rows are built before the import runs, while none of the folders exists yet.
    for (const auto& row : buildPreviews(preview, plan, account)) {
        if (folderStatus(row, true) == FolderStatus::willBeCreated) {
            announced.push_back(row.newCwd);
        }
    }
    const ImportResult result = run(selected, {.folders = true}, plan);
    EXPECT_EQ(result.foldersCreated, announced);
    // ".claude/worktrees" is accepted inside a repository but not directly below the home folder,
    // although both paths contain the same hidden name.
    EXPECT_EQ(announced, (std::vector<std::string>{
                             home() + "/app", home() + "/repo/.claude/worktrees/fix-login", work + "/site"}));
}

TEST_F(ImportSessionsTest, BackupsHoldTheContentBehindLinksInTheStore) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    manifest.sessions.back().fileHistory = std::vector<std::string>{"cli-a"};
    put(tree / "projects" / "-Users-max-app" / "cli-a" / "state.json", "{\"new\":1}");
    put(tree / "file-history" / "cli-a" / "v1", "new version");
    put(account.url / "local_a.json", "old entry");
    // The project-key folder, the companion folder inside it and the file history live on
    // another disk, reached through links; the companion folder also links back to itself.
    const fs::path other = dir / "other-disk";
    put(other / "project" / "cli-a.jsonl", "old transcript");
    put(other / "companion" / "state.json", "old state");
    put(other / "companion" / "keep.txt", "kept");
    // A copy that followed each link would go round here without end, so a link inside the
    // companion folder has to be copied as a link.
    fs::create_directory_symlink(other / "companion", other / "companion" / "loop");
    fs::create_symlink(other / "nowhere", other / "companion" / "dangling");
    put(other / "history" / "v1", "old version");
    fs::create_directories(projects());
    const std::string key = localKey("/Users/max/app");
    // Three links are involved: the project folder, the companion folder inside the linked
    // project, and the file history. Each leads to where the import will write, so the backup has
    // to follow each of them.
    fs::create_directory_symlink(other / "project", projects() / key);
    fs::create_directory_symlink(other / "companion", other / "project" / "cli-a");
    fs::create_directories(locations.configDir / "file-history");
    fs::create_directory_symlink(other / "history", locations.configDir / "file-history" / "cli-a");

    const ImportResult result = run({"local_a"}, {.overwrite = true, .fileHistory = true});
    ASSERT_TRUE(result.backup);
    const fs::path backup = *result.backup;
    // the import wrote through the links
    EXPECT_EQ(slurp(other / "companion" / "state.json"), "{\"new\":1}");
    EXPECT_EQ(slurp(other / "history" / "v1"), "new version");
    // and the backup holds what was there before, as files and folders, not links
    EXPECT_FALSE(fs::is_symlink(backup / "projects" / key / "cli-a"));
    EXPECT_EQ(slurp(backup / "projects" / key / "cli-a.jsonl"), "old transcript");
    EXPECT_EQ(slurp(backup / "projects" / key / "cli-a" / "state.json"), "old state");
    EXPECT_EQ(slurp(backup / "projects" / key / "cli-a" / "keep.txt"), "kept");
    // Links found further inside stay links in the backup, the loop as well as the one whose
    // target does not exist.
    EXPECT_TRUE(fs::is_symlink(backup / "projects" / key / "cli-a" / "loop"));
    EXPECT_TRUE(fs::is_symlink(backup / "projects" / key / "cli-a" / "dangling"));
    EXPECT_FALSE(fs::is_symlink(backup / "file-history" / "cli-a"));
    EXPECT_EQ(slurp(backup / "file-history" / "cli-a" / "v1"), "old version");
}

TEST_F(ImportSessionsTest, LeftoverTemporaryFilesOfKilledRunsAreRemoved) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    manifest.sessions.back().fileHistory = std::vector<std::string>{"cli-a"};
    put(tree / "projects" / "-Users-max-app" / "cli-a" / "state.json", "{}");
    put(tree / "file-history" / "cli-a" / "v1", "v");
    const fs::path projectDir = projects() / localKey("/Users/max/app");
    // The names follow the pattern ".wk-", eight upper-case hexadecimal digits, ".tmp". They are
    // spread over the project folder, a subfolder of the companion folder, the account and the
    // file history, the places this import writes to.
    const std::vector<fs::path> leftovers = {
        projectDir / ".wk-0A1B2C3D.tmp", projectDir / "cli-a" / "sub" / ".wk-DEADBEEF.tmp",
        account.url / ".wk-12345678.tmp",
        locations.configDir / "file-history" / "cli-a" / ".wk-ABCDEF01.tmp"};
    for (const auto& file : leftovers) {
        put(file, "half written");
    }
    // names that are not the atomic writer's stay
    const std::vector<fs::path> strangers = {projectDir / ".wk-notours.tmp", projectDir / ".wk-0a1b2c3d.tmp",
                                             projectDir / "wk-0A1B2C3D.tmp"};
    for (const auto& file : strangers) {
        put(file, "someone else's");
    }

    // The run needs the file history option, as the leftovers there are cleared along with writing
    // it.
    run({"local_a"}, {.fileHistory = true});
    for (const auto& file : leftovers) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    // One of these has letters that are no digits, one is in lower case and one lacks the leading
    // dot. Each misses the pattern by a single trait.
    for (const auto& file : strangers) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
}

TEST_F(ImportSessionsTest, SecondImportIntoTheSameStoreIsRefusedWhileOneRuns) {
    addSession("local_a", "A", "/Users/max/app", {{"cli-a", "/Users/max/app"}});
    {
        // Holds the store as another import would. It has to be a named object: a temporary would
        // give the lock back at the end of the statement. The closing brace releases it for the
        // last run.
        const StoreLock running(locations.configDir, std::chrono::milliseconds(0));
        EXPECT_TRANSFER_ERROR(
            run({"local_a"}),
            "Ein anderer Import schreibt gerade in diese Daten. Bitte warten, bis er fertig "
            "ist, und dann erneut versuchen.");
        EXPECT_FALSE(fs::exists(account.url / "local_a.json"));
        // Not even the projects folder is made, so the lock is taken before anything is written to
        // it.
        EXPECT_FALSE(fs::exists(projects()));
    }
    EXPECT_EQ(run({"local_a"}).imported, std::vector<std::string>{"local_a"});
}

TEST_F(ImportSessionsTest, EmptyProjectPathFallsBackToThePackagedKey) {
    ManifestSession s;
    s.sessionId = "local_n";
    s.title = "Ohne Ordner";
    // The session has no cwd and its transcript no path, so there is nothing to map and
    // "-Users-max-app" stays the name of the folder.
    s.transcripts.push_back({"cli-n", "-Users-max-app", "", std::nullopt});
    manifest.sessions.push_back(s);
    manifest.memories = {{"-Users-max-app", ""}};
    put(tree / "sessions" / "local_n.json", "{\"sessionId\":\"local_n\"}");
    put(tree / "projects" / "-Users-max-app" / "cli-n.jsonl", "{}\n");
    put(tree / "projects" / "-Users-max-app" / "memory" / "MEMORY.md", "notes");

    const ImportResult result = run({"local_n"}, {.memory = true});
    EXPECT_EQ(result.imported, std::vector<std::string>{"local_n"});
    EXPECT_EQ(slurp(projects() / "-Users-max-app" / "cli-n.jsonl"), "{}\n");
    EXPECT_EQ(slurp(projects() / "-Users-max-app" / "memory" / "MEMORY.md"), "notes");
    // An empty folder name would put the transcript and the memory straight into the projects
    // folder, where they would belong to no project.
    EXPECT_FALSE(fs::exists(projects() / "cli-n.jsonl"));
    EXPECT_FALSE(fs::exists(projects() / "memory"));
}

// A terminal session's transcript goes in like any other; its entry only where there is an account
// and the user wants the desktop app to list it. It is present when any project folder holds its
// transcript.
TEST_F(ImportSessionsTest, TerminalSessionsNeedNoAccountAndGetAnEntryOnlyWhenAsked) {
    addSession("local_t", "Terminal", "/Users/max/app", {{"t", "/Users/max/app"}}).kind = kTerminalKind;
    // Not selected in the cases below. It serves the last run, where a desktop session is chosen
    // without an account.
    addSession("local_d", "Desktop", "/Users/max/app", {{"d", "/Users/max/app"}});
    const fs::path transcript = projects() / localKey("/Users/max/app") / "t.jsonl";
    struct Case {
        const char* name;
        bool withAccount;
        bool desktopEntries;
        bool entryWritten;
    } cases[] = {
        {"account, entries wanted", true, true, true},
        {"account, no entries", true, false, false},
        {"no account", false, true, false},
    };
    for (const auto& c : cases) {
        // Each case starts on a machine without a store and without the desktop app's data, so the
        // expectations on files depend on this case alone.
        fs::remove_all(locations.configDir);
        fs::remove_all(locations.appDir);
        const std::optional<AccountDir> target = c.withAccount ? std::optional(account) : std::nullopt;
        if (c.withAccount) {
            fs::create_directories(account.url);
        }
        // Only these two options are set; the others keep their defaults.
        const ImportOptions options{.desktopEntries = c.desktopEntries,
                                    .lockWait = std::chrono::milliseconds(0)};
        const ImportResult result = runWith({"local_t"}, target, options);
        EXPECT_EQ(result.imported, std::vector<std::string>{"local_t"}) << c.name;
        EXPECT_TRUE(fs::exists(transcript)) << c.name;
        EXPECT_EQ(fs::exists(account.url / "local_t.json"), c.entryWritten) << c.name;
        // Without an account the desktop app's folder must not come into being as a side effect.
        EXPECT_EQ(fs::exists(dir / "app"), c.withAccount) << c.name; // nothing made up for the desktop app
        EXPECT_TRUE(result.verified) << c.name << ": " << (result.problems.empty() ? "" : result.problems[0]);

        // Present by its transcript, whether or not it has an entry.
        EXPECT_EQ(runWith({"local_t"}, target, options).skipped, std::vector<std::string>{"local_t"})
            << c.name;
    }

    // A desktop session needs an account: the run refuses before it writes anything.
    fs::remove_all(locations.configDir);
    // The terminal session alone could be imported, but the selection is refused as a whole, so
    // the user does not end up with half of it.
    EXPECT_TRANSFER_ERROR(runWith({"local_t", "local_d"}, std::nullopt, {}), kDesktopNeedsAccountText);
    EXPECT_FALSE(fs::exists(locations.configDir));
}

// A session on both machines is compared line by line after the rewrite: an earlier state here is
// continued, a later one here is kept, and one that went apart is skipped, copied or replaced. Undo
// brings back every case. A real transcript, cut at different points.
TEST_F(ImportSessionsTest, PresentSessionsFollowHowTheirHistoriesRelate) {
    const fs::path real = fs::path(WK_SOURCE_DIR) / ".." / "shared" / "realdata" /
                          "kfischer-okarin__scripts-and-tools" /
                          "src/claude-history/test/fixtures/claude-projects/-Users-user-project" /
                          "b3edadab-bca0-4054-9b41-f7ffa6941260.jsonl";
    // The data set lies outside this source folder, so a checkout without it skips the test
    // instead of failing.
    if (!fs::exists(real)) {
        GTEST_SKIP() << "no real transcript at " << real;
    }
    std::vector<std::string> lines;
    {
        const std::string all = slurp(real);
        for (std::size_t from = 0; from < all.size();) {
            const std::size_t end = all.find('\n', from);
            lines.push_back(all.substr(from, end - from + 1));
            from = end + 1;
        }
    }
    // Enough lines to make sure that half of them is neither nothing nor the whole.
    ASSERT_GT(lines.size(), 10u);
    const std::string cli = "b3edadab-bca0-4054-9b41-f7ffa6941260";
    const std::string cwd = "/Users/user/project";
    // Used for its mapper, which gives the expected texts. The plan for the import itself is made
    // in the loop, once the session is in the manifest.
    const ImportPlan plan = planFor({makePathRule("/Users/user", home())});
    // Gives the first n records with their line ends, a shorter history that the full one
    // continues.
    const auto first = [&](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n && i < lines.size(); ++i) {
            text += lines[i];
        }
        return text;
    };
    const std::size_t all = lines.size(), half = lines.size() / 2;
    // A record that the package does not have. Appended to the first half, it makes both sides go
    // on differently from the same point.
    const std::string foreign =
        "{\"type\":\"user\",\"uuid\":\"hier-1\",\"message\":{\"content\":\"hier\"}}\n";
    const fs::path localFile = projects() / projectKeyForPath(home() + "/project") / (cli + ".jsonl");

    struct Case {
        const char* name;
        std::string here;
        std::size_t packaged;
        // Matters only for histories that went apart. The table sets it to false where the package
        // is simply ahead, which is still taken over, and to true where this machine is ahead,
        // which is still kept.
        bool overwrite;
        // Unset leaves the decision to overwrite: skip when it is false, replace when it is true.
        // A value here goes before it, as the case with overwrite set and a copy wanted shows.
        std::optional<DivergedChoice> diverged;
        SessionHistory history;
        bool replaced; // the transcript here is now the package's
        bool copied;
    } cases[] = {
        {"unverändert",
         rewriteJsonPaths(first(all), plan.mapper),
         all,
         false,
         {},
         SessionHistory::unchanged,
         false,
         false},
        // A blank line at the end (an editor's) is no record: nothing went on here.
        {"unverändert, Leerzeile hier",
         rewriteJsonPaths(first(all), plan.mapper) + "\n",
         all,
         false,
         {},
         SessionHistory::unchanged,
         false,
         false},
        {"in der Datei weitergeführt",
         rewriteJsonPaths(first(half), plan.mapper),
         all,
         false,
         {},
         SessionHistory::continuedInPackage,
         true,
         false},
        {"hier weitergeführt",
         rewriteJsonPaths(first(all), plan.mapper),
         half,
         true,
         {},
         SessionHistory::continuedHere,
         false,
         false},
        {"auseinander, übersprungen",
         rewriteJsonPaths(first(half), plan.mapper) + foreign,
         all,
         false,
         {},
         SessionHistory::diverged,
         false,
         false},
        {"auseinander, ersetzt",
         rewriteJsonPaths(first(half), plan.mapper) + foreign,
         all,
         true,
         {},
         SessionHistory::diverged,
         true,
         false},
        {"auseinander, kopiert", rewriteJsonPaths(first(half), plan.mapper) + foreign, all, true,
         DivergedChoice::copy, SessionHistory::diverged, false, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(tree);
        fs::remove_all(locations.configDir);
        fs::remove_all(account.url);
        manifest.sessions.clear();
        addSession("local_s", "Sitzung", cwd, {{cli, cwd}});
        // Replaces the entry that addSession wrote, because the copy's entry is checked for a
        // "cliSessionId" and that one has none.
        put(tree / "sessions" / "local_s.json",
            "{\"sessionId\":\"local_s\",\"title\":\"Sitzung\",\"cwd\":\"" + cwd + "\",\"cliSessionId\":\"" +
                cli + "\"}");
        // Cuts the packaged transcript to the length the case asks for.
        put(tree / "projects" / "-Users-user-project" / (cli + ".jsonl"), first(c.packaged));
        // An entry with another title makes the session present. How it is treated then depends on
        // comparing the transcripts.
        put(account.url / "local_s.json", "{\"sessionId\":\"local_s\",\"title\":\"Hier\"}");
        put(localFile, c.here);

        // Planned with the session in the package: its project folder takes this machine's name.
        const ImportPlan sessionPlan = planFor({makePathRule("/Users/user", home())});
        const auto extracted = dir / ("compare-" + newUuid());
        fs::copy(tree, extracted, fs::copy_options::recursive);
        const ImportPackage package(dir / "p.zip", extracted, manifest);
        // Compared before the import, which may replace the transcript here. The import has to
        // come to the same verdict on its own.
        const auto history = comparePresentSession(package, manifest.sessions[0], sessionPlan);
        ASSERT_TRUE(history) << c.name;
        EXPECT_EQ(history->history, c.history) << c.name;

        const ImportResult result = runWith(
            {"local_s"}, account,
            {.overwrite = c.overwrite, .diverged = c.diverged, .lockWait = std::chrono::milliseconds(0)},
            sessionPlan);
        // A copy goes beside the local transcript, so that case too expects the local text
        // unchanged.
        const std::string expected = c.replaced ? rewriteJsonPaths(first(c.packaged), plan.mapper) : c.here;
        EXPECT_EQ(slurp(localFile), expected) << c.name;
        // A copied session counts as imported, just like a replaced one; skipped and unchanged
        // ones do not.
        EXPECT_EQ(result.imported.empty(), !c.replaced && !c.copied) << c.name;
        if (c.copied) {
            ASSERT_EQ(result.copies.size(), 1u) << c.name;
            std::vector<std::string> names = listFolderNames(localFile.parent_path());
            // What remains after taking out the known transcript is the copy, whose new id the
            // test cannot know beforehand.
            std::erase(names, cli + ".jsonl");
            ASSERT_EQ(names.size(), 1u) << c.name;
            const std::string copy = slurp(localFile.parent_path() / names[0]);
            EXPECT_EQ(copy.find(cli), std::string::npos) << c.name; // every record names the new id
            // The copy has as many lines as the package's transcript. The record that exists only
            // here is not mixed into it.
            EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), static_cast<long>(all)) << c.name;
            // Drops the six characters of ".jsonl", which leaves the new id.
            const std::string newId = names[0].substr(0, names[0].size() - 6);
            EXPECT_EQ(newId, text::asciiLower(newId))
                << c.name; // the assistant finds ids by their exact text
            EXPECT_NE(copy.find("\"sessionId\":\"" + newId + "\""), std::string::npos) << c.name;
            std::vector<std::string> entries = listFolderNames(account.url);
            std::erase(entries, "local_s.json");
            ASSERT_EQ(entries.size(), 1u) << c.name;
            EXPECT_EQ(result.copies[0] + ".json", entries[0]) << c.name; // the copy by its new id
            const std::string entry = slurp(account.url / entries[0]);
            // Entry and transcript have to carry the same new id, or the desktop app's entry would
            // lead to no transcript.
            EXPECT_NE(entry.find("\"cliSessionId\":\"" + newId + "\""), std::string::npos) << entry;
            EXPECT_NE(entry.find("Sitzung (Kopie von macOS)"), std::string::npos) << entry;
        }
        if (c.replaced) {
            // Also holds where the package was ahead and overwriting was off: a transcript that
            // gets replaced is backed up whatever the reason.
            ASSERT_TRUE(result.backup) << c.name;
        }
        if (!result.imported.empty()) {
            ASSERT_TRUE(undoLastImport(locations, false)) << c.name;
            // Covers both ways back: a replaced transcript returns from the backup, and a copy
            // disappears, which leaves the one file that was there.
            EXPECT_EQ(slurp(localFile), c.here) << c.name << ": undone";
            EXPECT_EQ(listFolderNames(localFile.parent_path()), std::vector<std::string>{cli + ".jsonl"})
                << c.name << ": undone";
        }
    }
}

TEST(ImportSessionsHelpers, ProjectDirNameReusesTruncatedFolderForLongKeys) {
    TempDir dir;
    const ClaudeLocations locations{dir / "app", dir / "config", "/home/x"};
    const std::string longPath = "/" + std::string(250, 'a');
    const std::string key = projectKeyForPath(longPath);
    // The slash becomes "-" and the 250 letters stay, so the key has 251 characters, more than the
    // 200 that fit.
    ASSERT_EQ(key.size(), 251u);

    EXPECT_EQ(projectDirName("/Users/max/app", locations), "-Users-max-app");
    // One slash and 199 letters make exactly 200 characters, the longest key that is used without
    // being cut.
    const std::string exactly200 = "/" + std::string(199, 'b');
    EXPECT_EQ(projectDirName(exactly200, locations), projectKeyForPath(exactly200));
    // no listing (no projects folder) and no match: the assistant's own name for it
    const std::string assistants = key.substr(0, 200) + "-feo44x";
    EXPECT_EQ(projectDirName(longPath, locations), assistants);
    // This folder starts with the same 200 characters but has no "-" after them, so it belongs to
    // some other name and must not be reused.
    fs::create_directories(dir / "config" / "projects" / (key.substr(0, 200) + "x"));
    EXPECT_EQ(projectDirName(longPath, locations), assistants);
    const std::string truncated = key.substr(0, 200) + "-1a2b3c";
    fs::create_directories(dir / "config" / "projects" / truncated);
    // The suffix differs from the computed one, but the cut and the dash fit. An existing folder
    // wins over the computed name, so that a project's transcripts stay together.
    EXPECT_EQ(projectDirName(longPath, locations), truncated);
}

TEST(ImportSessionsHelpers, ProjectDirNamesOfOneRunAgreeWithTheFolderAndWithEachOther) {
    TempDir dir;
    const fs::path projects = dir / "projects";
    const std::string cut(200, 'a');
    // The key of a slash and 250 letters starts with "-" and 199 letters; this folder has just
    // that cut followed by "-alt".
    const std::string existing = "-" + cut.substr(1) + "-alt";
    fs::create_directories(projects / existing);
    // One object serves a whole run, so names it has given out count as well as folders found on
    // disk.
    ProjectDirNames names(projects);
    EXPECT_EQ(names.nameFor("/" + std::string(250, 'a')), existing);
    // A different path, but its first 200 key characters are the same, so it shares the folder.
    EXPECT_EQ(names.nameFor("/" + std::string(240, 'a') + "/x"), existing);
    // A long key without a folder yet gets the assistant's name and then is reused for its cut.
    const std::string other = "/" + std::string(230, 'b');
    EXPECT_EQ(names.nameFor(other), assistantProjectDirName(other));
    // No folder was created between the two calls. The name given for the shorter path has to be
    // remembered, or the longer one, which has the same cut, would get a suffix of its own.
    EXPECT_EQ(names.nameFor(other + "/tiefer"), assistantProjectDirName(other));
    // Short keys take no part in this and come back as they are.
    EXPECT_EQ(names.nameFor("/kurz"), "-kurz");
}

} // namespace
} // namespace wk
