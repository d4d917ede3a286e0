#include "import/ImportUndo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "import/FileDigest.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

using test::put;
using test::slurp;
using test::TempDir;
namespace fs = std::filesystem;

// What undo does with each file the journal names, by the kind of record and by what is at the
// file's place now. Before the import the file held "vorher", which the backup keeps; the import
// left "importiert" there, or no file where it removed one. Undo brings the old content back only
// where the import's state is still there and takes a file away only while it is the import's own;
// any other file stays as it is and is listed as changed since the import, except where the step is
// done already (the file to remove is gone, the file to restore holds the old content), as a run
// cut short leaves it.
TEST(ImportUndo, EachRecordedFileIsRestoredRemovedOrKeptByWhatIsThereNow) {
    using Change = JournalFile::Change;
    enum class Now { absent, asImportLeftIt, changedSince, likeTheBackup };
    enum class Outcome { none, restored, removed, kept };
    const struct {
        Change change;
        Now now;
        Outcome outcome;
        std::optional<std::string> after; // the file's content after undo; nothing: no file
        bool backup = true;               // the backup still holds the old content
    } cases[] = {
        // A file the import made is judged by what the import left alone, whatever a backup holds.
        {Change::created, Now::absent, Outcome::none, std::nullopt},
        {Change::created, Now::asImportLeftIt, Outcome::removed, std::nullopt},
        {Change::created, Now::changedSince, Outcome::kept, "geändert"},
        {Change::created, Now::likeTheBackup, Outcome::kept, "vorher"},
        // A replaced file taken away since is not brought back.
        {Change::replaced, Now::absent, Outcome::kept, std::nullopt},
        {Change::replaced, Now::asImportLeftIt, Outcome::restored, "vorher"},
        {Change::replaced, Now::asImportLeftIt, Outcome::kept, "importiert", false},
        {Change::replaced, Now::changedSince, Outcome::kept, "geändert"},
        {Change::replaced, Now::likeTheBackup, Outcome::none, "vorher"},
        // The import left no file where it removed one: "absent" is as it left it.
        {Change::removed, Now::absent, Outcome::restored, "vorher"},
        {Change::removed, Now::absent, Outcome::kept, std::nullopt, false},
        {Change::removed, Now::changedSince, Outcome::kept, "geändert"},
        {Change::removed, Now::likeTheBackup, Outcome::none, "vorher"},
    };
    const char* changeNames[] = {"created", "replaced", "removed"};
    const char* nowNames[] = {"absent", "as the import left it", "changed since", "like the backup"};
    for (const auto& c : cases) {
        const std::string name = std::string(changeNames[static_cast<int>(c.change)]) + ", " +
                                 nowNames[static_cast<int>(c.now)] + (c.backup ? "" : ", no backup");
        TempDir dir;
        const ClaudeLocations locations{dir / "app", dir / "config", (dir / "home").string()};
        const std::string path = "projects/-home-max-app/cli-a.jsonl";
        const fs::path file = locations.configDir / path;
        const fs::path backup = locations.configDir / "backups" / "wanderkiste-20231114-221320";
        ImportJournal journal;
        journal.createdAt = 1700000000000;
        journal.sessions = 1;
        std::string digest;
        if (c.change != Change::removed) {
            put(file, "importiert");
            digest = fileDigest(file);
        }
        journal.files.push_back({c.change, false, path, digest});
        put(backup / "wanderkiste-journal.json", encodeJournal(journal));
        // An import backs up only what it replaces or removes; one beside a created file shows
        // that undo does not look at it.
        if (c.backup) {
            put(backup / path, "vorher");
        }
        switch (c.now) {
        case Now::absent:
            fs::remove(file);
            break;
        case Now::asImportLeftIt:
            break;
        case Now::changedSince:
            put(file, "geändert");
            break;
        case Now::likeTheBackup:
            put(file, "vorher");
            break;
        }
        const auto contentNow = [&]() -> std::optional<std::string> {
            return entryExists(file) ? std::optional(slurp(file)) : std::nullopt;
        };
        const auto before = contentNow();

        const auto dryRun = undoLastImport(locations, true);
        ASSERT_TRUE(dryRun) << name;
        EXPECT_EQ(contentNow(), before) << name;
        const auto report = undoLastImport(locations, false);
        ASSERT_TRUE(report) << name;
        const std::vector<fs::path> just{file}, none;
        EXPECT_EQ(report->restored, c.outcome == Outcome::restored ? just : none) << name;
        EXPECT_EQ(report->removed, c.outcome == Outcome::removed ? just : none) << name;
        EXPECT_EQ(report->kept, c.outcome == Outcome::kept ? just : none) << name;
        EXPECT_EQ(contentNow(), c.after) << name;
        EXPECT_EQ(dryRun->restored, report->restored) << name;
        EXPECT_EQ(dryRun->removed, report->removed) << name;
        EXPECT_EQ(dryRun->kept, report->kept) << name;
    }
}

