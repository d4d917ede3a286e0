/*
 * Checks how loadSessions turns JSON entries and .jsonl transcripts on disk into LocalSession
 * values, and tests readTranscriptText, itemSize and projectName on their own. The loader tests
 * lay out a temporary tree first: entries under the app folder by account and org, transcripts
 * under the config folder by project key. They then call loadSessions on loc() and compare ids,
 * order, sizes and transcripts. Files have to be in place before that call, since the result
 * describes the tree as it was read.
 */
#include "store/LocalSession.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/StoreBuilding.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;

class LoadSessionsTest : public ::testing::Test {
  protected:
    // The app and config paths have to match the ones orgFolder and transcript write under, or
    // loadSessions would find none of the files.
    ClaudeLocations loc() const { return {dir / "app", dir / "config", dir.path().string()}; }
    fs::path orgFolder(const std::string& account = "acc", const std::string& org = "org") const {
        return test::accountFolder(dir / "app", account, org);
    }
    // The same name in the same account replaces the earlier file, while under another account it
    // is a separate one. The ordering test relies on that to get one session id twice.
    void entry(const std::string& name, const std::string& json, const std::string& account = "acc") const {
        test::put(orgFolder(account) / name, json);
    }
    void transcript(const std::string& key, const std::string& id, const std::string& bytes = "{}\n") const {
        test::putTranscript(dir / "config", key, id, bytes);
    }
    // Points into the caller's vector, so the vector must outlive the pointer and stay unchanged.
    // A repeated id gives its first match, an unknown one null.
    const LocalSession* find(const std::vector<LocalSession>& sessions, const std::string& id) const {
        for (const auto& s : sessions) {
            if (s.sessionId == id) {
                return &s;
            }
        }
        return nullptr;
    }
    // GoogleTest builds a new fixture for each test, so no test sees the files of another.
    test::TempDir dir;
};

TEST_F(LoadSessionsTest, ReadsKeysWithTheirFallbacks) {
    entry("local_full.json", R"({"sessionId":"local_full","title":"Parser","cwd":"/Users/anna/app",
        "lastActivityAt":1700000000123.5,"isArchived":true,"cliSessionId":"c1"})");
    // Apart from createdAt, each key is missing, empty or of the wrong type. The id then comes
    // from the file name without .json, the title becomes "Ohne Titel", cwd stays empty, the date
    // falls back to createdAt and isArchived to false.
    entry("local_x.json",
          R"({"title":"","cwd":7,"lastActivityAt":"soon","createdAt":1.7e12,"isArchived":"yes"})");
    entry("local_bad.json", "{not json");
    entry("local_array.json", "[1,2]");
    // mkfifo makes no parent folders, so it has to follow the entry calls that create the org
    // folder.
    ASSERT_EQ(::mkfifo((orgFolder() / "local_pipe.json").c_str(), 0600), 0); // skipped, never waited on
    auto sessions = loadSessions(loc());
    // Two of the five files count: broken JSON, a top-level array and the pipe give no session.
    // The full entry comes first because it is 123.5 ms newer than 1.7e12.
    ASSERT_EQ(sessions.size(), 2u);

    const auto& full = sessions[0];
    EXPECT_EQ(full.sessionId, "local_full");
    EXPECT_EQ(full.title, "Parser");
    EXPECT_EQ(full.cwd, "/Users/anna/app");
    EXPECT_EQ(full.lastActivity, 1700000000123.5); // the fraction of a millisecond is kept
    EXPECT_TRUE(full.isArchived);
    EXPECT_EQ(full.account.id(), "acc/org");
    EXPECT_EQ(full.metadataURL, orgFolder() / "local_full.json");

    const auto& x = sessions[1];
    EXPECT_EQ(x.sessionId, "local_x");
    EXPECT_EQ(x.title, "Ohne Titel");
    EXPECT_EQ(x.cwd, "");
    EXPECT_EQ(x.lastActivity, 1.7e12); // 2023-11-14T22:13:20Z from createdAt
    EXPECT_FALSE(x.isArchived);
}

