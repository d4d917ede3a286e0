/*
 * Builds small stores in a temporary folder, exports sessions from them and compares the resulting
 * ZIP, its manifest and the progress texts with what is expected. Most cases go the same way: the
 * fixture writes transcripts and session entries to disk and returns matching records, run()
 * exports them to one destination, and readZip() and manifestOf() take the package apart again.
 * The error cases put an older package in the destination first and then check that it is
 * unchanged and that nothing else is left beside it. Parameterised cases settle which project path
 * a transcript gets, and a separate test covers how that path is read from the transcript.
 */
#include "export/ExportPackage.h"

#include <gtest/gtest.h>

#include <ostream>

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <map>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/ChildProcess.h"
#include "core/TransferError.h"
#include "package/Manifest.h"
#include "package/ZipExtractor.h"
#include "support/StoreBuilding.h"
#include "support/TestSupport.h"
#include "support/ZipReading.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::put;
using test::slurp;
using test::TempDir;

using test::readZip;

// The names come out in byte order because the map is sorted, so expected lists must be sorted too
// and say nothing about the order inside the archive. For example "cli-shared.jsonl" stands before
// "cli-shared/", since "." sorts just before "/".
std::vector<std::string> namesOf(const std::map<std::string, std::string>& zip) {
    std::vector<std::string> names;
    for (const auto& [name, content] : zip) {
        names.push_back(name);
    }
    return names;
}

// A small store of the desktop app in a temporary folder.
class ExportTest : public ::testing::Test {
  protected:
    // Must stay the first member: the locations and the destination are built from it, and members
    // are initialised in the order of their declaration.
    TempDir tmp;
    ClaudeLocations locations{tmp / "app", tmp / "config", "/home/anna"};
    // The space and the typographic quotes make nearly every test also a test of a file name
    // outside ASCII.
    fs::path destination = tmp / "out" / "Paket „neu“.zip";

    // The package gets a folder apart from the store, so that strays() sees only what an export
    // put there.
    ExportTest() { fs::create_directories(destination.parent_path()); }

    // Writes the transcript to disk and returns the record that points to it. With companion set,
    // a folder named after the cli id is created beside the file with one result in it; otherwise
    // folder stays empty, which the manifest shows as "hasFolder": false. Tests may still change
    // or delete the files before they export.
    LocalTranscript transcript(const std::string& key, const std::string& cli, const std::string& content,
                               bool companion = false) {
        const fs::path file = test::putTranscript(locations.configDir, key, cli, content);
        LocalTranscript t{cli, key, file, std::nullopt};
        if (companion) {
            put(file.parent_path() / cli / "tool-results" / "r1.txt", "Ergebnis von " + cli);
            t.folder = file.parent_path() / cli;
        }
        return t;
    }

    // The entry on disk and the returned record are made from the same values, but they are
    // separate: changing the record afterwards, as some tests do, leaves the file as it was. The
    // cwd need not exist, because only the export of project folders looks for it.
    LocalSession session(const std::string& id, const std::string& title, const std::string& cwd,
                         std::vector<LocalTranscript> transcripts = {}) {
        LocalSession s;
        s.sessionId = id;
        s.account = {"acc-1", "org-1", test::accountFolder(locations.appDir, "acc-1", "org-1"), 1};
        s.metadataURL = test::putSessionEntry(s.account.url, id, {{"title", title}, {"cwd", cwd}});
        s.title = title;
        s.cwd = cwd;
        // A fixed time, so that the manifest can be compared exactly; a test that needs a session
        // without one resets it.
        s.lastActivity = 1.7e12;
        s.transcripts = std::move(transcripts);
        return s;
    }

    // Exports to the current destination and returns the progress texts in the order they were
    // reported. The list of files left out is handed over only if the caller passes a pointer and
    // the export succeeds. An exception passes straight through to the test, and the progress
    // texts collected until then are lost.
    std::vector<std::string> run(const std::vector<LocalSession>& sessions, ExportOptions options,
                                 std::vector<fs::path>* leftOut = nullptr) {
        std::vector<std::string> progress;
        ExportResult result =
            exportPackage(sessions, options, locations, destination,
                          {.progress = [&](const std::string& text) { progress.push_back(text); }});
        if (leftOut) {
            *leftOut = std::move(result.leftOut);
        }
        return progress;
    }

    // Returns a value, not a reference into the package. Keep it in a variable before binding
    // references to parts of it, or they dangle at the end of the statement. A package without a
    // manifest makes at() throw, which fails the test.
    Json manifestOf(const std::map<std::string, std::string>& zip) {
        return Json::parse(zip.at("manifest.json"));
    }