TEST(ImportUndo, UndoTakesAwayProjectFoldersOnlyWhereAnImportCouldHaveMadeThem) {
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

// Older versions restored also into a folder that was empty or held only a ".DS_Store". Undo of
// such a journal cannot tell those from folders the import made, so it takes only the import's
// files and leaves the folder and what was in it.
TEST(ImportUndo, UndoOfAnOlderJournalLeavesTheFolderAndWhatWasInIt) {
    const struct {
        const char* name;
        bool finderFile; // the folder held a ".DS_Store" before the import
        std::function<void(const fs::path& folder, const fs::path& aside)> meanwhile;
        std::vector<std::string> after; // what the folder holds after undo
        bool changed = false;           // kept whole and listed
    } cases[] = {
        {"absent or empty before", false, {}, {}},
        {"foreign file", true, {}, {".DS_Store"}},
        {"undo cut short",
         true,
         [](const fs::path& folder, const fs::path& aside) {
             fs::create_directory(aside);
             fs::rename(folder / "src", aside / "src");
         },
         {".DS_Store"}},
        {"changed since",
         true,
         [](const fs::path& folder, const fs::path&) { put(folder / "neu.txt", "x"); },
         {".DS_Store", "main.c", "neu.txt", "src"},
         true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string home = (fs::canonical(dir.path()) / "home").string();
        const ClaudeLocations locations{home + "/.config/Claude", home + "/.claude", home};
        const fs::path folder = home + "/app";
        const fs::path aside = home + "/.app.wanderkiste-undo";
        if (c.finderFile) {
            put(folder / ".DS_Store", "Ansicht des Finders");
        }
        put(folder / "main.c", "int main;");
        put(folder / "src" / "lib.c", "int lib;");
        ImportJournal journal;
        journal.createdAt = 1700000000000;
        journal.projects.push_back({folder.string(), folderFingerprint(folder), true, std::nullopt});
        const fs::path backup = fs::path(home) / ".claude" / "backups" / "wanderkiste-20231114-221320";
        put(backup / "wanderkiste-journal.json", encodeJournal(journal));
        ASSERT_EQ(readFile(backup / "wanderkiste-journal.json").find("existed"), std::string::npos);
        if (c.meanwhile) {
            c.meanwhile(folder, aside);
        }

        const auto dryRun = undoLastImport(locations, true);
        const auto report = undoLastImport(locations, false);
        ASSERT_TRUE(dryRun && report) << c.name;
        EXPECT_EQ(dryRun->removed, report->removed) << c.name;
        const std::vector<fs::path> imported = {folder / "main.c", folder / "src"};
        EXPECT_EQ(report->removed, c.changed ? std::vector<fs::path>{} : imported) << c.name;
        EXPECT_EQ(report->kept, c.changed ? std::vector<fs::path>{folder} : std::vector<fs::path>{})
            << c.name;
        ASSERT_TRUE(fs::is_directory(folder)) << c.name;
        std::vector<std::string> names = listFolderNames(folder);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.after) << c.name;
        if (c.finderFile) {
            EXPECT_EQ(slurp(folder / ".DS_Store"), "Ansicht des Finders") << c.name;
        }
        EXPECT_FALSE(fs::exists(aside)) << c.name;
    }
}

} // namespace
} // namespace wk