TEST_F(LoadSessionsTest, CollectsCliIdsWithoutDuplicatesAndFindsTranscripts) {
    entry("local_s.json", R"({"cliSessionId":"a","lastAssistantCliSessionId":"a",
        "priorCliSessionIds":["b","","b","missing"]})");
    entry("local_t.json", R"({"cliSessionId":"","priorCliSessionIds":["c",5]})");
    transcript("-p-one", "a", "12345");
    transcript("-p-two", "a", "other folder, later in listing or not: only one wins");
    transcript("-p-one", "b", "xy");
    test::put(dir / "config" / "projects" / "-p-one" / "a" / "notes.json", "123");
    test::put(dir / "config" / "projects" / "-p-one" / "b", "a plain file is no companion folder");

    auto sessions = loadSessions(loc());
    const auto* s = find(sessions, "local_s");
    ASSERT_TRUE(s);
    // The repeated "a" and the second "b" are dropped, and the rest keep the order in which they
    // were met. An id stays listed even when no transcript file exists for it, as "missing" shows.
    EXPECT_EQ(s->cliSessionIds, (std::vector<std::string>{"a", "b", "", "missing"}));
    ASSERT_EQ(s->transcripts.size(), 2u);
    EXPECT_EQ(s->transcripts[0].cliSessionId, "a");
    const auto& key = s->transcripts[0].projectKey;
    EXPECT_TRUE(key == "-p-one" || key == "-p-two");
    EXPECT_EQ(s->transcripts[0].file, dir / "config" / "projects" / key / "a.jsonl");
    EXPECT_EQ(s->transcripts[1].cliSessionId, "b");
    EXPECT_FALSE(s->transcripts[1].folder);

    auto entrySize = static_cast<std::int64_t>(fs::file_size(s->metadataURL));
    // Which copy of "a" wins is left open, so the size is checked only for -p-one: the entry
    // itself, 5 bytes of a.jsonl, 3 of notes.json and 2 of b.jsonl. The plain file named "b" adds
    // nothing.
    if (key == "-p-one") {
        ASSERT_TRUE(s->transcripts[0].folder);
        EXPECT_EQ(s->size, entrySize + 5 + 3 + 2);
    }

    // A "priorCliSessionIds" that is not all strings is ignored as a whole.
    const auto* t = find(sessions, "local_t");
    ASSERT_TRUE(t);
    // An empty cliSessionId adds no id, although an empty string inside a valid priorCliSessionIds
    // list is kept, as local_s shows.
    EXPECT_TRUE(t->cliSessionIds.empty());
    EXPECT_TRUE(t->transcripts.empty());
}

TEST_F(LoadSessionsTest, EmptyIdentifierFindsOnlyATranscriptNamedDotJsonl) {
    entry("local_e.json", R"({"priorCliSessionIds":[""]})");
    // Loading before and after the file is made shows that the empty id matches nothing until a
    // file named exactly ".jsonl" exists.
    EXPECT_TRUE(loadSessions(loc())[0].transcripts.empty());
    transcript("-k", "");
    ASSERT_EQ(loadSessions(loc())[0].transcripts.size(), 1u);
}

TEST_F(LoadSessionsTest, LinkedCompanionFolderCounts) {
    entry("local_l.json", R"({"cliSessionId":"c"})");
    transcript("-k", "c");
    fs::create_directories(dir / "real");
    test::put(dir / "real" / "data.bin", "1234");
    // The companion path is itself a link here. It is still recorded as the transcript's folder,
    // unlike links met inside a measured folder, which itemSize does not follow.
    fs::create_directory_symlink(dir / "real", dir / "config" / "projects" / "-k" / "c");
    auto sessions = loadSessions(loc());
    ASSERT_EQ(sessions[0].transcripts.size(), 1u);
    EXPECT_TRUE(sessions[0].transcripts[0].folder);
}

