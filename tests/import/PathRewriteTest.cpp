#include "import/PathRewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/JsonText.h"
#include "core/UnicodeText.h"
#include "import/RewriteFiles.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

PathMapper posixMapper() {
    return buildPathMapper({makePathRule("/Users/max", "/Users/anna")}, false, false);
}

PathMapper windowsMapper() {
    return buildPathMapper({makePathRule("C:\\Users\\Max", "/Users/anna")}, true, false);
}

std::string rewriteInChunks(std::string_view input, std::size_t size, const PathMapper& mapper) {
    JsonPathRewriter rewriter(mapper);
    std::string out;
    for (std::size_t at = 0; at < input.size(); at += size) {
        rewriter.write(input.substr(at, size), out);
    }
    rewriter.finish(out);
    return out;
}

TEST(PathRewrite, TranscriptLineChangesOnlyWholePathLiterals) {
    const std::string line =
        "{\"type\":\"user\", \"cwd\":\"/Users/max/app\",\"message\":\"cd /Users/max && ls\",\"n\":12.50,"
        "\"ok\":true,\"x\":null}\r\n";
    const std::string expected =
        "{\"type\":\"user\", \"cwd\":\"/Users/anna/app\",\"message\":\"cd /Users/max && ls\",\"n\":12.50,"
        "\"ok\":true,\"x\":null}\r\n";
    EXPECT_EQ(rewriteJsonPaths(line, posixMapper()), expected);
}

TEST(PathRewrite, WindowsPathsWithEscapedBackslashesBecomePosix) {
    EXPECT_EQ(rewriteJsonPaths(R"({"cwd":"C:\\Users\\Max\\app","p":"c:/users/max","q":"C:\\Users\\Maxi"})",
                               windowsMapper()),
              R"({"cwd":"/Users/anna/app","p":"/Users/anna","q":"C:\\Users\\Maxi"})");
    // a literal spelled with escapes that are not needed maps as well
    EXPECT_EQ(rewriteJsonPaths(R"(["\u0043:\\Users\\Max\/x"])", windowsMapper()), R"(["/Users/anna/x"])");
}

TEST(PathRewrite, KeysAndNestedValuesAreCandidates) {
    EXPECT_EQ(rewriteJsonPaths(R"({"projects":{"/Users/max/a":{"dirs":["/Users/max/b",["/Users/max"]]}}})",
                               posixMapper()),
              R"({"projects":{"/Users/anna/a":{"dirs":["/Users/anna/b",["/Users/anna"]]}}})");
}

TEST(PathRewrite, EmptyRuleSetReturnsTheBytesUnchanged) {
    const PathMapper none = buildPathMapper({}, false, false);
    const std::string inputs[] = {
        "{\"cwd\":\"/Users/max\"}\n",
        std::string("not json \"/Users/max\xFF\xFE\" \x00 \"", 22),
        "\"unterminated",
        "",
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(rewriteJsonPaths(input, none), input);
    }
}

TEST(PathRewrite, MalformedLiteralsAreCopiedAndScanningRecovers) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        // unterminated at the end of the input
        {R"(["/Users/max", "/Users/max)", R"(["/Users/anna", "/Users/max)"},
        // a raw line feed ends the line's literal; the next line starts afresh
        {"{\"a\":\"/Users/max\n\"/Users/max\"}\n", "{\"a\":\"/Users/max\n\"/Users/anna\"}\n"},
        // an escaped quote does not end a literal
        {R"(["x\"/Users/max", "/Users/max"])", R"(["x\"/Users/max", "/Users/anna"])"},
        // an escaped line feed byte is skipped like any escaped byte
        {"[\"/Users/max\\\n/x\", \"/Users/max\"]", "[\"/Users/max\\\n/x\", \"/Users/anna\"]"},
        // a backslash as the last byte of the input
        {"[\"/Users/max\\", "[\"/Users/max\\"},
        // invalid UTF-8 inside an unescaped literal: not a text, kept
        {"[\"/Users/max/\xFF\"]", "[\"/Users/max/\xFF\"]"},
        // unknown escapes and a lone surrogate: kept as they are
        {R"(["/Users/max\q", "/Users/max\ud800", "/Users/max\u12"])",
         R"(["/Users/max\q", "/Users/max\ud800", "/Users/max\u12"])"},
        // quotes outside any JSON structure are still candidates
        {"echo \"/Users/max/x\" > out", "echo \"/Users/anna/x\" > out"},
        {R"("")", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewriteJsonPaths(c.input, posixMapper()), c.expected) << c.input;
        // Cut into chunks anywhere (inside escapes, quotes and UTF-8 sequences), the same result.
        for (std::size_t size = 1; size <= c.input.size(); ++size) {
            EXPECT_EQ(rewriteInChunks(c.input, size, posixMapper()), c.expected) << c.input << " in " << size;
        }
    }
}

