// Export from one generated machine, open the package, import it into a second machine through one
// path rule, and compare byte for byte with what the rule allows to change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "export/ExportPackage.h"
#include "import/ImportPackage.h"
#include "import/ImportSessions.h"
#include "package/ZipDirectory.h"
#include "store/AccountDir.h"
#include "store/LocalSession.h"
#include "store/ProjectKey.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

// Finds each match from left to right and resumes behind the inserted text, so a replacement that
// itself contains the search text is not replaced again. The search text must not be empty: an
// empty one matches at every position and the loop would never end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What the rule /Users/max -> /home/anna may change in a transcript written without escapes in
// its paths: a literal that is the path itself or starts with it and a separator.
std::string expectedTranscript(const std::string& source) {
    // The opening quote ties a match to the start of a literal, and the slash or closing quote
    // behind the path ends its last component. So "/Users/max/proj1" becomes "/home/anna/proj1",
    // while "/Users/maxine/x" and "cd /Users/max/proj1 && ls" stay. An escaped quote stays too,
    // because a backslash stands between the path and the quote behind it.
    return replaceAll(replaceAll(source, "\"/Users/max/", "\"/home/anna/"), "\"/Users/max\"",
                      "\"/home/anna\"");
}

// Every string of a JSON value (keys included) under the rule, mapped.
nlohmann::json mapStrings(const nlohmann::json& value) {
    auto mapOne = [](const std::string& s) {
        // The prefix has 10 characters, so substr(10) keeps the rest with its slash:
        // "/Users/max/proj1" gives "/proj1" behind "/home/anna". For the path alone the rest is
        // empty. A text that only mentions the path further in, such as "siehe /Users/max/proj1",
        // is returned as it is.
        if (s == "/Users/max" || s.rfind("/Users/max/", 0) == 0) {
            return "/home/anna" + s.substr(10);
        }
        return s;
    };
    if (value.is_string()) {
        return mapOne(value.get<std::string>());
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& v : value) {
            out.push_back(mapStrings(v));
        }
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [k, v] : value.items()) {
            // Keys go through the same rule as values. Two keys that mapped to the same text would
            // collapse into one, which the entries built here do not cause.
            out[mapOne(k)] = mapStrings(v);
        }
        return out;
    }
    // Numbers, booleans and null carry no path and come back unchanged.
    return value;
}

// Builds five lines that each test another way a rewrite could go wrong: a path inside a sentence,
// paths as keys, near misses in case and spelling, escapes, CRLF, multi-byte characters, a line
// that is not JSON, and an end without a newline. The number makes the project path and the value
// of n differ between transcripts.
std::string transcriptFor(int i) {
    const std::string project = "/Users/max/proj" + std::to_string(i);
    // The literal in the unicode line is split before the "e" because a hex escape takes in every
    // hex digit that follows; unsplit, \x9F and the "e" would be read as one value too large for a
    // char.
    return "{\"type\":\"user\",\"cwd\":\"" + project + "\",\"message\":{\"content\":\"cd " + project +
           " && ls\"},\"n\":" + std::to_string(i) + ".25}\n" + "{\"type\":\"tool\",\"files\":{\"" + project +
           "/a.c\":[\"/Users/max\",\"/Users/maxine/x\",\"/Users/max/\"," +
           "\"Users/max/rel\",\"/Users/Max/case\"]},\"esc\":\"\\u00e9t\\u00e9 \\\"/Users/max\\\"\"}\r\n" +
           "{\"unicode\":\"Gr\xC3\xBC\xC3\x9F"
           "e \xF0\x9F\x98\x80\",\"home\":\"/Users/max/\xC3\xA4pfel\"}\n" +
           "not json at all \"/Users/max/raw\" \"unterminated /Users/max\n" + "{\"last\":true}";
}