TEST_F(LoadSessionsTest, DatesWrittenAsTextAreReadToo) {
    // Numbers are milliseconds since 1970 and ISO text is converted to the same unit, so 2.5
    // seconds becomes 2500 and sorts ahead of 2000. "bald" is no date and has no createdAt to fall
    // back on, which leaves that entry undated and last.
    entry("local_number.json", R"({"lastActivityAt":2000})");
    entry("local_text.json", R"({"lastActivityAt":"1970-01-01T00:00:02.500Z"})");
    entry("local_created.json", R"({"createdAt":"1970-01-01T00:00:01Z"})");
    entry("local_bad.json", R"({"lastActivityAt":"bald"})");
    const auto sessions = loadSessions(loc());
    ASSERT_EQ(sessions.size(), 4u);
    EXPECT_EQ(sessions[0].sessionId, "local_text");
    EXPECT_EQ(sessions[0].lastActivity, 2500.0);
    EXPECT_EQ(sessions[1].sessionId, "local_number");
    EXPECT_EQ(sessions[2].sessionId, "local_created");
    EXPECT_EQ(sessions[2].lastActivity, 1000.0);
    EXPECT_FALSE(sessions[3].lastActivity);
}

TEST_F(LoadSessionsTest, NewestFirstUndatedLastStableAcrossAccounts) {
    entry("local_old.json", R"({"lastActivityAt":1000})");
    entry("local_none1.json", R"({})");
    entry("local_new.json", R"({"lastActivityAt":3000})");
    entry("local_same.json", R"({"lastActivityAt":1000})", "acc2");
    entry("local_dup.json", R"({"sessionId":"twice","lastActivityAt":2000})");
    entry("local_dup.json", R"({"sessionId":"twice","lastActivityAt":2000})", "acc2");
    auto sessions = loadSessions(loc());
    ASSERT_EQ(sessions.size(), 6u);
    EXPECT_EQ(sessions[0].sessionId, "local_new");
    EXPECT_EQ(sessions[1].sessionId, "twice");
    EXPECT_EQ(sessions[2].sessionId, "twice");
    // Equal session ids in different accounts are not merged. Only the account tells them apart,
    // and the test leaves open which of the two comes first.
    EXPECT_NE(sessions[1].account.id(), sessions[2].account.id());
    EXPECT_EQ(sessions[5].sessionId, "local_none1");
    EXPECT_FALSE(sessions[5].lastActivity);
    // Equal times keep scan order: accounts in list order (acc has more entries, so it comes first).
    EXPECT_EQ(sessions[3].sessionId, "local_old");
    EXPECT_EQ(sessions[4].sessionId, "local_same");
}

TEST_F(LoadSessionsTest, NoProjectsFolderListsSessionsWithoutTranscripts) {
    entry("local_a.json", R"({"cliSessionId":"c"})");
    auto sessions = loadSessions(loc());
    ASSERT_EQ(sessions.size(), 1u);
    // The ids come from the entry alone, so cliSessionIds can be filled while transcripts is
    // empty.
    EXPECT_TRUE(sessions[0].transcripts.empty());
    EXPECT_EQ(sessions[0].cliSessionIds, std::vector<std::string>{"c"});
}