TEST(PathRewrite, LiteralsTooLongForAPathPassThroughInChunksAndWhole) {
    const PathMapper mapper = posixMapper();
    const std::string huge(kLongestMappedLiteral + 5, 'x');
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        // closed by a quote, with escapes inside and a path after it
        {"[\"/Users/max/" + huge + "\\\"\\\\\",\"/Users/max\"]\n",
         "[\"/Users/max/" + huge + "\\\"\\\\\",\"/Users/anna\"]\n"},
        // ended unterminated by a line feed
        {"[\"/Users/max/" + huge + "\n\"/Users/max\"]", "[\"/Users/max/" + huge + "\n\"/Users/anna\"]"},
        // unterminated at the end
        {"\"/Users/max\" \"/Users/max/" + huge, "\"/Users/anna\" \"/Users/max/" + huge},
        // just short enough
        {"\"/Users/max/" + huge.substr(0, kLongestMappedLiteral - 11) + "\"",
         "\"/Users/anna/" + huge.substr(0, kLongestMappedLiteral - 11) + "\""},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(rewriteJsonPaths(c.input, mapper) == c.expected) << c.input.substr(0, 40);
        for (std::size_t size :
             {std::size_t{1000}, std::size_t{65536}, kLongestMappedLiteral, kRewriteChunk}) {
            EXPECT_TRUE(rewriteInChunks(c.input, size, mapper) == c.expected)
                << c.input.substr(0, 40) << size;
        }
    }
}

TEST(PathRewrite, RewrittenLiteralsAreEscapedOnlyWhereNeeded) {
    const PathMapper mapper =
        buildPathMapper({makePathRule("/Users/max", "/Users/\"q\"\tRen\xC3\xA9\x1F")}, false, false);
    EXPECT_EQ(rewriteJsonPaths(R"(["\/Users\/max\/x"])", mapper),
              "[\"/Users/\\\"q\\\"\\tRen\xC3\xA9\\u001f/x\"]");
}

// The quick rejection of literals by their first character must never change a result: compare
// with a plain scan that decodes and maps every literal.
std::string referenceRewrite(const std::string& bytes, const PathMapper& mapper) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '"') {
            out += bytes[i++];
            continue;
        }
        std::size_t j = i + 1;
        bool hasEscape = false;
        while (j < bytes.size() && bytes[j] != '"' && bytes[j] != '\n') {
            if (bytes[j] == '\\') {
                hasEscape = true;
                ++j;
            }
            ++j;
        }
        if (j >= bytes.size()) {
            return out + bytes.substr(i);
        }
        if (bytes[j] == '\n') {
            out += bytes.substr(i, j - i);
            i = j;
            continue;
        }
        const auto decoded = decodeJsonString(std::string_view(bytes).substr(i + 1, j - i - 1), hasEscape);
        const auto mapped = decoded ? mapPath(mapper, *decoded) : std::nullopt;
        if (mapped && text::nfc(*mapped) != text::nfc(*decoded)) {
            out += "\"" + escapeJsonString(*mapped) + "\"";
        } else {
            out += bytes.substr(i, j + 1 - i);
        }
        i = j + 1;
    }
    return out;
}