    // Whatever is in the destination's folder besides the destination: temporary files left over.
    std::vector<std::string> strays() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(destination.parent_path())) {
            if (e.path() != destination) {
                out.push_back(e.path().filename().string());
            }
        }
        return out;
    }
};

// The three values stand for memory, file history and project folders, in this order. Masking is
// not among them and keeps its default.
constexpr ExportOptions kNoOptions{false, false, false};

TEST_F(ExportTest, SessionWithoutTranscriptsGivesEntryAndManifestOnly) {
    LocalSession s = session("local_1", "Nur Eintrag", "/home/anna/x");
    s.lastActivity.reset();
    // The expected list sits in its own parentheses because the preprocessor would otherwise split
    // the macro's arguments at the commas between the braces.
    EXPECT_EQ(run({s}, kNoOptions), (std::vector<std::string>{"1/1: Nur Eintrag", "ZIP wird geschrieben …"}));

    auto zip = readZip(destination);
    EXPECT_EQ(namesOf(zip),
              (std::vector<std::string>{"manifest.json", "sessions/", "sessions/local_1.json"}));
    // The entry must arrive byte for byte, not parsed and written anew.
    EXPECT_EQ(zip["sessions/local_1.json"], slurp(s.metadataURL));

    Json m = manifestOf(zip);
    EXPECT_EQ(m["format"], "claude-wanderkiste");
    EXPECT_EQ(m["version"], 1);
    EXPECT_EQ(m["createdBy"], kCreatedBy);
    EXPECT_EQ(m["sourceOS"], kSourceOS);
    EXPECT_EQ(m["sourceHome"], "/home/anna");
    // A time such as 2025-03-01T10:00:00Z has 20 characters; the value itself changes with each
    // run, so only the length is checked.
    EXPECT_EQ(m["createdAt"].get<std::string>().size(), 20u);
    EXPECT_EQ(m["memories"], Json::array());
    // Absence has to be asked with contains(): operator[] on a Json that is not const would add
    // the missing key with a null value.
    EXPECT_FALSE(m.contains("folders"));
    const Json& ms = m["sessions"][0];
    EXPECT_EQ(ms["transcripts"], Json::array());
    EXPECT_EQ(ms["fileHistory"], Json::array());
    EXPECT_EQ(ms["accountId"], "acc-1");
    EXPECT_EQ(ms["isArchived"], false);
    EXPECT_FALSE(ms.contains("lastActivityAt"));

    // A reader from outside this program has to accept the package as well. The test needs python3
    // on the machine.
    auto check = runProcess("python3", {"-m", "zipfile", "-t", destination.string()});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->exitStatus, 0);
}

TEST_F(ExportTest, AStopRequestEndsTheExportAndLeavesNoFileBehind) {
    // Asked before each session, each folder and each package entry: stopping at the first ask, in
    // the middle of the sessions, and while the package is being written.
    const LocalSession a = session("local_a", "A", "/home/anna/a");
    const LocalSession b = session("local_b", "B", "/home/anna/b");
    // With two sessions and no folders, asks 1 and 2 belong to the sessions and the package
    // entries follow from ask 3 on, so stopping at 4 hits the writing after it has begun.
    for (const int stopAt : {1, 2, 4}) {
        // Put back in each round, so that every stop point is checked against an existing package
        // of known content.
        put(destination, "älteres Paket");
        int asked = 0;
        EXPECT_THROW(exportPackage({a, b}, kNoOptions, locations, destination,
                                   {.stopRequested = [&] { return ++asked >= stopAt; }}),
                     ExportStopped)
            << stopAt;
        // The first yes must be final: a higher count would mean that the export went on asking
        // after it was told to stop.
        EXPECT_EQ(asked, stopAt);
        EXPECT_EQ(slurp(destination), "älteres Paket") << stopAt;
        EXPECT_EQ(strays(), std::vector<std::string>{}) << stopAt;
    }
}

TEST_F(ExportTest, EmptySelectionStillGivesAPackage) {
    run({}, kNoOptions);
    auto zip = readZip(destination);
    EXPECT_EQ(namesOf(zip), (std::vector<std::string>{"manifest.json", "sessions/"}));
    EXPECT_EQ(manifestOf(zip)["sessions"], Json::array());
}