TEST(ImportEndToEnd, ExportedPackageImportsThroughOneRule) {
    test::TempDir dir;
    // Opening a package creates its extraction folder below TMPDIR, so that is moved into the
    // test's own folder. The folder has to exist by then, since openPackage refuses a missing one.
    test::ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    fs::create_directories(dir / "tmp");

    // Source machine: three sessions, each with one transcript in its project folder.
    const ClaudeLocations source{dir / "a" / "app", dir / "a" / "config", "/Users/max"};
    const fs::path sourceAccount = source.appDir / "claude-code-sessions" / "accA" / "orgA";
    for (int i = 1; i <= 3; ++i) {
        const std::string id = "local_s" + std::to_string(i);
        const std::string project = "/Users/max/proj" + std::to_string(i);
        // The entry mixes paths that must be mapped (cwd, originCwd, the first of dirs) with texts
        // that must stay (note, "/Users/maxine"). It also holds three top-level keys that the
        // import drops, and one of these names again inside nested, where it must survive.
        nlohmann::ordered_json entry = {
            {"sessionId", id},
            {"cliSessionId", "cli-" + std::to_string(i)},
            {"title", "Sitzung " + std::to_string(i)},
            {"cwd", project},
            {"lastActivityAt", 1759312345678 + i},
            {"originCwd", project + "/sub"},
            {"note", "siehe " + project},
            {"bridgeSessionIds", {"b1"}},
            {"chromeTabGroupId", 4},
            {"terminalClaudeTabOrdinal", 2},
            {"nested", {{"chromeTabGroupId", 9}, {"dirs", {"/Users/max", "/Users/maxine"}}}},
        };
        // Written with indentation, so that the single-line check on the imported entry further
        // down proves that the import writes its own compact form.
        put(sourceAccount / (id + ".json"), entry.dump(2));
        put(source.configDir / "projects" / projectKeyForPath(project) /
                ("cli-" + std::to_string(i) + ".jsonl"),
            transcriptFor(i));
    }
    const fs::path zip = dir / "paket.zip";
    exportPackage(loadSessions(source), ExportOptions{}, source, zip);

    // Target machine: session 2 and the transcript of session 3 are already there.
    const ClaudeLocations target{dir / "b" / "app", dir / "b" / "config", "/home/anna"};
    const AccountDir account{"accB", "orgB", target.appDir / "claude-code-sessions" / "accB" / "orgB", 0};
    // Session 2 has an entry here but no transcript, session 3 the reverse. Replacing one kind of
    // file therefore cannot depend on the other being there.
    put(account.url / "local_s2.json", "{\"old\":true}");
    const fs::path targetProjects = target.configDir / "projects";
    put(targetProjects / "-home-anna-proj3" / "cli-3.jsonl", "old transcript\n");

    auto package = openPackage(zip);
    std::set<std::string> all;
    for (const auto& s : package->manifest.sessions) {
        all.insert(s.sessionId);
    }
    const ImportPlan plan =
        makeImportPlan(package->manifest, {makePathRule("/Users/max", "/home/anna")}, target);
    // With overwrite set, the session that is already there counts as imported as well, which is
    // why three are expected and not two.
    const ImportResult result = importSessions(
        *package, all, plan, account, ImportOptions{.overwrite = true, .includeFolders = false}, target);
    EXPECT_EQ(result.imported.size(), 3u);

    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        const std::string sourceTranscript = transcriptFor(i);
        // The folder name follows the mapped path, so the transcript of /Users/max/proj1 is looked
        // for under -home-anna-proj1, not under the source's folder name.
        const fs::path imported = targetProjects / ("-home-anna-proj" + n) / ("cli-" + n + ".jsonl");
        // Compares raw bytes instead of parsed lines: the CRLF, the escapes, the number text such
        // as 1.25 and the missing last newline all have to come through unchanged.
        EXPECT_EQ(slurp(imported), expectedTranscript(sourceTranscript)) << imported;

        // The expectation is built from the source file: first drop the keys, then map the
        // strings. erase touches the top level only, so nested keeps its chromeTabGroupId of 9.
        auto expectedEntry = nlohmann::json::parse(slurp(sourceAccount / ("local_s" + n + ".json")));
        for (const char* key : {"bridgeSessionIds", "chromeTabGroupId", "terminalClaudeTabOrdinal"}) {
            expectedEntry.erase(key);
        }
        const std::string entryBytes = slurp(account.url / ("local_s" + n + ".json"));
        // Both sides are parsed into the JSON type that sorts its keys, so this compares content
        // and not key order.
        EXPECT_EQ(nlohmann::json::parse(entryBytes), mapStrings(expectedEntry)) << entryBytes;
        EXPECT_EQ(entryBytes.find('\n'), std::string::npos);
    }

    // Backups exactly of what was replaced, as it was.
    ASSERT_TRUE(result.backup.has_value());
    std::vector<std::string> backedUp;
    for (const auto& e : fs::recursive_directory_iterator(*result.backup)) {
        if (e.is_regular_file()) {
            backedUp.push_back(fs::relative(e.path(), *result.backup).string());
        }
    }
    // A directory iterator promises no order, so the list is sorted before it is compared with a
    // fixed one.
    std::sort(backedUp.begin(), backedUp.end());
    // Entries 1 and 3 and transcripts 1 and 2 were new and leave nothing here. The journal is the
    // one file that is not a copy of something replaced.
    EXPECT_EQ(backedUp, (std::vector<std::string>{"claude-code-sessions/accB/orgB/local_s2.json",
                                                  "projects/-home-anna-proj3/cli-3.jsonl",
                                                  "wanderkiste-journal.json"}));
    EXPECT_EQ(slurp(*result.backup / "claude-code-sessions/accB/orgB/local_s2.json"), "{\"old\":true}");
    EXPECT_EQ(slurp(*result.backup / "projects/-home-anna-proj3/cli-3.jsonl"), "old transcript\n");

    // Transcripts of sessions not compared with one here are read straight from the package.
    EXPECT_FALSE(fs::exists(package->folder / "projects" / "-Users-max-proj1" / "cli-1.jsonl"));

    // The package folder goes with the last holder.
    const fs::path extracted = package->folder;
    package.reset();
    // The path had to be copied before the reset, because package->folder goes with the object it
    // belongs to.
    EXPECT_FALSE(fs::exists(extracted));
}

