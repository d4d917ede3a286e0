/*
 * Checks how choices taken from another machine are adapted: a session entry is parsed, stripped
 * of a few top-level keys, path-mapped and written out compactly, while a companion file is copied
 * with new paths only if its extension asks for it. The cases compare exact output text, then the
 * error text for input that is malformed, too deep or too large. They share one mapper from a
 * single home folder to another, so an expected path differs from its input only in that prefix.
 */
#include "import/RewriteChoices.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "core/TransferError.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

PathMapper posixMapper() {
    return buildPathMapper({makePathRule("/Users/max", "/Users/anna")}, false, false);
}

TEST(RewriteChoices, SessionEntryLosesDesktopTiesAndKeepsEverythingElse) {
    const std::string entry = R"({
  "sessionId": "local_1",
  "bridgeSessionIds": ["a"],
  "cwd": "\/Users\/max\/app",
  "chromeTabGroupId": 7,
  "nested": {"chromeTabGroupId": 8, "terminalClaudeTabOrdinal": 2},
  "lastActivityAt": 1759312345678,
  "ratio": 0.1,
  "big": 18446744073709551615,
  "neg": -42,
  "float": 1.5e3,
  "flags": [true, false, null],
  "title": "Caf\u00e9 \ud83d\ude00",
  "terminalClaudeTabOrdinal": 3
})";
    // The escaped path "\/Users\/max\/app" is decoded before the rule applies, so it comes out as
    // "/Users/anna/app" with plain slashes. The remaining keys keep their input order, and the tab
    // keys inside "nested" stay because only the top level is stripped.
    const std::string out = rewriteSessionEntry(entry, posixMapper());
    EXPECT_EQ(out,
              "{\"sessionId\":\"local_1\",\"cwd\":\"/Users/anna/app\",\"nested\":{\"chromeTabGroupId\":8,"
              "\"terminalClaudeTabOrdinal\":2},\"lastActivityAt\":1759312345678,\"ratio\":0.1,"
              "\"big\":18446744073709551615,\"neg\":-42,\"float\":1500.0,\"flags\":[true,false,null],"
              "\"title\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}");
    // every number reads back to the same value and type
    const auto before = nlohmann::json::parse(entry);
    const auto after = nlohmann::json::parse(out);
    // The type is compared as well as the value: 1.5e3 must come out as 1500.0, since a bare 1500
    // would read back as an integer.
    for (const char* key : {"lastActivityAt", "ratio", "big", "neg", "float"}) {
        EXPECT_EQ(after[key], before[key]) << key;
        EXPECT_EQ(after[key].type(), before[key].type()) << key;
    }
    // without rules the entry is still written anew
    EXPECT_EQ(
        rewriteSessionEntry(R"({ "a" : 1, "chromeTabGroupId" : 2 })", buildPathMapper({}, false, false)),
        R"({"a":1})");
}

TEST(RewriteChoices, SessionEntryThatIsNoObjectIsRefused) {
    const std::string bad[] = {
        "[]",
        "[{\"cwd\":\"/Users/max\"}]",
        "\"/Users/max\"",
        "42",
        "{\"cwd\":\"/Users/max\"",
        "",
        "{} {}",
        "{\"a\":\"\xFF\"}",
        "{'a':1}",
        // Nested deeper than any stack survives when the entry is written out again.
        "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
    };
    // Each input gets the same text whatever is wrong with it, so a caller cannot tell a wrong
    // top-level type from a syntax error.
    for (const auto& b : bad) {
        EXPECT_TRANSFER_ERROR(rewriteSessionEntry(b, posixMapper()),
                              "Sitzungseintrag ist kein gültiges JSON.")
            << b;
    }
}

TEST(RewriteChoices, SessionEntriesHaveAMemoryBudget) {
    // A few megabytes of tiny values would build a tree of gigabytes; beyond 4 MB nothing is read.
    std::string zeros = "{\"a\":[0";
    // The loop makes 2,000,009 bytes with the brackets, below the size limit. The refusal
    // therefore comes with the invalid-JSON text and not with the one for length.
    for (int i = 0; i < 1'000'000; ++i) {
        zeros += ",0";
    }
    zeros += "]}";
    EXPECT_TRANSFER_ERROR(rewriteSessionEntry(zeros, posixMapper()),
                          "Sitzungseintrag ist kein gültiges JSON.");
    // The text alone has the permitted length, so the eight bytes of JSON around it push the entry
    // over the limit.
    EXPECT_TRANSFER_ERROR(
        rewriteSessionEntry("{\"a\":\"" + std::string(kLongestSessionEntry, 'x') + "\"}", posixMapper()),
        kSessionEntryTooLargeText);
    // A real entry with a long text is fine.
    EXPECT_NO_THROW(rewriteSessionEntry("{\"a\":\"" + std::string(1 << 20, 'x') + "\"}", posixMapper()));
}

TEST(RewriteChoices, CompanionFilesRewrittenByExtension) {
    test::TempDir tmp;
    const std::string bytes = "{\"cwd\":\"/Users/max/x\"}\n";
    struct Case {
        const char* name;
        bool rewritten;
    };
    const Case cases[] = {{"notes.txt", false}, {"README", false}, {"log.JSONL", true}, {"data.json", true}};
    for (const auto& c : cases) {
        // The source folder is itself called "c.json". A check on the whole path instead of the
        // file's own extension would wrongly rewrite "notes.txt" and "README".
        test::put(tmp / "c.json" / c.name, bytes);
        EXPECT_EQ(rewriteCompanionFile(tmp / "c.json" / c.name, tmp / c.name, posixMapper()), c.rewritten)
            << c.name;
        // A return value of false must also mean that no target was created.
        EXPECT_EQ(std::filesystem::exists(tmp / c.name), c.rewritten) << c.name;
        if (c.rewritten) {
            EXPECT_EQ(test::slurp(tmp / c.name), "{\"cwd\":\"/Users/anna/x\"}\n");
        }
    }
}
} // namespace
} // namespace wk