TEST(PathRewrite, QuickRejectionAgreesWithFullMapping) {
    const std::vector<std::string> literals = {
        "/Users/max/x",
        "/users/max",
        "C:\\\\Users\\\\Max\\\\a",
        "c:/USERS/max/b",
        "\\u0043:/Users/Max",
        "\\u212a://x",            // KELVIN SIGN lower-cases to k
        "\xE2\x84\xAA:\\\\\\\\y", // the same, unescaped
        "\xC4\xB0stanbul/a",      // İ lower-cases to i + dot
        "i\xCC\x87stanbul/b",
        "\xCC\x81/Users/max",
        "\xCE\xA3\xCE\xBF\xCF\x86/x",
        "\xCF\x83\xCE\xBF\xCF\x86/y",
        "\xEA\xB0\x80/z",
        "\xE1\x84\x80\xE1\x85\xA1/w",
        "Ren\xC3\xA9/q",
        "Rene\xCC\x81/q",
        "\xC3\x85ngstr/a",
        "\xE2\x84\xABngstr/b",
        "A\xCC\x8Angstr/c",
        "plain text",
        "",
        "\xFF/Users/max",
        "\\/Users/max",
    };
    std::string input = "{";
    for (const auto& l : literals) {
        input += "\"" + l + "\":[\"" + l + "\"],\n";
    }
    input += "}";
    const std::vector<std::vector<PathRule>> ruleSets = {
        {makePathRule("/Users/max", "/home/anna")},
        {makePathRule("C:\\Users\\Max", "/home/anna"), makePathRule("k:\\", "/mnt/k")},
        {makePathRule("\xC4\xB0stanbul", "/ist"), makePathRule("\xCE\xA3\xCE\xBF\xCF\x86", "/sof")},
        {makePathRule("\xEA\xB0\x80", "/ga"), makePathRule("Ren\xC3\xA9", "/rene"),
         makePathRule("\xC3\x85ngstr", "/a")},
        {makePathRule("\xCC\x81", "/mark"), makePathRule("\xEF\xBF\xBD", "/bad")},
    };
    for (const auto& rules : ruleSets) {
        for (bool windows : {false, true}) {
            const PathMapper mapper = buildPathMapper(rules, windows, false);
            EXPECT_EQ(rewriteJsonPaths(input, mapper), referenceRewrite(input, mapper))
                << rules.front().from << (windows ? " (Windows)" : "");
        }
    }
}

// Literals that take the byte-wise way (no escapes, the rule decided on bytes), between the
// ones that do not, at every offset against the sixty-four-byte blocks the scan works in and cut
// into chunks: the same result as decoding, mapping and escaping each literal on its own.
TEST(PathRewrite, ByteWiseMappingAgreesWithFullMapping) {
    const std::vector<std::string> literals = {
        "/Users/max",
        "/Users/max/a/b.txt",
        "/Users/max/dev/x",
        "/Users/max/dev",
        "/Users/maxine",
        "/Users/max/tab\there",         // a raw control character is escaped once rewritten
        "/Users/max/\xC3\xA4/\xC3\xB6", // non-ASCII rest
        "/Users/max/\xCC\x81",          // a combining mark on the separator
        "/Users/max/\xFF",              // ill-formed
        "/Users/max/a\\\"q\\\\b",       // escapes after the prefix
        "/Users/max\\/esc",
        "C:\\\\Users\\\\Max\\\\w",
        "c:/users/max/v",
        "/",
        "/tmp/x",
        "cd /Users/max && ls",
        "\\n/Users/max",
        "\\u002fUsers/max/u",
    };
    const std::vector<std::vector<PathRule>> ruleSets = {
        {makePathRule("/Users/max", "/home/anna"), makePathRule("/Users/max/dev", "/srv/work")},
        {makePathRule("/Users/max", "/"), makePathRule("C:\\Users\\Max", "D:\\")},
        {makePathRule("/Users/max", "D:\\Anna"), makePathRule("/tmp", "/var/tmp/\xC3\xA9")},
        {makePathRule("/Users/max", "/Users/max/./")},
    };
    for (std::size_t pad = 0; pad < 70; pad += 3) {
        std::string input = std::string(pad, ' ') + "{";
        for (const auto& l : literals) {
            input += "\"k\":\"" + l + "\",\"" + l + "\":[\"" + std::string(pad % 7, 'x') + "\"],";
        }
        input += "\"end\":1}\n\"/Users/max/open\n\"/Users/max\"";
        for (const auto& rules : ruleSets) {
            for (bool sourceWindows : {false, true}) {
                for (bool targetWindows : {false, true}) {
                    const PathMapper mapper = buildPathMapper(rules, sourceWindows, targetWindows);
                    const std::string expected = referenceRewrite(input, mapper);
                    EXPECT_EQ(rewriteJsonPaths(input, mapper), expected)
                        << pad << " " << rules.front().to << sourceWindows << targetWindows;
                    for (std::size_t size : {1u, 5u, 63u, 64u, 65u}) {
                        EXPECT_EQ(rewriteInChunks(input, size, mapper), expected) << pad << " " << size;
                    }
                }
            }
        }
    }
}