TEST_F(ExportTest, SharedTranscriptTravelsOnceAndMemoryTakesTheFirstPath) {
    const std::string key = "-home-anna-app";
    put(locations.configDir / "projects" / key / "memory" / "MEMORY.md", "# Merken");
    // Lies in the store but belongs to none of the chosen sessions, so the list of names below
    // must not contain it.
    put(locations.configDir / "projects" / "-other" / "x.jsonl", "nicht gewählt");
    auto shared = transcript(key, "cli-shared", "{\"cwd\":\"/home/anna/app\"}\n", true);
    // Lies under the same key but records another folder; its session's folder doesn't match either.
    auto second = transcript(key, "cli-2", "{\"type\":\"x\"}\n{\"cwd\":\"/home/anna/app/sub\"}\n");
    LocalSession a = session("local_a", "A", "/somewhere", {shared});
    // The second session lists cli-2 before the shared transcript; the manifest keeps this order,
    // which is why tb[0] is cli-2 further down.
    LocalSession b = session("local_b", "B „zitiert“", "/elsewhere", {second, shared});
    run({a, b}, {true, false, false});

    auto zip = readZip(destination);
    EXPECT_EQ(namesOf(zip),
              (std::vector<std::string>{
                  "manifest.json", "projects/", "projects/-home-anna-app/",
                  "projects/-home-anna-app/cli-2.jsonl", "projects/-home-anna-app/cli-shared.jsonl",
                  "projects/-home-anna-app/cli-shared/", "projects/-home-anna-app/cli-shared/tool-results/",
                  "projects/-home-anna-app/cli-shared/tool-results/r1.txt", "projects/-home-anna-app/memory/",
                  "projects/-home-anna-app/memory/MEMORY.md", "sessions/", "sessions/local_a.json",
                  "sessions/local_b.json"}));
    EXPECT_EQ(zip["projects/-home-anna-app/cli-shared.jsonl"], slurp(shared.file));
    EXPECT_EQ(zip["projects/-home-anna-app/memory/MEMORY.md"], "# Merken");

    Json m = manifestOf(zip);
    // Two sessions and two transcripts use this key, yet the memory is listed once. Its path is
    // that of the first transcript met, /home/anna/app from session a, and not /home/anna/app/sub
    // from cli-2.
    EXPECT_EQ(m["memories"],
              Json::parse(R"([{"projectKey": "-home-anna-app", "projectPath": "/home/anna/app"}])"));
    const Json& tb = m["sessions"][1]["transcripts"];
    // Neither the recorded folder nor the session's "/elsewhere" gives the key, so the recorded
    // one is kept.
    EXPECT_EQ(tb[0],
              Json::parse(R"({"cliSessionId": "cli-2", "hasFolder": false, "projectKey": "-home-anna-app",
                                     "projectPath": "/home/anna/app/sub"})"));
    EXPECT_EQ(tb[1]["hasFolder"], true);
    EXPECT_EQ(tb[1]["projectPath"], "/home/anna/app");
    EXPECT_EQ(m["sessions"][0]["lastActivityAt"], 1.7e12);
}

TEST_F(ExportTest, SubagentTranscriptsBesideTheMainOneTravelWithTheirSession) {
    const std::string key = "-home-anna-app";
    // Only this transcript is handed to the session. The agent files are just put into the same
    // project folder, so the export has to find them itself by the sessionId they record.
    auto main = transcript(key, "cli-a", "{\"sessionId\":\"cli-a\",\"cwd\":\"/home/anna/app\"}\n");
    put(locations.configDir / "projects" / key / "agent-1.jsonl",
        "{\"sessionId\":\"cli-a\",\"isSidechain\":true}\n");
    // Names another session, and the next file has no readable line at all; neither may be
    // attached to cli-a by its place in the folder alone.
    put(locations.configDir / "projects" / key / "agent-2.jsonl", "{\"sessionId\":\"cli-other\"}\n");
    put(locations.configDir / "projects" / key / "agent-3.jsonl", "kein JSON\n");
    run({session("local_a", "A", "/home/anna/app", {main})}, kNoOptions);

    auto zip = readZip(destination);
    EXPECT_TRUE(zip.count("projects/-home-anna-app/agent-1.jsonl"));
    EXPECT_FALSE(zip.count("projects/-home-anna-app/agent-2.jsonl"));
    EXPECT_FALSE(zip.count("projects/-home-anna-app/agent-3.jsonl"));
    const Json m = manifestOf(zip);
    const Json& transcripts = m["sessions"][0]["transcripts"];
    ASSERT_EQ(transcripts.size(), 2u);
    // The agent file records no cwd, so the expected path cannot come from the file itself;
    // /home/anna/app is the folder of its session.
    EXPECT_EQ(transcripts[1], Json::parse(R"({"cliSessionId": "agent-1", "hasFolder": false,
                                              "projectKey": "-home-anna-app", "projectPath": "/home/anna/app"})"));
    // The store is not the one below the home folder: its place travels along.
    EXPECT_EQ(m["sourceConfigDir"], locations.configDir.string());
}

