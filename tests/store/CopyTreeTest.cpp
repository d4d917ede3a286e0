/*
 * Runs copyTree on small source and target trees and checks the files left behind as well as the
 * returned counts. The tests cover merging into an existing target, conflicts between files and
 * folders, links, permissions and the optional transform, which may write a target file in place
 * of the plain copy. Failure cases also check that the old target content survives.
 */
#include "store/CopyTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>

#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;

class CopyTreeTest : public ::testing::Test {
  protected:
    // Only the paths are given here; neither folder exists until a test creates it.
    fs::path src() const { return dir / "src"; }
    fs::path dst() const { return dir / "dst"; }
    test::TempDir dir;
};

TEST_F(CopyTreeTest, EmptySourceCreatesTarget) {
    fs::create_directories(src());
    auto counts = copyTree(src(), dst() / "deep" / "er", true);
    EXPECT_TRUE(fs::is_directory(dst() / "deep" / "er"));
    // The counts cover files only, so the folders created on the way do not show up.
    EXPECT_EQ(counts.copied, 0);
    EXPECT_EQ(counts.skipped, 0);
}

TEST_F(CopyTreeTest, OverwriteDecidesAboutFilesInTheWay) {
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        // The first round leaves a filled target behind; without this reset the second would find
        // more files in the way than a.txt.
        fs::remove_all(dir / "src");
        fs::remove_all(dir / "dst");
        test::put(src() / "a.txt", "new a");
        test::put(src() / "b.txt", "new b");
        test::put(src() / ".DS_Store", "hidden");
        test::put(src() / "x" / "one", "1");
        test::put(dst() / "a.txt", "old a");
        test::put(dst() / "x" / "two", "2");
        auto counts = copyTree(src(), dst(), overwrite);
        // The source has four files and only a.txt already exists in the target: three copied and
        // one skipped, or all four copied when overwriting.
        EXPECT_EQ(counts.copied, overwrite ? 4 : 3);
        EXPECT_EQ(counts.skipped, overwrite ? 0 : 1);
        EXPECT_EQ(test::slurp(dst() / "a.txt"), overwrite ? "new a" : "old a");
        EXPECT_EQ(test::slurp(dst() / "b.txt"), "new b");
        EXPECT_EQ(test::slurp(dst() / ".DS_Store"), "hidden");
        EXPECT_EQ(test::slurp(dst() / "x" / "one"), "1");
        // Folders are merged, not replaced, so a file known only to the target stays even when
        // overwriting.
        EXPECT_EQ(test::slurp(dst() / "x" / "two"), "2");
    }
}

// Overwriting a folder with a file removes the folder together with its content.
TEST_F(CopyTreeTest, FileReplacesFolderWhenOverwriting) {
    test::put(src() / "y", "file");
    test::put(dst() / "y" / "inner", "gone");
    copyTree(src(), dst(), true);
    EXPECT_EQ(test::slurp(dst() / "y"), "file");
}

// The reverse does not hold: even with overwrite set, a file is not removed to make room for a
// folder.
TEST_F(CopyTreeTest, FolderWhereTargetHasFileFails) {
    test::put(src() / "z" / "f", "1");
    test::put(dst() / "z", "a file");
    EXPECT_THROW(copyTree(src(), dst(), true), fs::filesystem_error);
    EXPECT_EQ(test::slurp(dst() / "z"), "a file");
}

TEST_F(CopyTreeTest, MissingSourceFails) {
    EXPECT_THROW(copyTree(dir / "missing", dst(), true), fs::filesystem_error);
}

TEST_F(CopyTreeTest, LinkedSourceFolderIsCopiedAsRealFolder) {
    test::put(dir / "real" / "f", "content");
    fs::create_directories(src());
    fs::create_directory_symlink(dir / "real", src() / "linked");
    copyTree(src(), dst(), true);
    EXPECT_FALSE(fs::is_symlink(dst() / "linked"));
    EXPECT_EQ(test::slurp(dst() / "linked" / "f"), "content");
}

