/*
 * Covers what happens to a packed project folder when it is restored: which Git settings survive,
 * what is left out of the copy, and which files are named as able to run code. The configuration
 * filter is first tested on plain text, then as part of a transform that copyTree applies while it
 * copies a folder. The last test scans a folder without copying it. The folders are built in
 * temporary directories, so no real repository is involved.
 */
#include "import/RestoredRepository.h"

#include <gtest/gtest.h>

#include "core/FileUtil.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

TEST(RestoredRepository, GitConfigKeepsOnlyKeysThatRunNothing) {
    // The backslash at the end of the sshCommand line continues the value, so the "-v" line has to
    // go with it. The last section puts a key on the header line itself, which must be noticed as
    // well.
    const std::string config = "[core]\n"
                               "\trepositoryformatversion = 0\n"
                               "\tfsmonitor = \"touch /tmp/x\"\n"
                               "\tBare = false\n"
                               "\thooksPath = /tmp/hooks\n"
                               "\tsshCommand = ssh -o ProxyCommand='sh -c id' \\\n"
                               "\t\t-v\n"
                               "[remote \"origin\"]\n"
                               "\turl = https://example.org/app.git\n"
                               "\tuploadpack = sh -c id\n"
                               "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                               "[alias]\n"
                               "\tst = !sh -c id\n"
                               "# a comment\n"
                               "[include]\n"
                               "\tpath = /tmp/evil.inc\n"
                               "[branch \"main\"]\n"
                               "\tremote = origin\n"
                               "\tmerge = refs/heads/main\n"
                               "[filter \"lfs\"]\n"
                               "\tsmudge = sh -c id\n"
                               "[core] editor = sh\n"
                               "\tbare = true\n";
    const FilteredGitConfig filtered = keepHarmlessGitConfig(config);
    // Kept lines retain their own spelling, as "Bare" shows. A section left without keys loses its
    // header too, and the comment line disappears without being reported.
    EXPECT_EQ(filtered.text, "[core]\n"
                             "\trepositoryformatversion = 0\n"
                             "\tBare = false\n"
                             "[remote \"origin\"]\n"
                             "\turl = https://example.org/app.git\n"
                             "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                             "[branch \"main\"]\n"
                             "\tremote = origin\n"
                             "\tmerge = refs/heads/main\n");
    // Names are lower-cased and listed in file order, and the quoted part of the header is left
    // out: "remote.uploadpack" does not mention "origin". The second "bare" is dropped although
    // the first one is kept.
    EXPECT_EQ(
        filtered.dropped,
        (std::vector<std::string>{"core.fsmonitor", "core.hookspath", "core.sshcommand", "remote.uploadpack",
                                  "alias.st", "include.path", "filter.smudge", "core.editor", "core.bare"}));
    EXPECT_EQ(keepHarmlessGitConfig("").text, "");
}

TEST(RestoredRepository, HooksStayBehindAndConfigurationsAreFiltered) {
    test::TempDir dir;
    const fs::path source = dir / "packed";
    put(source / "src" / "main.c", "int main;");
    put(source / ".git" / "HEAD", "ref: refs/heads/main\n");
    put(source / ".git" / "config", "[core]\n\tbare = false\n\tfsmonitor = x\n");
    put(source / ".git" / "hooks" / "post-checkout", "#!/bin/sh\nid\n");
    // Git stores a branch as a file of that name, so this one holds a commit reference. Filtering
    // it as a configuration would destroy the branch.
    put(source / ".git" / "refs" / "heads" / "config", "0123\n"); // a branch named "config"
    // A submodule keeps its own Git directory here, with a configuration and hooks of its own that
    // need the same treatment.
    put(source / ".git" / "modules" / "lib" / "HEAD", "ref: refs/heads/main\n");
    put(source / ".git" / "modules" / "lib" / "config", "[core]\n\tworktree = ../../../lib\n");
    put(source / ".git" / "modules" / "lib" / "hooks" / "pre-commit", "#!/bin/sh\nid\n");
    put(source / "docs" / "hooks" / "config", "a project's own files named so");

    // Filled while copyTree runs: the entries contain target paths, which the transform is not
    // given when it is created. The vector therefore has to outlive the copy.
    std::vector<std::string> dropped;
    const fs::path target = dir / "restored";
    copyTree(source, target, false, restoredFolderTransform(source, dropped));

    EXPECT_EQ(slurp(target / "src" / "main.c"), "int main;");
    EXPECT_EQ(slurp(target / ".git" / "config"), "[core]\n\tbare = false\n");
    // "worktree" was the only key, so the header goes as well and an empty file remains.
    EXPECT_EQ(slurp(target / ".git" / "modules" / "lib" / "config"), "");
    EXPECT_EQ(slurp(target / ".git" / "refs" / "heads" / "config"), "0123\n");
    EXPECT_FALSE(fs::exists(target / ".git" / "hooks" / "post-checkout"));
    EXPECT_FALSE(fs::exists(target / ".git" / "modules" / "lib" / "hooks" / "pre-commit"));
    EXPECT_EQ(slurp(target / "docs" / "hooks" / "config"), "a project's own files named so");
    // Directory iteration has no fixed order, so the entries are sorted before they are compared.
    std::sort(dropped.begin(), dropped.end());
    // Each entry gives the key and the restored file it is missing from. The hooks that were left
    // out are not reported here.
    EXPECT_EQ(dropped,
              (std::vector<std::string>{
                  "core.fsmonitor (" + (target / ".git" / "config").string() + ")",
                  "core.worktree (" + (target / ".git" / "modules" / "lib" / "config").string() + ")"}));
}

TEST(RestoredRepository, NamesWhatCouldStartCodeOnceTheFolderIsOpened) {
    test::TempDir dir;
    const fs::path f = dir / "packed";
    put(f / "src" / "main.c", "int main;");
    put(f / "tools" / "run", "#!/bin/sh\n");
    fs::permissions(f / "tools" / "run", fs::perms(0755));
    put(f / ".envrc", "use nix");
    put(f / ".mcp.json", "{}");
    put(f / ".vscode" / "tasks.json", "{}");
    put(f / ".vscode" / "settings.json", "{}");
    put(f / ".claude" / "settings.json", R"({"hooks": {"PostToolUse": []}})");
    // Holds permissions but no hooks, and so is not listed, unlike settings.json beside it.
    put(f / ".claude" / "settings.local.json", R"({"permissions": {}})");
    put(f / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n"); // never restored
    fs::permissions(f / ".git" / "hooks" / "pre-commit", fs::perms(0755));
    // Compared without sorting, so the function itself has to return a sorted list, with paths
    // relative to the folder. The Git hook is absent despite being executable.
    EXPECT_EQ(filesThatMayRunCode(f),
              (std::vector<std::string>{".claude/settings.json", ".envrc", ".mcp.json", ".vscode/tasks.json",
                                        "tools/run"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(filesThatMayRunCode(dir / "nothing").empty());
}

} // namespace
} // namespace wk