// A terminal session has no entry of the desktop app: the package gets one made from the
// transcript, so that any reader can import it, and the manifest says where it came from.
TEST_F(ExportTest, TerminalSessionsTravelWithAnEntryMadeFromTheirTranscript) {
    const std::string key = "-home-anna-app";
    // The returned record is not needed: this test goes through loadSessions(), which has to find
    // the session from the files alone.
    transcript(
        key, "cli-t",
        R"({"type":"user","cwd":"/home/anna/app","sessionId":"cli-t","timestamp":"2025-03-01T10:00:00Z",)"
        R"("message":{"content":"Tests für \"Parser\""}})"
        "\n"
        R"({"type":"assistant","timestamp":"2025-03-01T10:05:00Z","message":{}})"
        "\n",
        true);
    put(locations.configDir / "projects" / key / "agent-9.jsonl", "{\"sessionId\":\"cli-t\"}\n");
    const auto sessions = loadSessions(locations);
    // The agent file must not count as a session of its own, since its sessionId points to cli-t.
    ASSERT_EQ(sessions.size(), 1u);
    run(sessions, kNoOptions);
    auto zip = readZip(destination);

    const Json entry = Json::parse(zip.at("sessions/local_cli-t.json"));
    // The title comes from the first user message and the times from the first and last
    // timestamps, in milliseconds since 1970: 10:00 UTC gives 1740823200000, and five minutes
    // later adds 300000.
    EXPECT_EQ(entry,
              Json::parse(R"({"sessionId": "local_cli-t", "cliSessionId": "cli-t", "cwd": "/home/anna/app",
        "title": "Tests für \"Parser\"", "isArchived": false, "createdAt": 1740823200000.0,
        "lastActivityAt": 1740823500000.0})"));
    EXPECT_TRUE(zip.count("projects/-home-anna-app/cli-t/tool-results/r1.txt"));
    EXPECT_TRUE(zip.count("projects/-home-anna-app/agent-9.jsonl"));
    // Copied on purpose: a reference would point into the temporary manifest, which is gone after
    // this statement.
    const Json ms = manifestOf(zip)["sessions"][0];
    EXPECT_EQ(ms["kind"], "terminal");
    EXPECT_FALSE(ms.contains("accountId"));
    EXPECT_FALSE(ms.contains("orgId"));
    EXPECT_EQ(ms["sessionId"], "local_cli-t");
    EXPECT_EQ(ms["transcripts"].size(), 2u);
    // The same session id on every export.
    run(loadSessions(locations), kNoOptions);
    EXPECT_EQ(manifestOf(readZip(destination))["sessions"][0]["sessionId"], "local_cli-t");
}

TEST_F(ExportTest, MaskedPackageHidesSecretsInConversationFilesOnly) {
    // A fake key of the documented format, put together at run time.
    const std::string key = "AKIA" + std::string("IOSFODNN7") + "EXAMPLE";
    const std::string marker = "«entfernt: AWS-Zugriffsschlüssel-ID»";
    const std::string project = "-home-anna-app";
    // The umlaut is written as a JSON escape and the key follows directly on the "n" of an escaped
    // line break. Masking therefore has to find a key that touches a letter in the raw text, and
    // must leave the rest of the line, escapes included, exactly as it was.
    const std::string line =
        R"({"type":"user","cwd":"/home/anna/app","message":{"content":"Schl\u00fcssel:\n)" + key +
        R"("}})"
        "\n";
    LocalTranscript t = transcript(project, "cli-1",
                                   line + R"({"type":"assistant"})"
                                          "\n",
                                   true);
    const fs::path companion = *t.folder;
    put(companion / "tool-results" / "env.txt", "AWS_ACCESS_KEY_ID=" + key + "\n");
    put(companion / "subagents" / "agent-1.jsonl", line);
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    const std::string binary = std::string("\0\x01", 2) + key;
    put(companion / "bild.bin", binary);
    put(locations.configDir / "projects" / project / "memory" / "MEMORY.md", "# Zugang\n" + key + "\n");
    put(locations.configDir / "file-history" / "cli-1" / "abc@v1", key);
    // The title, often the first prompt, holds the key too.
    const LocalSession s = session("local_1", "Geheim " + key, "/home/anna/app", {t});
    const std::map<std::string, std::string> before = {
        {"t", slurp(t.file)},
        {"m", slurp(locations.configDir / "projects" / project / "memory" / "MEMORY.md")}};

    // The defaults are needed here, not kNoOptions: the checks below expect the memory and the
    // file history in the package.
    ExportOptions options;
    options.maskSecrets = true;
    run({s}, options);
    auto zip = readZip(destination);
    const std::string dir = "projects/" + project + "/";
    EXPECT_EQ(zip[dir + "cli-1.jsonl"],
              R"({"type":"user","cwd":"/home/anna/app","message":{"content":"Schl\u00fcssel:\n)" + marker +
                  R"("}})"
                  "\n"
                  R"({"type":"assistant"})"
                  "\n");
    EXPECT_EQ(zip[dir + "cli-1/tool-results/env.txt"], "AWS_ACCESS_KEY_ID=" + marker + "\n");
    EXPECT_EQ(zip[dir + "cli-1/subagents/agent-1.jsonl"],
              R"({"type":"user","cwd":"/home/anna/app","message":{"content":"Schl\u00fcssel:\n)" + marker +
                  R"("}})"
                  "\n");
    EXPECT_EQ(zip[dir + "memory/MEMORY.md"], "# Zugang\n" + marker + "\n");
    // The title is held in two places, the session entry and the manifest, and has to be masked in
    // both.
    EXPECT_EQ(Json::parse(zip["sessions/local_1.json"])["title"], "Geheim " + marker);
    EXPECT_EQ(manifestOf(zip)["sessions"][0]["title"], "Geheim " + marker);
    // Binary files and file versions travel as they are; so does the store.
    EXPECT_EQ(zip[dir + "cli-1/bild.bin"], binary);
    EXPECT_EQ(zip["file-history/cli-1/abc@v1"], key);
    EXPECT_EQ(slurp(t.file), before.at("t"));
    EXPECT_EQ(slurp(locations.configDir / "projects" / project / "memory" / "MEMORY.md"), before.at("m"));

    // The counter-check: without the option the same transcript travels unchanged, key included.
    run({s}, ExportOptions{});
    EXPECT_EQ(readZip(destination)[dir + "cli-1.jsonl"], slurp(t.file));
}