TEST_F(LoadSessionsTest, TranscriptsNoEntryNamesAreTerminalSessions) {
    entry("local_d.json",
          R"({"sessionId":"local_d","title":"Desktop","cliSessionId":"named","lastActivityAt":1})");
    // local_d names this id, so the transcript belongs to the desktop session and gets no terminal
    // session of its own.
    transcript("-p-one", "named");
    transcript(
        "-home-anna-app", "term",
        R"({"type":"user","cwd":"/home/anna/app","sessionId":"term","timestamp":"2025-03-01T10:00:00Z",)"
        R"("message":{"content":"Hallo"}})"
        "\n"
        R"({"type":"ai-title","aiTitle":"Parser bauen"})"
        "\n");
    test::put(dir / "config" / "projects" / "-home-anna-app" / "term" / "tool-results" / "r.txt", "1234");
    // Subagents: the old kind beside the main transcripts, and one that says so only in its records.
    transcript("-home-anna-app", "agent-a1",
               R"({"isSidechain":true,"sessionId":"term"})"
               "\n");
    // Kept in a variable because its byte length is part of the size expected for local_term
    // below.
    const std::string side = R"({"type":"user","isSidechain":true,"sessionId":"term"})"
                             "\n";
    transcript("-home-anna-app", "side-1", side);
    // A subagent of a session that is not here stands alone rather than be left behind.
    transcript("-home-anna-app", "lost",
               R"({"type":"user","isSidechain":true,"sessionId":"gone"})"
               "\n");
    transcript("-no-cwd", "bare", "{}\n");
    transcript("-no-cwd", "", "{}\n"); // ".jsonl" names no transcript

    const auto sessions = loadSessions(loc());
    std::vector<std::string> ids;
    for (const auto& s : sessions) {
        ids.push_back(s.sessionId);
    }
    // Sorted so that the check covers which sessions exist, whatever order their dates put them
    // in.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"local_bare", "local_d", "local_lost", "local_term"}));

    const auto* term = find(sessions, "local_term");
    ASSERT_TRUE(term);
    EXPECT_EQ(term->kind, SessionKind::terminal);
    EXPECT_EQ(term->title, "Parser bauen");
    EXPECT_EQ(term->cwd, "/home/anna/app");
    EXPECT_EQ(term->lastActivity, 1740823200000.0);
    EXPECT_TRUE(term->metadataURL.empty());
    EXPECT_EQ(term->cliSessionIds, (std::vector<std::string>{"term"}));
    // The main transcript comes first, then side-1, tied to it by its sessionId. agent-a1 names
    // the same session, yet it is neither listed here, nor counted in the size, nor a session of
    // its own.
    ASSERT_EQ(term->transcripts.size(), 2u);
    EXPECT_TRUE(term->transcripts[0].folder);
    EXPECT_EQ(term->transcripts[1].cliSessionId, "side-1");
    const auto termFile = fs::file_size(term->transcripts[0].file);
    EXPECT_EQ(term->size, static_cast<std::int64_t>(termFile + 4 + side.size()));

    const auto* bare = find(sessions, "local_bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, "Ohne Titel");
    EXPECT_EQ(bare->cwd, "/no/cwd"); // as near as the folder name tells
    EXPECT_EQ(find(sessions, "local_d")->kind, SessionKind::desktop);

    // The kind argument filters the result: one desktop session and three terminal ones (bare,
    // lost and term) make up the four ids above.
    EXPECT_EQ(loadSessions(loc(), SessionKind::desktop).size(), 1u);
    EXPECT_EQ(loadSessions(loc(), SessionKind::terminal).size(), 3u);
}

// A named pipe called like a transcript answers "nothing there" at once instead of holding the export
// list until something writes to it.
TEST_F(LoadSessionsTest, ATranscriptThatIsANamedPipeIsNotWaitedOn) {
    const fs::path pipe = dir.path() / "pipe.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The read runs on its own thread so that waiting for it can time out. The future of
    // std::async blocks in its destructor until the task ends, so a stuck reader would also keep
    // the test from returning.
    auto reading = std::async(std::launch::async, [&] { return readTranscriptText(pipe, "cwd"); });
    const bool answered = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!answered) {
        // Let a reader that waits go, so that the test ends.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening the write end releases a reader blocked in open, and closing it gives that
        // reader end of file. With O_NONBLOCK the open fails instead of waiting when nobody is
        // reading.
        if (writer >= 0) {
            ::close(writer);
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(reading.get(), std::nullopt);
}

TEST(ItemSize, MeasuresFilesAndFolderContentsWithoutFollowingLinks) {
    test::TempDir dir;
    test::put(dir / "f" / "a", "12345");
    test::put(dir / "f" / ".hidden", "123");
    test::put(dir / "f" / "sub" / "b", "12");
    test::put(dir / "outside" / "big", std::string(1000, 'x'));
    fs::create_directory_symlink(dir / "outside", dir / "f" / "link");
    // 5 + 3 + 2 = 10: hidden files and subfolders count, the 1000 bytes behind the link do not. A
    // missing path measures 0 instead of raising an error.
    EXPECT_EQ(itemSize(dir / "f"), 10);
    EXPECT_EQ(itemSize(dir / "f" / "a"), 5);
    EXPECT_EQ(itemSize(dir / "missing"), 0);
}

TEST(ProjectName, IsTheLastPathComponent) {
    // A trailing slash is ignored, but "/" and the empty path have no last component to take and
    // come back as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/anna/app", "app"}, {"/Users/anna/app/", "app"}, {"/", "/"}, {"", ""}, {"app", "app"},
        {"/a/b c/", "b c"},
    };
    for (const auto& [cwd, name] : cases) {
        EXPECT_EQ(projectName(cwd), name) << cwd;
    }
}

} // namespace
} // namespace wk
