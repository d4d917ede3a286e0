/*
 * Checks that verifyImport finds on disk what an import should have left, and words each gap as
 * one German sentence. Each disk test builds a manifest, derives an import plan from it with a
 * path rule, then writes session entries and transcripts by hand instead of running an import. The
 * plan supplies the expected folders, the files supply the actual state, and the difference is the
 * list of problems. An empty list means the sessions passed. The last test covers how that list is
 * turned into text.
 */
#include "import/ImportVerify.h"

#include <gtest/gtest.h>

#include "import/PathMapper.h"
#include "store/ProjectKey.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::TempDir;

// Five sessions share one source folder and differ only in what lies on disk, so each of the four
// broken ones shows a single kind of problem beside one that is complete.
TEST(ImportVerify, NamesEachSessionTheDesktopAppWouldNotShowAsImported) {
    TempDir root;
    const ClaudeLocations locations{root / "app", root / "config", (root / "home").string()};
    const AccountDir account{"acc", "org", root / "app" / "claude-code-sessions" / "acc" / "org", 0};

    const auto session = [](const char* id, const char* title, const char* cli) {
        ManifestSession s;
        s.sessionId = id;
        s.title = title;
        s.cwd = "/Users/max/app";
        s.transcripts.push_back({cli, "-Users-max-app", "/Users/max/app", std::nullopt});
        return s;
    };
    const ManifestSession whole = session("local_a", "Ganz", "cli-a");
    const ManifestSession noTranscript = session("local_b", "Ohne Verlauf", "cli-b");
    const ManifestSession otherFolder = session("local_c", "Falscher Ordner", "cli-c");
    const ManifestSession missing = session("local_d", "Fehlt", "cli-d");
    const ManifestSession elsewhere = session("local_e", "Anderswo", "cli-e");
    Manifest manifest;
    manifest.sourceHome = "/Users/max";
    manifest.sessions = {whole, noTranscript, otherFolder, missing, elsewhere};
    // The rule turns "/Users/max/app" into "/home/max/app", which is the folder the entries must
    // name and the one the project key is made from. It need not exist on this machine.
    const ImportPlan plan = makeImportPlan(manifest, {makePathRule("/Users/max", "/home/max")}, locations);

    const std::string key = projectKeyForPath("/home/max/app");
    // Session d gets no entry at all, and c gets its own below because its folder has to be wrong.
    for (const char* id : {"a", "b", "e"}) {
        put(account.url / ("local_" + std::string(id) + ".json"),
            R"({"sessionId":"local_)" + std::string(id) +
                R"(","title":"t","cwd":"/home/max/app","cliSessionId":"cli-)" + id + R"("})");
    }
    // Still names the source folder, as if the path had not been mapped. Its transcript is put in
    // the right place, so the folder is the only thing to complain about.
    put(account.url / "local_c.json",
        R"({"sessionId":"local_c","title":"t","cwd":"/Users/max/app","cliSessionId":"cli-c"})");
    put(root / "config" / "projects" / key / "cli-a.jsonl", "{}\n");
    put(root / "config" / "projects" / key / "cli-c.jsonl", "{}\n");
    // Not where the import wrote it, but a copy in another project folder: that one is named.
    put(root / "config" / "projects" / "-anderswo" / "cli-e.jsonl", "{}\n");

    // The pointers lead to the local sessions, not to the copies inside the manifest the plan was
    // made from, so a session must be matched by its content and not by its address.
    EXPECT_EQ(verifyImport({&whole}, plan, account, locations), std::vector<std::string>{});
    // Problems come in the order the sessions are passed. Session d has no transcript either, yet
    // only its missing entry is reported. For b the full expected path is named, since no copy
    // exists anywhere.
    EXPECT_EQ(
        verifyImport({&whole, &noTranscript, &otherFolder, &missing, &elsewhere}, plan, account, locations),
        (std::vector<std::string>{
            "„Ohne Verlauf“: Verlauf fehlt: " + (root / "config" / "projects" / key / "cli-b.jsonl").string(),
            "„Falscher Ordner“: Ordner ist „/Users/max/app“ statt „/home/max/app“.",
            "„Fehlt“: fehlt in der Sitzungsliste von Claude.",
            "„Anderswo“: Verlauf „cli-e“ fehlt in „" + key +
                "“; Claude findet stattdessen eine andere Kopie in „-anderswo“.",
        }));
    // In another account the sessions are not where the import put them.
    AccountDir other = account;
    // Only the id changes; the url still leads to the folder that holds the entry. The session
    // must count as missing all the same, so the lookup has to heed the organisation.
    other.orgId = "org-2";
    EXPECT_EQ(verifyImport({&whole}, plan, other, locations),
              std::vector<std::string>{"„Ganz“: fehlt in der Sitzungsliste von Claude."});
}

TEST(ImportVerify, ChecksWhatTheAssistantNeedsToContinueASession) {
    TempDir root;
    const ClaudeLocations locations{root / "app", root / "config", (root / "home").string()};
    const AccountDir account{"acc", "org", root / "app" / "claude-code-sessions" / "acc" / "org", 0};
    const std::string app = (root / "home" / "app").string();
    ManifestSession s;
    s.sessionId = "local_a";
    s.title = "Zweimal";
    s.cwd = "/Users/max/app";
    s.transcripts.push_back({"cli-a", "-Users-max-app", "/Users/max/app", std::nullopt});
    Manifest manifest;
    manifest.sessions = {s};
    const ImportPlan plan =
        makeImportPlan(manifest, {makePathRule("/Users/max", (root / "home").string())}, locations);
    const fs::path projects = root / "config" / "projects";
    const std::string key = projectKeyForPath(app);
    put(account.url / "local_a.json",
        R"({"sessionId":"local_a","title":"t","cwd":")" + app + R"(","cliSessionId":"cli-a"})");
    // The transcript names a subfolder of the session's folder, which is accepted: work may have
    // moved to "app/src" without the session belonging elsewhere.
    put(projects / key / "cli-a.jsonl", R"({"cwd":")" + app +
                                            R"(/src"})"
                                            "\n");
    EXPECT_EQ(verifyImport({&s}, plan, account, locations), std::vector<std::string>{});

    // The same transcript in a second project folder, and one that names another folder.
    put(projects / "-alt" / "cli-a.jsonl", "{}\n");
    // Overwrites the good transcript, so one session now has two faults at once. Both must be
    // reported, the duplicate before the wrong folder.
    put(projects / key / "cli-a.jsonl", R"({"cwd":"/Users/max/app"})"
                                        "\n");
    EXPECT_EQ(verifyImport({&s}, plan, account, locations),
              (std::vector<std::string>{
                  "„Zweimal“: Verlauf „cli-a“ liegt in mehreren Projektordnern („-alt“, „" + key +
                      "“); Claude setzt ihn dann nicht fort.",
                  "„Zweimal“: Verlauf „cli-a“ nennt den Ordner „/Users/max/app“ statt „" + app + "“.",
              }));
}

// The count shows only when there are no problems, with its own wording for a single session.
// Otherwise each problem gets a prefixed line, with no line break after the last.
TEST(ImportVerify, ResultLine) {
    EXPECT_EQ(verificationText(3, {}), "Geprüft: alle 3 Sitzungen sind in Claude sichtbar.");
    EXPECT_EQ(verificationText(1, {}), "Geprüft: die Sitzung ist in Claude sichtbar.");
    EXPECT_EQ(verificationText(3, {"„a“: x", "„b“: y"}), "Geprüft: „a“: x\nGeprüft: „b“: y");
}

} // namespace
} // namespace wk