// Inputs made of the bytes that matter to the scan (quotes, backslashes, line feeds, paths that
// map and ones that do not, non-ASCII, long runs of text) in random order and lengths well past
// the sixty-four-byte blocks: whole, in chunks and file to file in small pieces, the same result
// as the plain scan literal by literal.
TEST(PathRewrite, RandomInputsAgreeWithThePlainScan) {
    const std::vector<std::string> tokens = {
        "\"",         "\"",          "\"",     "\\",          "\\\\",    "\n",       "\\\n",
        "/Users/max", "/Users/max/", "/tmp/x", "C:\\\\Users", "\\u002f", "\xC3\xA4", "\xFF",
        ":",          ",",           "{",      "}",           " ",       "abc",      std::string(70, 'w'),
    };
    const PathMapper mapper = buildPathMapper(
        {makePathRule("/Users/max", "/home/anna \"q\""), makePathRule("/tmp", "/var/t")}, false, false);
    test::TempDir tmp;
    // A line feed after a backslash goes on with the literal: no piece may end there.
    const std::string escapedLineFeeds = "[\"x\\\n\", \"/Users/max\"]\n[\"\\\\\n\", \"/tmp\"]\n";
    test::put(tmp / "in.jsonl", escapedLineFeeds);
    for (std::size_t size = 1; size <= escapedLineFeeds.size(); ++size) {
        rewriteJsonPathsFile(tmp / "in.jsonl", tmp / "out.jsonl", mapper, size);
        ASSERT_EQ(test::slurp(tmp / "out.jsonl"), referenceRewrite(escapedLineFeeds, mapper)) << size;
    }
    // Rules with many different first characters: every literal is looked at, not only those
    // starting like a rule.
    const PathMapper manyStarts = buildPathMapper(
        {makePathRule("/Users/max", "/u"), makePathRule("abc", "/a"), makePathRule("C:\\Users", "/c"),
         makePathRule("ww", "/w"), makePathRule(":", "/colon"), makePathRule("{", "/b")},
        true, false);
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const std::size_t count = random() % 200;
        for (std::size_t k = 0; k < count; ++k) {
            input += tokens[random() % tokens.size()];
        }
        ASSERT_EQ(rewriteJsonPaths(input, manyStarts), referenceRewrite(input, manyStarts)) << input;
        const std::string expected = referenceRewrite(input, mapper);
        ASSERT_EQ(rewriteJsonPaths(input, mapper), expected) << input;
        const std::size_t size = 1 + random() % 100;
        ASSERT_EQ(rewriteInChunks(input, size, mapper), expected) << input << " in " << size;
        if (round % 10 == 0) {
            test::put(tmp / "in.jsonl", input);
            rewriteJsonPathsFile(tmp / "in.jsonl", tmp / "out.jsonl", mapper, size);
            ASSERT_EQ(test::slurp(tmp / "out.jsonl"), expected) << input << " in pieces of " << size;
        }
    }
}

// Real transcripts from public repositories (kept beside the project, not in it): a rule that
// matches nothing leaves every byte, and a rule there and back again restores every byte.
TEST(PathRewrite, RealTranscriptsRoundTripByteForByte) {
    const std::filesystem::path realData =
        std::filesystem::path(WK_SOURCE_DIR) / ".." / "shared" / "realdata";
    if (!std::filesystem::is_directory(realData)) {
        GTEST_SKIP() << "no real transcripts at " << realData;
    }
    const PathMapper nothing = buildPathMapper({makePathRule("/nirgends/x", "/y")}, false, false);
    const PathMapper there = buildPathMapper({makePathRule("/Users", "/zz-hin")}, false, false);
    const PathMapper back = buildPathMapper({makePathRule("/zz-hin", "/Users")}, false, false);
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(realData)) {
        if (entry.path().extension() != ".jsonl") {
            continue;
        }
        ++files;
        const std::string original = test::slurp(entry.path());
        EXPECT_EQ(rewriteJsonPaths(original, nothing), original) << entry.path();
        if (original.find("/zz-hin") == std::string::npos) {
            EXPECT_EQ(rewriteJsonPaths(rewriteJsonPaths(original, there), back), original) << entry.path();
        }
    }
    EXPECT_GT(files, 0);
}

} // namespace
} // namespace wk
