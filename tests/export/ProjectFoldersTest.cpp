#include "export/ProjectFolders.h"

#include <gtest/gtest.h>

#include "core/ChildProcess.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;
using test::TempDir;

LocalSession sessionIn(const std::string& cwd) {
    LocalSession s;
    s.sessionId = "local_" + cwd;
    s.title = "T";
    s.cwd = cwd;
    return s;
}

void git(const fs::path& repo, std::vector<std::string> args) {
    std::vector<std::string> all = {"-C", repo.string(),
                                    "-c", "user.name=Test",
                                    "-c", "user.email=t@example.org",
                                    "-c", "init.defaultBranch=main"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = runProcess("git", all);
    ASSERT_TRUE(r && r->exitStatus == 0) << args[0];
}

TEST(ProjectFoldersTest, CollectKeepsExistingOutermostFoldersSorted) {
    TempDir tmp;
    const std::string p = tmp.path().string();
    for (const char* dir : {"app/sub", "app2", "b", "Zeta", "ä"}) {
        fs::create_directories(tmp / dir);
    }
    put(tmp / "datei", "x");

    std::vector<LocalSession> sessions;
    for (const std::string& cwd :
         std::vector<std::string>{p + "/b", p + "/app/sub", p + "/app", "", p + "/datei", p + "/fehlt",
                                  p + "/app2", p + "/b", p + "/ä", p + "/Zeta"}) {
        sessions.push_back(sessionIn(cwd));
    }
    EXPECT_EQ(collectProjectFolders(sessions),
              (std::vector<std::string>{p + "/Zeta", p + "/app", p + "/app2", p + "/b", p + "/ä"}));
}

TEST(ProjectFoldersTest, WalkListsSortedDepthFirstWithoutLinksOrDsStore) {
    TempDir tmp;
    const fs::path f = tmp / "app";
    put(f / "b.txt", "b");
    put(f / "a" / "z.txt", "z");
    put(f / "a" / "y" / "deep.txt", "d");
    put(f / ".hidden", "h");
    put(f / ".DS_Store", "x");
    put(f / "a" / ".DS_Store", "x");
    put(f / ".git" / "HEAD", "kein echtes Repository");
    fs::create_directories(f / "leer" / "auch leer");
    put(tmp / "draußen" / "geheim.txt", "g");
    fs::create_symlink(tmp / "draußen", f / "link-ordner");
    fs::create_symlink(f / "b.txt", f / "link-datei");

    FolderListing listing = listFolderFiles(f);
    EXPECT_FALSE(listing.isGit); // ".git" there, but Git refuses it: the whole folder is walked
    EXPECT_EQ(listing.files,
              (std::vector<std::string>{".git/HEAD", ".hidden", "a/y/deep.txt", "a/z.txt", "b.txt"}));
}

TEST(ProjectFoldersTest, ListingARepositoryRunsNothingItsConfigurationNames) {
    TempDir tmp;
    const fs::path f = tmp / "repo";
    fs::create_directories(f);
    git(f, {"init", "-q"});
    put(f / "a.txt", "a");
    const fs::path ran = tmp / "ran";
    git(f, {"config", "core.fsmonitor", "touch '" + (ran / "fsmonitor").string() + "'"});
    fs::create_directories(ran);
    put(f / ".git" / "hooks" / "post-index-change", "#!/bin/sh\ntouch '" + (ran / "hook").string() + "'\n");
    fs::permissions(f / ".git" / "hooks" / "post-index-change", fs::perms(0755));

    const auto files = listGitFiles(f);
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(fs::is_empty(ran));
}

TEST(ProjectFoldersTest, GitTreeListsWhatGitKnowsPlusTheRepository) {
    TempDir tmp;
    const fs::path f = tmp / "repo mit ü";
    fs::create_directories(f);
    git(f, {"init", "-q"});
    put(f / ".gitignore", "build/\n");
    put(f / "src" / "main.c", "int main;");
    put(f / "gelöscht.txt", "weg");
    git(f, {"add", "-A"});
    git(f, {"commit", "-qm", "eins"});
    fs::remove(f / "gelöscht.txt"); // still tracked, no longer there
    put(f / "neu.txt", "untracked, not ignored");
    put(f / "build" / "out.o", "ignored");
    fs::create_symlink(f / "src", f / "link");
    put(f / ".DS_Store", "not known to Git");

    auto gitFiles = listGitFiles(f);
    ASSERT_TRUE(gitFiles);
    EXPECT_NE(std::find(gitFiles->begin(), gitFiles->end(), "gelöscht.txt"), gitFiles->end());

    FolderListing listing = listFolderFiles(f);
    EXPECT_TRUE(listing.isGit);
    // Git's own order for its list, minus what is gone or a link; then the repository, walked.
    std::vector<std::string> expected;
    for (const auto& file : *gitFiles) {
        if (file != "gelöscht.txt" && file != "link") {
            expected.push_back(file);
        }
    }
    ASSERT_EQ(expected.size(), 4u);
    std::vector<std::string> head(listing.files.begin(), listing.files.begin() + 4);
    EXPECT_EQ(head, expected);
    for (std::size_t i = 4; i < listing.files.size(); ++i) {
        EXPECT_TRUE(listing.files[i].starts_with(".git/")) << listing.files[i];
    }
    EXPECT_TRUE(std::is_sorted(listing.files.begin() + 4, listing.files.end()));
    EXPECT_NE(std::find(listing.files.begin(), listing.files.end(), ".git/HEAD"), listing.files.end());
    for (const auto& file : listing.files) {
        EXPECT_FALSE(file.starts_with("build/") || file == "gelöscht.txt" || file == "link") << file;
    }
}

TEST(ProjectFoldersTest, UntrackedRepositoryInsideTheTreeIsWalkedAsAFolder) {
    TempDir tmp;
    const fs::path f = tmp / "repo";
    fs::create_directories(f / "nested");
    git(f, {"init", "-q"});
    git(f / "nested", {"init", "-q"});
    put(f / "a.txt", "a");
    put(f / "nested" / "b.txt", "b");

    FolderListing listing = listFolderFiles(f);
    EXPECT_TRUE(listing.isGit);
    EXPECT_NE(std::find(listing.files.begin(), listing.files.end(), "nested/b.txt"), listing.files.end());
    EXPECT_NE(std::find(listing.files.begin(), listing.files.end(), "nested/.git/HEAD"), listing.files.end());
    for (const auto& file : listing.files) {
        EXPECT_EQ(file.find("//"), std::string::npos) << file;
    }
}

TEST(ProjectFoldersTest, GitGivesNoListOutsideAWorkingTree) {
    TempDir tmp;
    put(tmp / "x" / "a.txt", "a");
    EXPECT_FALSE(listGitFiles(tmp / "x"));
    EXPECT_FALSE(listGitFiles(tmp / "fehlt"));
}

} // namespace
} // namespace wk