// One way of choosing a transcript's project path: what the transcript records, what its session
// records, and the path that must win. The label becomes part of the test's name, so it must be
// unique and consist of letters and digits.
struct PathCase {
    const char* label;
    std::string transcriptContent;
    std::string sessionCwd;
    std::string expected;
};

// Test output names the case, not the bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.label;
}

// Takes over the store from ExportTest and adds the parameter; each case runs with a fresh
// temporary folder.
class ProjectPathTest : public ExportTest, public ::testing::WithParamInterface<PathCase> {};

// The transcript lies under the key of /home/anna/app.
TEST_P(ProjectPathTest, ChoosesTheMatchingFolder) {
    auto t = transcript("-home-anna-app", "c", GetParam().transcriptContent);
    run({session("local_1", "T", GetParam().sessionCwd, {t})}, kNoOptions);
    EXPECT_EQ(manifestOf(readZip(destination))["sessions"][0]["transcripts"][0]["projectPath"],
              GetParam().expected);
}

// The order of choice, case by case: a recorded folder that gives the key wins; otherwise the
// session's folder if that one does; if neither does, the recorded one, here /y rather than /x;
// and with nothing recorded, the session's folder even though it does not match.
INSTANTIATE_TEST_SUITE_P(Cases, ProjectPathTest,
                         ::testing::Values(PathCase{"recordedMatchesKey", "{\"cwd\":\"/home/anna/app\"}\n",
                                                    "/x", "/home/anna/app"},
                                           PathCase{"sessionMatchesKey", "{\"cwd\":\"/y\"}\n",
                                                    "/home/anna/app", "/home/anna/app"},
                                           PathCase{"neitherTakesRecorded", "{\"cwd\":\"/y\"}\n", "/x", "/y"},
                                           PathCase{"nothingRecorded", "{\"type\":\"user\"}\n", "/x", "/x"}),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(ReadTranscriptCwdTest, TakesTheFirstUsableLine) {
    TempDir tmp;
    put(tmp / "t.jsonl",
        "\n[1]\nkein json\n{\"cwd\":\"\"}\n{\"cwd\":5}\n{\"c\\u0077d\":\"/escaped\"}\n{\"cwd\":\"/b\"}\n");
    EXPECT_EQ(readTranscriptCwd(tmp / "t.jsonl"), "/escaped");
    EXPECT_EQ(readTranscriptCwd(tmp / "fehlt.jsonl"), std::nullopt);
    // A line longer than one read, its key at the end.
    put(tmp / "long.jsonl",
        "{\"pad\":\"" + std::string(200000, 'x') + "\",\"cwd\":\"/über\"}\n{\"cwd\":\"/b\"}\n");
    EXPECT_EQ(readTranscriptCwd(tmp / "long.jsonl"), "/über");

    // Only the first 4 MiB count: a line cut by the limit, and anything after it, is not seen.
    std::string big = "{\"pad\":\"" + std::string(4 * 1024 * 1024 - 20, 'x') + "\"}\n";
    put(tmp / "late.jsonl", big + "{\"cwd\":\"/spät\"}\n");
    EXPECT_EQ(readTranscriptCwd(tmp / "late.jsonl"), std::nullopt);
    // Here the limit falls 10 bytes into the line that has the cwd. The cut piece must be dropped
    // and not read as a shorter path.
    put(tmp / "cut.jsonl", std::string(4 * 1024 * 1024 - 10, '\n') + "{\"cwd\":\"/abgeschnitten\"}\n");
    EXPECT_EQ(readTranscriptCwd(tmp / "cut.jsonl"), std::nullopt);
}

TEST_F(ExportTest, FileHistoryOnlyWherePresent) {
    auto with = transcript("-p", "mit", "{}\n");
    auto without = transcript("-p", "ohne", "{}\n");
    auto plain = transcript("-p", "datei", "{}\n");
    // Three transcripts, three situations: a folder of versions, nothing at all, and a plain file
    // where the folder would be. Only the first may show up, both in the package and in the
    // manifest's list.
    put(locations.configDir / "file-history" / "mit" / "v1" / "a.txt", "Version 1");
    put(locations.configDir / "file-history" / "datei", "a plain file is no history");
    run({session("local_1", "T", "/p", {with, without, plain})}, {false, true, false});

    auto zip = readZip(destination);
    EXPECT_EQ(zip.count("file-history/mit/v1/a.txt"), 1u);
    EXPECT_EQ(zip.count("file-history/datei"), 0u);
    EXPECT_EQ(manifestOf(zip)["sessions"][0]["fileHistory"], Json::parse(R"(["mit"])"));
}

TEST_F(ExportTest, LinksInsideCopiedFoldersBecomePlainContent) {
    auto t = transcript("-p", "c", "{}\n", true);
    put(tmp / "woanders" / "inhalt.txt", "durch Link");
    put(tmp / "ziel.txt", "Dateiinhalt");
    // Links are followed, so the package holds the content they lead to under the name of the
    // link. A link that leads nowhere is skipped without an error.
    fs::create_symlink(tmp / "woanders", *t.folder / "ordner-link");
    fs::create_symlink(tmp / "ziel.txt", *t.folder / "datei-link");
    fs::create_symlink(tmp / "gibt-es-nicht", *t.folder / "ins-leere");
    run({session("local_1", "T", "/p", {t})}, kNoOptions);

    auto zip = readZip(destination);
    EXPECT_EQ(zip["projects/-p/c/ordner-link/inhalt.txt"], "durch Link");
    EXPECT_EQ(zip["projects/-p/c/datei-link"], "Dateiinhalt");
    // Asked with count(), because operator[] on the map would insert the missing name with empty
    // content.
    EXPECT_EQ(zip.count("projects/-p/c/ins-leere"), 0u);

    // Comes after the successful export, since from here on this companion folder cannot be
    // exported any more.
    fs::create_symlink(*t.folder, *t.folder / "tool-results" / "zurück"); // a loop
    EXPECT_THROW(run({session("local_1", "T", "/p", {t})}, kNoOptions), fs::filesystem_error);
}

TEST_F(ExportTest, ProjectFoldersPackedWithGitAndNestedFoldersOnce) {
    const fs::path app = tmp / "work" / "app";
    const fs::path other = tmp / "work" / "anderer Ordner";
    fs::create_directories(app);
    // The name and address are passed with each call, so that the commit works on a machine
    // without any git settings. A failed assertion only leaves this lambda; the test itself runs
    // on.
    auto git = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"-C",          app.string(), "-c",
                                        "user.name=T", "-c",         "user.email=t@example.org"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = runProcess("git", all);
        ASSERT_TRUE(r && r->exitStatus == 0);
    };
    git({"init", "-q"});
    put(app / ".gitignore", "build/\n");
    put(app / "src" / "main.c", "int main;");
    git({"add", "-A"});
    git({"commit", "-qm", "eins"});
    // Written after the commit: build/ is ignored by .gitignore and must stay behind, while the
    // note in sub/ is merely untracked and has to travel.
    put(app / "build" / "app.o", "ignored");
    put(app / "sub" / "notiz.txt", "untracked");
    put(other / "a.txt", "a");
    put(other / ".DS_Store", "x");

    std::vector<LocalSession> sessions = {session("local_1", "Eins", app.string()),
                                          session("local_2", "Zwei", (app / "sub").string()),
                                          session("local_3", "Drei", other.string())};
    auto progress = run(sessions, {false, false, true});
    // The folders are numbered after the nested one has been dropped, and they come in a different
    // order than the sessions: "anderer Ordner" before "app". The manifest's list below follows
    // the same order.
    EXPECT_EQ(progress,
              (std::vector<std::string>{"1/3: Eins", "2/3: Zwei", "3/3: Drei", "Ordner 1/2: anderer Ordner",
                                        "Ordner 2/2: app", "ZIP wird geschrieben …"}));

    auto zip = readZip(destination);
    const std::string appKey = projectKeyForPath(app.string());
    const std::string otherKey = projectKeyForPath(other.string());
    EXPECT_EQ(zip["folders/" + appKey + "/src/main.c"], "int main;");
    EXPECT_EQ(zip.count("folders/" + appKey + "/sub/notiz.txt"), 1u);
    EXPECT_EQ(zip.count("folders/" + appKey + "/.git/HEAD"), 1u);
    EXPECT_EQ(zip.count("folders/" + appKey + "/build/app.o"), 0u);
    EXPECT_EQ(zip.count("folders/" + otherKey + "/a.txt"), 1u);
    EXPECT_EQ(zip.count("folders/" + otherKey + "/.DS_Store"), 0u);

    Json folders = manifestOf(zip)["folders"];
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0]["projectPath"], other.string());
    // Two files were put there, but .DS_Store is neither packed nor counted.
    EXPECT_EQ(folders[0]["fileCount"], 1);
    EXPECT_EQ(folders[0]["isGit"], false);
    EXPECT_EQ(folders[1]["projectKey"], appKey);
    EXPECT_EQ(folders[1]["isGit"], true);
    // Counts the files really in the package, leaving out names that end in "/", which are
    // folders. The number includes what lies under .git, so it depends on the git version and
    // cannot be written down as a constant.
    std::size_t packed = 0;
    for (const auto& [name, content] : zip) {
        packed += name.starts_with("folders/" + appKey + "/") && name.back() != '/';
    }
    EXPECT_EQ(folders[1]["fileCount"], packed);
}

