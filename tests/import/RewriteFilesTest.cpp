/*
 * Checks that rewriting a file in chunks gives the same bytes as rewriting its whole text in
 * memory, and that a failed rewrite leaves an existing target untouched. Three unusable sources
 * follow one good run, all aimed at the same target, and the folder is listed at the end to catch
 * leftovers.
 */
#include "import/RewriteFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "import/PathRewrite.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

TEST(RewriteFiles, FileRewriteReplacesTheTargetOrLeavesItAlone) {
    test::TempDir tmp;
    const PathMapper mapper = buildPathMapper({makePathRule("/Users/max", "/Users/anna")}, false, false);
    std::string transcript;
    // Line lengths vary with n, so the chunk borders fall at differing places within lines, paths
    // and escapes.
    for (int n = 0; transcript.size() < 2 * kRewriteChunk + 100; ++n) {
        transcript += "{\"cwd\":\"/Users/max/p" + std::to_string(n % 7) + "\",\"text\":\"Größe \\\"" +
                      std::string(static_cast<std::size_t>(n % 500), 'a') + "\"}\n";
    }
    test::put(tmp / "in.jsonl", transcript);
    test::put(tmp / "out.jsonl", "alt");
    rewriteJsonPathsFile(tmp / "in.jsonl", tmp / "out.jsonl", mapper);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts.
    EXPECT_TRUE(test::slurp(tmp / "out.jsonl") == rewriteJsonPaths(transcript, mapper));

    test::put(tmp / "out.jsonl", "alt");
    EXPECT_THROW(rewriteJsonPathsFile(tmp / "fehlt.jsonl", tmp / "out.jsonl", mapper),
                 std::filesystem::filesystem_error);
    EXPECT_THROW(rewriteJsonPathsFile(tmp.path(), tmp / "out.jsonl", mapper),
                 std::filesystem::filesystem_error);
    // A named pipe is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(rewriteJsonPathsFile(tmp / "pipe", tmp / "out.jsonl", mapper),
                 std::filesystem::filesystem_error);
    // The pipe has to go before the listing below, which expects just the input and the target.
    std::filesystem::remove(tmp / "pipe");
    EXPECT_EQ(test::slurp(tmp / "out.jsonl"), "alt");
    EXPECT_EQ(test::listTree(tmp.path()), (std::vector<std::string>{"in.jsonl", "out.jsonl"}));
}

} // namespace
} // namespace wk
