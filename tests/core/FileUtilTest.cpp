#include "core/FileUtil.h"

#include <algorithm>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace wk {
namespace {

TEST(FileUtil, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    // A name at the file system's length limit too.
    for (const std::string& name : {std::string("entry.json"), std::string(250, 'l') + ".json"}) {
        test::TempDir dir;
        const auto file = dir / name;
        test::put(file, "old content that is longer");
        writeFileAtomically(file, "new");
        EXPECT_EQ(readFile(file), "new");
        EXPECT_EQ(listFolderNames(dir.path()), std::vector<std::string>{name});
    }
}

TEST(FileUtil, FailedAtomicWriteThrowsAndLeavesTheTargetAndNoTemporary) {
    test::TempDir dir;
    // A folder in the target's place cannot be replaced by a file: the rename fails.
    test::put(dir / "entry.json" / "inner", "kept");
    EXPECT_THROW(writeFileAtomically(dir / "entry.json", "new"), fs::filesystem_error);
    EXPECT_EQ(readFile(dir / "entry.json" / "inner"), "kept");
    EXPECT_EQ(listFolderNames(dir.path()), std::vector<std::string>{"entry.json"});
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "x.json", "new"), fs::filesystem_error);
}

TEST(FileUtil, ReadingMissingFileOrFolderThrows) {
    test::TempDir dir;
    EXPECT_THROW(readFile(dir / "missing"), fs::filesystem_error);
    EXPECT_THROW(readFile(dir.path()), fs::filesystem_error);
    // A named pipe where a file is expected is refused instead of blocking the caller.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(readFile(dir / "pipe"), fs::filesystem_error);
}

TEST(FileUtil, ExistenceTestsFollowLinksAsDocumented) {
    test::TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(isFolderFollowing(dir / "link"));
    EXPECT_FALSE(existsFollowing(dir / "dangling"));
    EXPECT_TRUE(entryExists(dir / "dangling"));
    EXPECT_FALSE(entryExists(dir / "missing"));
}

TEST(FileUtil, ListingIncludesHiddenNamesAndToleratesMissingFolders) {
    test::TempDir dir;
    test::put(dir / ".hidden", "");
    test::put(dir / "visible", "");
    auto names = listFolderNames(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "visible"}));
    EXPECT_TRUE(listFolderNames(dir / "missing").empty());
}

TEST(FileUtil, UuidsAreCanonicalUpperCaseAndDistinct) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    auto a = newUuid(), b = newUuid();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace wk