// A transcript whose data does not match the package's directory fails its session when it is
// read: nothing of that session is written, and the sessions before it stay.
TEST(ImportEndToEnd, ADamagedTranscriptFailsItsSessionAndKeepsTheOnesBefore) {
    test::TempDir dir;
    test::ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    fs::create_directories(dir / "tmp");
    const ClaudeLocations source{dir / "a" / "app", dir / "a" / "config", "/Users/max"};
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        put(source.appDir / "claude-code-sessions" / "accA" / "orgA" / ("local_s" + n + ".json"),
            nlohmann::json{{"sessionId", "local_s" + n},
                           {"cliSessionId", "cli-" + n},
                           {"title", "Sitzung " + n},
                           {"cwd", "/Users/max/proj" + n},
                           {"lastActivityAt", 1759312345678 + i}}
                .dump());
        std::string transcript;
        for (int line = 0; line < 2000; ++line) {
            // transcriptFor ends without a newline, so one is added to keep the next block from
            // running into the last line. The many repetitions leave plenty of data before and
            // behind the byte that is changed later.
            transcript += transcriptFor(i * 1000 + line) + "\n";
        }
        put(source.configDir / "projects" / ("-Users-max-proj" + n) / ("cli-" + n + ".jsonl"), transcript);
    }
    const fs::path zip = dir / "paket.zip";
    exportPackage(loadSessions(source), ExportOptions{}, source, zip);

    // One byte in the middle of the second session's transcript.
    std::vector<std::string> order;
    {
        // A first opening only learns the order of the sessions in the manifest, so the test need
        // not assume which comes second. The inner scope releases the package before the ZIP is
        // changed.
        auto package = openPackage(zip);
        for (const auto& s : package->manifest.sessions) {
            order.push_back(s.sessionId);
        }
    }
    ASSERT_EQ(order.size(), 3u);
    // Cuts the 7 characters of "local_s" off the id, so "local_s2" leads to "cli-2".
    const std::string damagedCli = "cli-" + order[1].substr(std::string("local_s").size());
    const auto directory = ZipDirectory::open(zip);
    ASSERT_TRUE(directory);
    std::string bytes = slurp(zip);
    for (const auto& entry : directory->entries()) {
        if (entry.name.ends_with("/" + damagedCli + ".jsonl")) {
            // The directory supplies where the entry's data starts and how long it is, so the
            // change hits the data and no header. XOR with a non-zero value is sure to alter the
            // byte, and as the length stays, all offsets remain valid.
            bytes[entry.dataOffset + entry.compressedSize / 2] ^= 0x10;
        }
    }
    put(zip, bytes);

    const ClaudeLocations target{dir / "b" / "app", dir / "b" / "config", "/home/anna"};
    const AccountDir account{"accB", "orgB", target.appDir / "claude-code-sessions" / "accB" / "orgB", 0};
    auto package = openPackage(zip);
    // The set only says which sessions are wanted. The checks below count on them being handled in
    // the order of the manifest.
    const std::set<std::string> all(order.begin(), order.end());
    const ImportPlan plan =
        makeImportPlan(package->manifest, {makePathRule("/Users/max", "/home/anna")}, target);
    const std::string message = test::transferMessage([&] {
        importSessions(*package, all, plan, account, ImportOptions{.includeFolders = false}, target);
    });
    // openPackage accepted the changed ZIP above, so the damage shows only once the transcript is
    // read during the import.
    EXPECT_TRUE(message.starts_with("ZIP fehlgeschlagen: ")) << message;
    EXPECT_TRUE(fs::exists(account.url / (order[0] + ".json")));
    // The third session is undamaged and still missing: the failure ends the run instead of
    // skipping one session.
    for (const auto& id : {order[1], order[2]}) {
        EXPECT_FALSE(fs::exists(account.url / (id + ".json"))) << id;
    }
    // Collects every regular file below projects, whatever its name, so a half-written or
    // temporary file of the failed session would show up as well.
    std::vector<std::string> transcripts;
    for (const auto& e : fs::recursive_directory_iterator(target.configDir / "projects")) {
        if (e.is_regular_file()) {
            transcripts.push_back(e.path().filename().string());
        }
    }
    EXPECT_EQ(transcripts,
              (std::vector<std::string>{"cli-" + order[0].substr(std::string("local_s").size()) + ".jsonl"}));
}