TEST_F(ExportTest, NoFoldersKeyWhenNoFolderQualifies) {
    // All options are on, yet the session's folder does not exist. That is no error; the folder
    // step just drops out, along with its progress text and its manifest key.
    auto progress = run({session("local_1", "T", (tmp / "gibt es nicht").string())}, {true, true, true});
    EXPECT_EQ(progress, (std::vector<std::string>{"1/1: T", "ZIP wird geschrieben …"}));
    auto zip = readZip(destination);
    EXPECT_FALSE(manifestOf(zip).contains("folders"));
    for (const auto& name : namesOf(zip)) {
        EXPECT_FALSE(name.starts_with("folders")) << name;
    }
}

TEST_F(ExportTest, FoldersWithOneKeyMergeButMustNotShareAFile) {
    // "a.b" and "a_b" give the same project key, so both end up in one folder of the package. That
    // is allowed while their files have different names, and the manifest still lists both paths.
    put(tmp / "a.b" / "eins.txt", "1");
    put(tmp / "a_b" / "zwei.txt", "2");
    std::vector<LocalSession> sessions = {session("local_1", "T", (tmp / "a.b").string()),
                                          session("local_2", "U", (tmp / "a_b").string())};
    run(sessions, {false, false, true});
    auto zip = readZip(destination);
    const std::string key = projectKeyForPath((tmp / "a.b").string());
    EXPECT_EQ(zip["folders/" + key + "/eins.txt"], "1");
    EXPECT_EQ(zip["folders/" + key + "/zwei.txt"], "2");
    EXPECT_EQ(manifestOf(zip)["folders"].size(), 2u);

    // Now both folders hold an eins.txt and one would overwrite the other in the package, so the
    // export has to fail and name both folders and the file.
    put(tmp / "a_b" / "eins.txt", "auch 1");
    EXPECT_TRANSFER_ERROR(run(sessions, {false, false, true}),
                          "Die Projektordner „" + (tmp / "a.b").string() + "“ und „" +
                              (tmp / "a_b").string() +
                              "“ landen im Paket im selben Ordner und enthalten beide „eins.txt“.");
}

