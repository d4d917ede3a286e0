#include "import/ImportVerify.h"

#include <gtest/gtest.h>

#include "import/PathMapper.h"
#include "store/LocalSession.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

using test::put;
using test::TempDir;

TEST(ImportVerify, NamesEachSessionTheDesktopAppWouldNotShowAsImported) {
    TempDir root;
    const ClaudeLocations locations{root / "app", root / "config", (root / "home").string()};
    const AccountDir account{"acc", "org", root / "app" / "claude-code-sessions" / "acc" / "org", 0};
    const PathMapper mapper = buildPathMapper({makePathRule("/Users/max", "/home/max")}, false, false);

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

    const std::string key = projectKeyForPath("/home/max/app");
    for (const char* id : {"a", "b"}) {
        put(account.url / ("local_" + std::string(id) + ".json"),
            R"({"sessionId":"local_)" + std::string(id) +
                R"(","title":"t","cwd":"/home/max/app","cliSessionId":"cli-)" + id + R"("})");
    }
    put(account.url / "local_c.json",
        R"({"sessionId":"local_c","title":"t","cwd":"/Users/max/app","cliSessionId":"cli-c"})");
    put(root / "config" / "projects" / key / "cli-a.jsonl", "{}\n");
    put(root / "config" / "projects" / key / "cli-c.jsonl", "{}\n");

    EXPECT_EQ(verifyImport({&whole}, mapper, account, locations), std::vector<std::string>{});
    EXPECT_EQ(
        verifyImport({&whole, &noTranscript, &otherFolder, &missing}, mapper, account, locations),
        (std::vector<std::string>{
            "„Ohne Verlauf“: Verlauf fehlt: " + (root / "config" / "projects" / key / "cli-b.jsonl").string(),
            "„Falscher Ordner“: Ordner ist „/Users/max/app“ statt „/home/max/app“.",
            "„Fehlt“: fehlt in der Sitzungsliste von Claude.",
        }));
    // In another account the sessions are not where the import put them.
    AccountDir other = account;
    other.orgId = "org-2";
    EXPECT_EQ(verifyImport({&whole}, mapper, other, locations),
              std::vector<std::string>{"„Ganz“: fehlt in der Sitzungsliste von Claude."});
}

TEST(ImportVerify, ResultLine) {
    EXPECT_EQ(verificationText(3, {}), "Geprüft: alle 3 Sitzungen sind in Claude sichtbar.");
    EXPECT_EQ(verificationText(3, {"„a“: x", "„b“: y"}), "Geprüft: „a“: x\nGeprüft: „b“: y");
}

} // namespace
} // namespace wk
