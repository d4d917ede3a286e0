#include "import/FileDigest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "support/TestSupport.h"

namespace wk {
namespace {

using test::put;
using test::TempDir;
namespace fs = std::filesystem;

TEST(FileDigest, DigestsTellChangedContentAndFingerprintsChangedTrees) {
    TempDir root;
    put(root / "a", "eins");
    put(root / "b", "eins");
    put(root / "c", "zwei");
    EXPECT_EQ(fileDigest(root / "a"), fileDigest(root / "b"));
    EXPECT_NE(fileDigest(root / "a"), fileDigest(root / "c"));
    EXPECT_EQ(fileDigest(root / "fehlt"), "");
    EXPECT_EQ(fileDigest(root.path()), "");
    // A named pipe has no digest, and reading it does not wait for a writer.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(fileDigest(root / "pipe"), "");

    put(root / "tree" / "sub" / "f", "x");
    const std::string before = folderFingerprint(root / "tree");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(folderFingerprint(root / "tree"), before);
    put(root / "tree" / "neu", "");
    EXPECT_NE(folderFingerprint(root / "tree"), before);
    fs::create_directory_symlink(root / "tree", root / "link");
    EXPECT_EQ(folderFingerprint(root / "link"), "");
}

// The digest journals of older versions recorded: a byte-wise FNV-1a over the content.
std::string olderDigest(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::to_string(bytes.size()) + ":" + hex;
}

// A file still holds what a journal recorded when the recorded digest is of this version's kind or
// of the older one, never when either side has no digest (a file that cannot be read, a record
// without one).
TEST(FileDigest, AFileHoldsWhatEitherKindOfDigestRecorded) {
    TempDir root;
    put(root / "f", "Inhalt");
    put(root / "g", "anders");
    const std::string now = fileDigest(root / "f");
    const struct {
        const char* name;
        std::string now;
        std::string recorded;
        bool holds;
    } cases[] = {
        {"this version's digest", now, now, true},
        {"an older journal's digest", now, olderDigest("Inhalt"), true},
        {"an older digest of other content", now, olderDigest("anders"), false},
        {"a digest of other content", now, fileDigest(root / "g"), false},
        {"nothing recorded", now, "", false},
        {"unreadable now", "", olderDigest("Inhalt"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holdsDigest(root / "f", c.now, c.recorded), c.holds) << c.name;
    }
}

// Undo moves a restored folder's entries aside one by one: halfway, the two folders together still
// have the fingerprint the folder had.
TEST(FileDigest, AFolderPartlyMovedAsideKeepsItsFingerprintTogetherWithTheOther) {
    TempDir root;
    put(root / "app" / "main.c", "int main;");
    put(root / "app" / "src" / "lib.c", "int lib;");
    const std::string whole = folderFingerprint(root / "app");
    fs::create_directory(root / "aside");
    fs::rename(root / "app" / "main.c", root / "aside" / "main.c");
    EXPECT_NE(folderFingerprint(root / "app"), whole);
    EXPECT_EQ(folderFingerprint({root / "app", root / "aside"}), whole);
    EXPECT_EQ(folderFingerprint({root / "aside", root / "app"}), whole);
    put(root / "aside" / "neu", "");
    EXPECT_NE(folderFingerprint({root / "app", root / "aside"}), whole);
    EXPECT_EQ(folderFingerprint({root / "app", root / "fehlt"}), "");
}

} // namespace
} // namespace wk
