/*
 * Builds account folders in a temporary directory and checks what listAccounts reports about them.
 * An account is a folder two levels below claude-code-sessions, identified as "account/org" and
 * listed with its number of session entries, largest first. The label test needs no files, since
 * it fills AccountDir values directly.
 */
#include "store/AccountDir.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;

class AccountDirTest : public ::testing::Test {
  protected:
    ClaudeLocations loc() const { return {dir / "app", dir / "config", dir.path().string()}; }
    // Creates the folder as well as naming it, so a bare call is enough to add an account without
    // sessions.
    fs::path org(const std::string& account, const std::string& orgId) const {
        auto p = dir / "app" / "claude-code-sessions" / account / orgId;
        fs::create_directories(p);
        return p;
    }
    test::TempDir dir;
};

TEST_F(AccountDirTest, MissingIndexGivesNoAccounts) {
    EXPECT_TRUE(listAccounts(loc()).empty());
}

TEST_F(AccountDirTest, CountsOnlySessionEntryNamesAndSortsStablyByCount) {
    auto a = org("acc1", "orgA");
    // Only local_a.json counts: the prefix is case-sensitive and .json must be the very end. With
    // the folder added below, the count is 2.
    for (const char* name : {"local_a.json", "local_a.json.bak", "Local_a.json", "local_a.jsonl", "a.json"}) {
        test::put(a / name, "{}");
    }
    fs::create_directory(a / "local_b.json"); // a folder of that name counts too
    auto big = org("acc2", "orgBig");
    for (int i = 0; i < 7; ++i) {
        test::put(big / ("local_" + std::to_string(i) + ".json"), "{}");
    }
    org("acc2", "empty");
    // Loose files at the account level and at the org level must not turn into accounts.
    test::put(dir / "app" / "claude-code-sessions" / "stray.txt", "");
    test::put(dir / "app" / "claude-code-sessions" / "acc1" / "stray.txt", "");

    auto accounts = listAccounts(loc());
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].id(), "acc2/orgBig");
    EXPECT_EQ(accounts[0].sessionCount, 7);
    EXPECT_EQ(accounts[1].id(), "acc1/orgA");
    EXPECT_EQ(accounts[1].sessionCount, 2);
    EXPECT_EQ(accounts[1].url, a);
    EXPECT_EQ(accounts[2].id(), "acc2/empty");
    EXPECT_EQ(accounts[2].sessionCount, 0);
}

// The id uses the link's own name, "linked", not the "elsewhere" folder it points to. With one
// session it sorts ahead of the hidden account, which has none.
TEST_F(AccountDirTest, LinkedAndHiddenFoldersAreAccountsToo) {
    auto real = dir / "elsewhere" / "org1";
    fs::create_directories(real);
    test::put(real / "local_x.json", "{}");
    fs::create_directories(dir / "app" / "claude-code-sessions");
    fs::create_directory_symlink(dir / "elsewhere", dir / "app" / "claude-code-sessions" / "linked");
    org(".hidden", "o");
    auto accounts = listAccounts(loc());
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].id(), "linked/org1");
    EXPECT_EQ(accounts[1].id(), ".hidden/o");
}

TEST(AccountDirLabel, ShortensIdsToEightCharactersAlwaysWithEllipsis) {
    struct Case {
        AccountDir account;
        std::string label;
    } cases[] = {
        {{"3f2a9c1eab-x", "b71d0e44cd-y", {}, 5}, "Konto 3f2a9c1e… / Org b71d0e44… (5 Sitzungen)"},
        {{"abc", "12345678", {}, 1}, "Konto abc… / Org 12345678… (1 Sitzung)"},
        // Eight user-perceived characters, not bytes: the flag and the accented e stay whole.
        {{"🇩🇪ée\u0301abcdefg", "o", {}, 0}, "Konto 🇩🇪ée\u0301abcde… / Org o… (0 Sitzungen)"},
    };
    // In the flag case the eight kept characters are the flag, two accented e's (one precomposed,
    // one with a combining mark) and a to e; f and g are dropped.
    for (const auto& c : cases) {
        EXPECT_EQ(c.account.label(), c.label);
    }
}

} // namespace
} // namespace wk