TEST_F(ExportTest, DuplicateSessionIdFailsAndTheOlderPackageSurvives) {
    put(destination, "älteres Paket");
    LocalSession a = session("local_same", "A", "/a");
    // A full copy, with only the title changed, so the shared id is the one thing that can make
    // the export fail.
    LocalSession b = a;
    b.title = "B";
    EXPECT_TRANSFER_ERROR(run({a, b}, kNoOptions), "Zwei Sitzungen haben dieselbe Kennung „local_same“.");
    EXPECT_EQ(slurp(destination), "älteres Paket");
    EXPECT_TRUE(strays().empty());
}

// A source that cannot be read while the ZIP is being written: the half-written ZIP goes away.
TEST_F(ExportTest, FailureWhileWritingLeavesTheOlderPackageAndNoTemporaryFile) {
    put(destination, "älteres Paket");
    auto t = transcript("-p", "c", std::string(200000, 'x'));
    LocalSession s = session("local_1", "T", "/p", {t});
    // Removed only after the record was made, so the export starts with a path that no longer
    // exists. Looking up the cwd does not fail on a missing file, as the test of readTranscriptCwd
    // shows; the error comes when the content is needed.
    fs::remove(t.file);
    EXPECT_THROW(run({s}, kNoOptions), fs::filesystem_error);
    EXPECT_EQ(slurp(destination), "älteres Paket");
    EXPECT_TRUE(strays().empty());

    LocalSession bad = session("local_2", "Böse", "/p");
    // Set after the entry was written, so only the record has the bad id. As part of the name
    // sessions/<id>.json it would lead out of that folder.
    bad.sessionId = "../entkommen";
    EXPECT_THROW(run({bad}, kNoOptions), TransferError);
    EXPECT_EQ(slurp(destination), "älteres Paket");
}