// A package as the Windows edition writes it (see tests/fixtures/README.md).
TEST(ImportEndToEnd, WindowsEditionPackageImportsWithPosixPaths) {
    test::TempDir dir;
    test::ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    fs::create_directories(dir / "tmp");

    const fs::path zip = fs::path(WK_FIXTURE_DIR) / "windows-edition.zip";

    // The home lies inside the test folder because this import also unpacks the project folder,
    // and does so below the home.
    const ClaudeLocations target{dir / "b" / "app", dir / "b" / "config", (dir / "home").string()};
    const AccountDir account{"acc", "org", target.appDir / "claude-code-sessions" / "acc" / "org", 0};
    fs::create_directories(account.url);
    const std::string home = target.home;

    const auto package = openPackage(zip);
    // The rule leads from a drive path to a POSIX one, and the separators behind the prefix have
    // to turn as well: C:\Users\Max\app is expected as the home followed by /app.
    const ImportPlan plan = makeImportPlan(package->manifest, {makePathRule("C:\\Users\\Max", home)}, target);
    const ImportResult result =
        importSessions(*package, {"local_w1"}, plan, account,
                       ImportOptions{.overwrite = false, .includeFolders = true}, target);

    EXPECT_EQ(result.imported, std::vector<std::string>{"local_w1"});
    EXPECT_EQ(result.foldersCreated, std::vector<std::string>{home + "/app"});
    EXPECT_EQ(result.memoryFiles, 1);
    EXPECT_EQ(slurp(home + "/app/src/x.cs"), "class X {}");
    EXPECT_EQ(slurp(account.url / "local_w1.json"),
              "{\"sessionId\":\"local_w1\",\"cwd\":\"" + home + "/app\"}");
    const fs::path projectDir = target.configDir / "projects" / projectKeyForPath(home + "/app");
    // The paths change but the CRLF at the end of the line stays, as it does for transcripts from
    // a POSIX machine.
    EXPECT_EQ(slurp(projectDir / "cli-w1.jsonl"),
              "{\"cwd\":\"" + home + "/app\",\"f\":\"" + home + "/app/src/x.cs\"}\r\n");
    EXPECT_EQ(slurp(projectDir / "cli-w1" / "state.json"), "{\"root\":\"" + home + "\"}");
    // Memory files are copied as they are, so the Windows path in this heading stays, while
    // state.json beside the transcript had its path mapped.
    EXPECT_EQ(slurp(projectDir / "memory" / "MEMORY.md"), "# C:\\Users\\Max");
    EXPECT_EQ(slurp(target.configDir / "file-history" / "cli-w1" / "v1"), "alt");
}

} // namespace
} // namespace wk
