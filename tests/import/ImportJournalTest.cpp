/*
 * Checks how an import journal is written to text and read back, and which journals the reader
 * turns away. sample() supplies one valid journal; the tests send it through encodeJournal and
 * decodeJournal, either untouched or with a single field spoiled, and expect an equal journal or a
 * TransferError. A last group feeds handwritten JSON to the reader to fix what it concludes when a
 * field is absent.
 */
#include "import/ImportJournal.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/TransferError.h"

namespace wk {
namespace {

// Covers all three kinds of change and both base folders. The spoiling cases below address its
// elements by index, so the order matters: files[0] lies in the app folder, files[1] does not, and
// projects[0] has two created parents.
ImportJournal sample() {
    ImportJournal journal;
    journal.createdAt = 1700000000123;
    journal.sessions = 2;
    journal.files = {{JournalFile::Change::created, true, "claude-code-sessions/a/o/local_x.json", "3:00ff"},
                     {JournalFile::Change::replaced, false, "projects/-home-max-app/cli.jsonl", "9:abcd"},
                     {JournalFile::Change::removed, true, "claude-code-sessions/a/o/deleted_x", ""}};
    journal.folders = {{false, "projects/-home-max-app"}, {false, "file-history/cli"}};
    journal.projects = {{"/home/max/a/b/app", "4:1234", true, false, {"/home/max/a", "/home/max/a/b"}},
                        {"/srv/work/site", "", false}};
    journal.ruleTargets = {"/srv/work"};
    return journal;
}

TEST(ImportJournal, SurvivesEncoding) {
    EXPECT_EQ(decodeJournal(encodeJournal(sample())), sample());
}

// A journal is read back from disk by a later run: whatever it names is removed or overwritten, so
// anything outside the store's own folders must be refused, not acted on.
TEST(ImportJournal, RefusesPathsOutsideTheStoreAndMalformedJournals) {
    // Each case breaks one rule of a journal that otherwise decodes, so the refusal can only come
    // from that rule. "/home/ma" is a text prefix of "/home/max/a/b/app" but no folder above it,
    // so parents must be compared by whole components.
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
        {"created parent beside the project",
         [](ImportJournal& j) { j.projects[0].parentsCreated[0] = "/home/ma"; }},
        {"created parent below the project",
         [](ImportJournal& j) { j.projects[0].parentsCreated[1] = "/home/max/a/b/app/x"; }},
        {"created parent the project itself",
         [](ImportJournal& j) { j.projects[0].parentsCreated[1] = "/home/max/a/b/app"; }},
    };
    for (const auto& c : cases) {
        // A fresh sample for each case keeps one case's damage out of the next.
        ImportJournal journal = sample();
        c.spoil(journal);
        EXPECT_THROW(decodeJournal(encodeJournal(journal)), TransferError) << c.name;
    }
    // In order: no JSON at all, JSON of the wrong type, an unknown format, and the right format
    // with its other fields absent.
    for (const char* text : {"", "[]", "{\"format\":\"x\"}", "{\"format\":\"wanderkiste-import-journal\"}"}) {
        EXPECT_THROW(decodeJournal(text), TransferError) << text;
    }
}

// Journals of older versions do not say whether a project folder was there before the import; those
// that recorded rule targets or unfinished restores come from versions that made every one of them.
TEST(ImportJournal, OlderJournalsTellWhetherAProjectFolderExistedOnlyWhenTheirVersionDid) {
    // The text stops after a comma inside an open object; each case adds its projects and closes
    // it.
    const std::string head =
        R"({"format":"wanderkiste-import-journal","createdAt":1,"sessions":1,"undone":false,)"
        R"("files":[],"folders":[],)";
    // A stated value wins. Without one, the presence of ruleTargets or complete means false, and
    // with neither the answer stays unknown.
    const struct {
        std::string rest;
        std::optional<bool> existed;
    } cases[] = {
        {R"("projects":[{"path":"/home/max/app","fingerprint":"1:00"}]})", std::nullopt},
        {R"("projects":[{"path":"/home/max/app","fingerprint":"1:00"}],"ruleTargets":["/srv"]})", false},
        {R"("projects":[{"path":"/home/max/app","fingerprint":"","complete":false}]})", false},
        {R"("projects":[{"path":"/home/max/app","fingerprint":"1:00","existed":true}]})", true},
        {R"("projects":[{"path":"/home/max/app","fingerprint":"1:00","existed":false}]})", false},
    };
    for (const auto& c : cases) {
        const ImportJournal journal = decodeJournal(head + c.rest);
        ASSERT_EQ(journal.projects.size(), 1u) << c.rest;
        EXPECT_EQ(journal.projects[0].existed, c.existed) << c.rest;
        // Writing the journal again must not turn unknown into false, nor lose a false that was
        // only concluded.
        EXPECT_EQ(decodeJournal(encodeJournal(journal)), journal) << c.rest;
    }
    // A number is refused and not read as true.
    EXPECT_THROW(
        decodeJournal(head + R"("projects":[{"path":"/home/max/app","fingerprint":"","existed":1}]})"),
        TransferError);
}

} // namespace
} // namespace wk