// Names that cannot travel (not UTF-8, "\", control characters) stay behind wherever they are:
// memory, companion folder, file history and project folder; everything else is packed, and the
// package opens again.
TEST_F(ExportTest, NamesThatCannotTravelAreLeftOutAndListed) {
    const std::string project = (tmp / "Projekt").string();
    const std::string key = projectKeyForPath(project);
    auto t = transcript(key, "cli-1", "{\"cwd\":\"" + project + "\"}\n", true);
    const fs::path projectDir = locations.configDir / "projects" / key;
    put(projectDir / "memory" / "MEMORY.md", "gut");
    // The test needs a file system that takes any bytes in names, as the usual Linux ones do. A
    // hex escape runs on through all hex digits that follow, so the letter after it must not be
    // one of a to f.
    put(projectDir / "memory" / "f\xFCr.md", "Latin-1");
    put(projectDir / "cli-1" / "a\\b.txt", "Backslash");
    put(projectDir / "cli-1" / "alt\xE4" / "drin.txt", "Ordner mit Latin-1-Namen");
    put(locations.configDir / "file-history" / "cli-1" / "v\x01.txt", "Steuerzeichen");
    put(locations.configDir / "file-history" / "cli-1" / "v2.txt", "gut");
    put(fs::path(project) / "src" / "main.c", "int main;");
    put(fs::path(project) / "src" / "\xC4nderung.txt", "Latin-1");
    put(fs::path(project) / "zeile\nzwei.txt", "Zeilenumbruch");

    std::vector<fs::path> leftOut;
    run({session("local_1", "T", project, {t})}, {true, true, true}, &leftOut);

    // The order of the list is not part of what is promised, so both sides are sorted before they
    // are compared.
    std::sort(leftOut.begin(), leftOut.end());
    std::vector<fs::path> expected = {
        projectDir / "memory" / "f\xFCr.md",
        projectDir / "cli-1" / "a\\b.txt",
        projectDir / "cli-1" / "alt\xE4",
        locations.configDir / "file-history" / "cli-1" / "v\x01.txt",
        fs::path(project) / "src" / "\xC4nderung.txt",
        fs::path(project) / "zeile\nzwei.txt",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftOut, expected);

    auto zip = readZip(destination);
    EXPECT_EQ(zip["projects/" + key + "/memory/MEMORY.md"], "gut");
    EXPECT_EQ(zip["file-history/cli-1/v2.txt"], "gut");
    EXPECT_EQ(zip["folders/" + key + "/src/main.c"], "int main;");
    // Of the three files in the project only src/main.c can travel, and the count must match what
    // was packed.
    EXPECT_EQ(manifestOf(zip)["folders"][0]["fileCount"], 1);
    // The program's own import side has to accept the package: it is unpacked, and its manifest is
    // decoded.
    extractArchive(destination, tmp / "wieder");
    EXPECT_NO_THROW(decodeManifest(slurp(tmp / "wieder" / "manifest.json")));
}

// A device, a pipe or a folder in the destination's place is refused before any work and stays.
TEST_F(ExportTest, DestinationThatIsNoRegularFileIsRefused) {
    const fs::path fifo = tmp / "out" / "pipe.zip";
    // Opening a pipe that has no partner blocks, so an export that opened the destination before
    // checking its kind could hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(tmp / "out" / "ordner.zip");
    const LocalSession s = session("local_1", "T", "/home/anna/x");
    for (const fs::path& target : {fs::path("/dev/null"), fifo, tmp / "out" / "ordner.zip"}) {
        SCOPED_TRACE(target);
        // Changes the fixture's destination, which run() reads anew on each call.
        destination = target;
        EXPECT_TRANSFER_ERROR(run({s}, kNoOptions),
                              "Das Ziel „" + target.string() +
                                  "“ ist keine gewöhnliche Datei und wird nicht ersetzt.");
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_directory(tmp / "out" / "ordner.zip"));
    // The tree must hold just the two targets made above: no temporary file, and nothing written
    // into the folder.
    EXPECT_EQ(test::listTree(tmp / "out"), (std::vector<std::string>{"ordner.zip/", "pipe.zip"}));
}

} // namespace
} // namespace wk