TEST_F(CopyTreeTest, TransformWritesTheTargetOrFallsBackToCopy) {
    test::put(src() / "a.json", "{\"p\":1}");
    test::put(src() / "b.txt", "text");
    std::vector<std::string> seen;
    // The transform gets the source path and the final target path. True means it has written the
    // target itself, false asks copyTree for the ordinary copy; both count as copied.
    auto counts = copyTree(src(), dst() / "sub", true, [&](const fs::path& from, const fs::path& to) {
        seen.push_back(from.filename().string() + ">" + to.lexically_relative(dst()).string());
        if (from.extension() != ".json") {
            return false;
        }
        test::put(to, "rewritten");
        return true;
    });
    EXPECT_EQ(counts.copied, 2);
    // Directory iteration has no guaranteed order, so the calls are sorted before comparing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a.json>sub/a.json", "b.txt>sub/b.txt"}));
    EXPECT_EQ(test::slurp(dst() / "sub" / "a.json"), "rewritten");
    EXPECT_EQ(test::slurp(dst() / "sub" / "b.txt"), "text");
}

TEST_F(CopyTreeTest, TransformIsNotCalledForSkippedFiles) {
    test::put(src() / "a.json", "new");
    test::put(dst() / "a.json", "old");
    int calls = 0;
    // Returns true without writing anything; the call counter shows that the skip is decided
    // before the transform is asked.
    auto counts = copyTree(src(), dst(), false, [&](const fs::path&, const fs::path&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(test::slurp(dst() / "a.json"), "old");
}

// A file is replaced only once its new content is complete: a copy that fails on the way leaves
// the old file, and no temporary file, behind.
TEST_F(CopyTreeTest, FailedCopyLeavesTheOldFileInPlace) {
    // An empty transform selects the plain copy, so one loop covers both ways of producing
    // content.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        CopyTransform transform;
    };
    // A FIFO is not a regular file, and opening one for reading can block until a writer appears.
    // The copy has to fail here instead of waiting.
    const Case cases[] = {
        {"unreadable source", [this] { ASSERT_EQ(::mkfifo((src() / "a.json").c_str(), 0600), 0); }, {}},
        {"failing transform", [this] { test::put(src() / "a.json", "new"); },
         [](const fs::path&, const fs::path&) -> bool {
             throw fs::filesystem_error("read", std::make_error_code(std::errc::io_error));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src());
        fs::remove_all(dst());
        fs::create_directories(src());
        // Runs after the source folder is created, because both preparations put a.json into it.
        c.prepare();
        test::put(dst() / "a.json", "old");
        EXPECT_THROW(copyTree(src(), dst(), true, c.transform), fs::filesystem_error);
        EXPECT_EQ(test::slurp(dst() / "a.json"), "old");
        // The exact listing would also reveal a partly written temporary file next to a.json.
        EXPECT_EQ(test::listTree(dst()), std::vector<std::string>{"a.json"});
    }
}

TEST_F(CopyTreeTest, CopiesKeepPermissionsButNeverSetIdBits) {
    test::put(src() / "tool", "#!/bin/sh\n");
    test::put(src() / "notes", "text");
    // 06755 is set-user-ID (04000) and set-group-ID (02000) on top of 0755. The copy must lose the
    // first two and keep the rest.
    fs::permissions(src() / "tool", fs::perms(06755));
    fs::permissions(src() / "notes", fs::perms(0600));
    copyTree(src(), dst(), true);
    // The mask 07777 includes the special bits; with 0777 a surviving set-ID bit would go
    // unnoticed.
    EXPECT_EQ(fs::status(dst() / "tool").permissions() & fs::perms(07777), fs::perms(0755));
    EXPECT_EQ(fs::status(dst() / "notes").permissions() & fs::perms(07777), fs::perms(0600));
}

} // namespace
} // namespace wk
