#include "import/ImportJournal.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "core/TransferError.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

using test::put;
using test::TempDir;
namespace fs = std::filesystem;

ImportJournal sample() {
    ImportJournal journal;
    journal.createdAt = 1700000000123;
    journal.sessions = 2;
    journal.files = {{JournalFile::Change::created, true, "claude-code-sessions/a/o/local_x.json", "3:00ff"},
                     {JournalFile::Change::replaced, false, "projects/-home-max-app/cli.jsonl", "9:abcd"},
                     {JournalFile::Change::removed, true, "claude-code-sessions/a/o/deleted_x", ""}};
    journal.folders = {{false, "projects/-home-max-app"}, {false, "file-history/cli"}};
    journal.projects = {{"/home/max/app", "4:1234"}, {"/srv/work/site", "", false}};
    journal.ruleTargets = {"/srv/work"};
    return journal;
}

TEST(ImportJournal, SurvivesEncoding) {
    EXPECT_EQ(decodeJournal(encodeJournal(sample())), sample());
}

// A journal is read back from disk by a later run: whatever it names is removed or overwritten, so
// anything outside the store's own folders must be refused, not acted on.
TEST(ImportJournal, RefusesPathsOutsideTheStoreAndMalformedJournals) {
    const struct {
        const char* name;
        std::function<void(ImportJournal&)> spoil;
    } cases[] = {
        {"parent", [](ImportJournal& j) { j.files[0].path = "claude-code-sessions/../../etc/passwd"; }},
        {"absolute", [](ImportJournal& j) { j.files[1].path = "/etc/passwd"; }},
        {"top folder itself", [](ImportJournal& j) { j.folders[0].path = "projects"; }},
        {"other folder", [](ImportJournal& j) { j.files[1].path = "backups/x/y"; }},
        {"session index below config",
         [](ImportJournal& j) { j.files[1].path = "claude-code-sessions/a/b"; }},
        {"projects below app",
         [](ImportJournal& j) { j.files[0].inAppDir = true, j.files[0].path = "projects/k/f"; }},
        {"project root", [](ImportJournal& j) { j.projects[0].path = "/"; }},
        {"project one level", [](ImportJournal& j) { j.projects[0].path = "/home"; }},
        {"project relative", [](ImportJournal& j) { j.projects[0].path = "home/max/app"; }},
        {"project with parent", [](ImportJournal& j) { j.projects[0].path = "/home/max/../../etc"; }},
        {"project with dot", [](ImportJournal& j) { j.projects[0].path = "/home/./max"; }},
    };
    for (const auto& c : cases) {
        ImportJournal journal = sample();
        c.spoil(journal);
        EXPECT_THROW(decodeJournal(encodeJournal(journal)), TransferError) << c.name;
    }
    for (const char* text : {"", "[]", "{\"format\":\"x\"}", "{\"format\":\"wanderkiste-import-journal\"}"}) {
        EXPECT_THROW(decodeJournal(text), TransferError) << text;
    }
}

TEST(ImportJournal, UndoTakesAwayProjectFoldersOnlyWhereAnImportCouldHaveMadeThem) {
    TempDir dir;
    const std::string home = (fs::canonical(dir.path()) / "home").string();
    const ClaudeLocations locations{home + "/.config/Claude", home + "/.claude", home};
    const std::vector<std::string> folders = {home + "/app", home + "/.ssh/keys", home + "/bin/tools",
                                              home + "/.claude/projects/x", (dir / "srv" / "site").string()};
    ImportJournal journal;
    journal.createdAt = 1700000000000;
    for (const auto& folder : folders) {
        put(fs::path(folder) / "f", "x");
        journal.projects.push_back({folder, folderFingerprint(folder)});
    }
    // A session entry the import wrote, and a temporary file a killed run left beside it.
    const fs::path account = fs::path(locations.appDir) / "claude-code-sessions" / "a" / "o";
    put(account / "local_x.json", "{}");
    put(account / ".wk-0123456789ABCDEF.tmp", "halb");
    journal.files.push_back({JournalFile::Change::created, true, "claude-code-sessions/a/o/local_x.json",
                             fileDigest(account / "local_x.json")});
    put(fs::path(home) / ".claude" / "backups" / "wanderkiste-20231114-221320" / "wanderkiste-journal.json",
        encodeJournal(journal));

    const auto report = undoLastImport(locations, false);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->removed, (std::vector<fs::path>{account / "local_x.json", home + "/app"}));
    EXPECT_FALSE(fs::exists(account / ".wk-0123456789ABCDEF.tmp"));
    EXPECT_EQ(report->kept.size(), 4u); // hidden, where programs start, the store, outside every rule
    for (std::size_t i = 1; i < folders.size(); ++i) {
        EXPECT_TRUE(fs::exists(folders[i])) << folders[i];
    }
}

TEST(ImportJournal, DigestsTellChangedContentAndFingerprintsChangedTrees) {
    TempDir root;
    put(root / "a", "eins");
    put(root / "b", "eins");
    put(root / "c", "zwei");
    EXPECT_EQ(fileDigest(root / "a"), fileDigest(root / "b"));
    EXPECT_NE(fileDigest(root / "a"), fileDigest(root / "c"));
    EXPECT_EQ(fileDigest(root / "fehlt"), "");
    EXPECT_EQ(fileDigest(root.path()), "");
    // A named pipe has no digest, and reading it does not wait for a writer.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(fileDigest(root / "pipe"), "");

    put(root / "tree" / "sub" / "f", "x");
    const std::string before = folderFingerprint(root / "tree");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(folderFingerprint(root / "tree"), before);
    put(root / "tree" / "neu", "");
    EXPECT_NE(folderFingerprint(root / "tree"), before);
    fs::create_directory_symlink(root / "tree", root / "link");
    EXPECT_EQ(folderFingerprint(root / "link"), "");
}

} // namespace
} // namespace wk
