/*
 * Checks, in real temporary folders, that files are replaced as a whole: new content goes to a
 * temporary file in the target's folder, and a rename then puts it in place. While a DurableBatch
 * is alive and uncommitted, writes and copies hold back that rename until commit; leaving the
 * scope without commit drops them. Further tests cover the clean-up of leftover temporary files,
 * the treatment of links, reading, listing and UUIDs. The helper test::put also creates missing
 * parent folders, which several tests use to place a folder where a file is expected.
 */
#include "core/FileUtil.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace wk {
namespace {

TEST(FileUtil, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    // A name at the file system's length limit too.
    for (const std::string& name : {std::string("entry.json"), std::string(250, 'l') + ".json"}) {
        // 250 + 5 = 255 bytes, the usual limit for one name. A temporary name made by adding to
        // the target's name would be too long here.
        test::TempDir dir;
        const auto file = dir / name;
        test::put(file, "old content that is longer");
        // The new text is shorter than the old, so an overwrite in place without truncation would
        // show up as a leftover tail.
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

TEST(FileUtil, BatchedWritesShowOnlyAfterCommitAndLeaveNoTemporaries) {
    test::TempDir dir;
    test::put(dir / "a.json", "old a");
    {
        // The batch is not passed to the write functions: its being alive is enough to make them
        // defer. It must therefore be created before the first write that belongs to it.
        DurableBatch batch;
        writeFileAtomically(dir / "a.json", "new a");
        // The writer may call the sink several times; the pieces are joined in order, here to "new
        // b".
        writeFileAtomicallyStreamed(dir / "b.json", [](const ByteSink& sink) {
            sink("new ");
            sink("b");
        });
        copyFileAtomically(dir / "a.json", dir / "c.json");
        // Nothing is replaced before the commit: the copy above took the old content.
        EXPECT_EQ(readFile(dir / "a.json"), "old a");
        EXPECT_FALSE(fs::exists(dir / "b.json"));
        // A clean-up of stale temporary files (the import runs one per folder) leaves the batch's own.
        EXPECT_EQ(removeStaleTemporaryFiles(dir.path(), std::chrono::seconds(0), false), 0);
        batch.commit();
        // After the commit the batch takes no more writes: this one is in place at once.
        writeFileAtomically(dir / "d.json", "d");
        EXPECT_EQ(readFile(dir / "d.json"), "d");
    }
    EXPECT_EQ(readFile(dir / "a.json"), "new a");
    EXPECT_EQ(readFile(dir / "b.json"), "new b");
    EXPECT_EQ(readFile(dir / "c.json"), "old a");
    auto names = listFolderNames(dir.path());
    // Directory order is not fixed, and the comparison goes by position, so the names are sorted
    // first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json", "c.json", "d.json"}));
}

TEST(FileUtil, BatchWithoutCommitOrWithDiscardedPartLeavesThoseTargetsAsTheyWere) {
    test::TempDir dir;
    test::put(dir / "a.json", "old a");
    {
        // No commit follows: the end of this scope must drop both pending writes and remove their
        // temporary files.
        DurableBatch batch;
        writeFileAtomically(dir / "a.json", "new a");
        writeFileAtomically(dir / "b.json", "new b");
    }
    EXPECT_EQ(readFile(dir / "a.json"), "old a");
    EXPECT_EQ(listFolderNames(dir.path()), std::vector<std::string>{"a.json"});
    {
        DurableBatch batch;
        writeFileAtomically(dir / "b.json", "kept");
        // size() serves as a mark. It is taken after b.json, so discardFrom(kept) drops the later
        // writes to a.json and c.json, and the commit puts only b.json in place.
        const std::size_t kept = batch.size();
        writeFileAtomically(dir / "a.json", "dropped");
        writeFileAtomically(dir / "c.json", "dropped");
        batch.discardFrom(kept);
        batch.commit();
    }
    EXPECT_EQ(readFile(dir / "a.json"), "old a");
    EXPECT_EQ(readFile(dir / "b.json"), "kept");
    auto names = listFolderNames(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json"}));
}

TEST(FileUtil, FailedBatchCommitNamesTheTargetAndRemovesTheRest) {
    test::TempDir dir;
    {
        DurableBatch batch;
        writeFileAtomically(dir / "a.json", "a");
        writeFileAtomically(dir / "b.json", "b");
        // A folder in b's place by the time of the commit: its rename fails.
        test::put(dir / "b.json" / "inner", "kept");
        try {
            batch.commit();
            ADD_FAILURE() << "commit did not fail";
        } catch (const fs::filesystem_error& e) {
            // The error names the target the caller knows, not the temporary file that was to be
            // renamed.
            EXPECT_EQ(e.path1(), dir / "b.json");
        }
    }
    // a.json was put in place before b.json failed, and it stays: a failed commit does not undo
    // the renames already made.
    EXPECT_EQ(readFile(dir / "a.json"), "a");
    EXPECT_EQ(readFile(dir / "b.json" / "inner"), "kept");
    auto names = listFolderNames(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json"}));
}

TEST(FileUtil, StaleTemporaryFilesAreOursOnlyAndOldEnough) {
    test::TempDir dir;
    test::TempDir other;
    // Two hours lies clearly beyond the one-hour limit used below, so the result does not hang on
    // the running time of the test.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    struct Case {
        std::string path;
        // Set back to two hours ago; otherwise the file keeps the time of its creation and counts
        // as fresh.
        bool aged;
        bool removedFlat;      // one folder, at least an hour old
        bool removedRecursive; // with subfolders
    };
    // A name is ours when it is exactly ".wk-", then 8 or 16 upper-case hex digits, then ".tmp".
    // The entries with 7 and 15 digits, a missing dot, lower case or an added suffix each break
    // one part of that rule and must survive even though they are old.
    const Case cases[] = {
        {".wk-0A1B2C3D.tmp", true, true, true},
        {".wk-0A1B2C3D.tmp.keep", true, false, false},
        {".wk-0a1b2c3d.tmp", true, false, false}, // the writer names in upper case only
        {".wk-0A1B2C3.tmp", true, false, false},
        {"wk-0A1B2C3D.tmp", true, false, false},
        {".wk-FFFFFFFF.tmp", false, false, false}, // may belong to a write still running
        {"sub/.wk-12345678.tmp", true, false, true},
        {".wk-0123456789ABCDEF.tmp", true, true, true}, // today's names
        {".wk-0123456789ABCDE.tmp", true, false, false},
    };
    // Rebuilds the folder before each pass, since the pass before has removed files from it.
    auto prepare = [&] {
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        for (const auto& c : cases) {
            test::put(dir / c.path, "x");
            if (c.aged) {
                // Must come after the content is written, because writing sets the time anew.
                fs::last_write_time(dir / c.path, old);
            }
        }
        // a link named like ours is not followed or removed, nor is the folder it names
        test::put(other / ".wk-AAAAAAAA.tmp", "x");
        fs::last_write_time(other / ".wk-AAAAAAAA.tmp", old);
        // The folder "sub" exists by now, made by the case placed in it. The link leads to an old
        // file with a fitting name, which a recursive pass would delete if it went through the
        // link.
        fs::create_directory_symlink(other.path(), dir / "sub" / "link");
        fs::create_symlink(other / ".wk-AAAAAAAA.tmp", dir / ".wk-BBBBBBBB.tmp");
    };
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive);
        prepare();
        removeStaleTemporaryFiles(dir.path(), std::chrono::hours(1), recursive);
        for (const auto& c : cases) {
            // The file should exist exactly when the column for this mode says it is not removed.
            EXPECT_EQ(fs::exists(dir / c.path), !(recursive ? c.removedRecursive : c.removedFlat)) << c.path;
        }
        EXPECT_TRUE(fs::exists(other / ".wk-AAAAAAAA.tmp"));
        EXPECT_TRUE(fs::is_symlink(dir / ".wk-BBBBBBBB.tmp"));
    }
    // an age of zero takes every one of ours; a missing folder is no error
    prepare();
    removeStaleTemporaryFiles(dir.path(), std::chrono::seconds(0), false);
    EXPECT_FALSE(fs::exists(dir / ".wk-FFFFFFFF.tmp"));
    EXPECT_EQ(removeStaleTemporaryFiles(dir / "missing", std::chrono::seconds(0), true), 0);
}

TEST(FileUtil, ATakenTemporaryNameIsTriedAgainWithAnother) {
    test::TempDir dir;
    const std::string taken = "0000000000000001";
    test::put(dir / (".wk-" + taken + ".tmp"), "a write still running");
    // The first two draws meet the file that already exists, the third is free. The list being
    // empty at the end shows that it took three draws.
    std::vector<std::string> ids = {taken, taken, "0000000000000002"};
    setTempIdSourceForTesting([&] {
        std::string id = ids.front();
        ids.erase(ids.begin());
        return id;
    });
    writeFileAtomically(dir / "ziel.json", "neu");
    // Back to the normal source before the test ends: the setting outlives this function, while
    // the lambda refers to the local ids.
    setTempIdSourceForTesting({});
    EXPECT_EQ(test::slurp(dir / "ziel.json"), "neu");
    EXPECT_EQ(test::slurp(dir / (".wk-" + taken + ".tmp")), "a write still running");
    EXPECT_TRUE(ids.empty());
}

TEST(FileUtil, AtomicCopyReplacesTheTargetAndNamesItInErrors) {
    test::TempDir dir;
    test::put(dir / "source", "new content");
    test::put(dir / "target", "old");
    copyFileAtomically(dir / "source", dir / "target");
    EXPECT_EQ(readFile(dir / "target"), "new content");
    test::put(dir / "in-the-way" / "inner", "kept");
    try {
        copyFileAtomically(dir / "source", dir / "in-the-way");
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        // path1 is the target, although the source is the first argument of the copy: the target
        // is what could not be replaced.
        EXPECT_EQ(error.path1(), dir / "in-the-way");
    }
    std::vector<std::string> names = listFolderNames(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in-the-way", "source", "target"}));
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
    // existsFollowing asks about what the link points to, entryExists about the entry itself. A
    // dangling link thus gives false for the first and true for the second, and its name is still
    // taken.
    EXPECT_FALSE(existsFollowing(dir / "dangling"));
    EXPECT_TRUE(entryExists(dir / "dangling"));
    EXPECT_FALSE(entryExists(dir / "missing"));
    // The plain tests look at the path itself: a link to a file or folder is neither.
    test::put(dir / "file", "x");
    fs::create_symlink(dir / "file", dir / "file-link");
    EXPECT_TRUE(isPlainFile(dir / "file"));
    EXPECT_FALSE(isPlainFile(dir / "file-link"));
    EXPECT_FALSE(isPlainFile(dir / "folder"));
    EXPECT_TRUE(isPlainFolder(dir / "folder"));
    EXPECT_FALSE(isPlainFolder(dir / "link"));
    EXPECT_FALSE(isPlainFolder(dir / "file"));
    EXPECT_FALSE(isPlainFile(dir / "missing") || isPlainFolder(dir / "missing"));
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
    // The fixed 4 is the version digit of a random UUID; 8, 9, A or B opens the fourth group
    // because the variant takes its top two bits, binary 10.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    auto a = newUuid(), b = newUuid();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace wk
