/*
 * Checks what summarizeTranscript draws from a .jsonl transcript: title, working folder, first and
 * last record times, size and the session a subagent belongs to. The helpers user and record build
 * single JSON lines, which the tests join into files in a temporary folder and then summarize.
 * oneLineTitle, which shortens text to a title, is also tested directly.
 */
#include "store/TranscriptSummary.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;

// Both arguments are pasted in as raw JSON: content brings its own quotes or brackets, and extra
// must end with a comma because the timestamp key follows it.
std::string user(const std::string& content, const std::string& extra = "") {
    return R"({"type":"user","isSidechain":false,"sessionId":"s1","cwd":"/home/anna/app",)" + extra +
           R"("timestamp":"2025-03-01T10:00:00Z","message":{"role":"user","content":)" + content + "}}\n";
}
// The text is not escaped, so it must not contain quotes or backslashes that would break the JSON
// line.
std::string record(const std::string& type, const std::string& key, const std::string& text) {
    return R"({"type":")" + type + R"(",")" + key + R"(":")" + text + "\"}\n";
}

TEST(TranscriptSummary, TitleIsTheNewestUserTitleElseTheAssistantsElseASummaryElseThePrompt) {
    // In the raw literal \n stays a JSON escape, so the record remains one line of the file. The
    // decoded prompt starts with a blank line, which the title has to skip.
    const std::string prompt = user(R"("  \n  Baue den Parser\nmit Tests")");
    struct Case {
        const char* name;
        std::string lines;
        std::string title;
    } cases[] = {
        {"user title, newest",
         record("summary", "summary", "S") + prompt + record("ai-title", "aiTitle", "A") +
             record("custom-title", "customTitle", "C1") + record("custom-title", "customTitle", "C2"),
         "C2"},
        {"assistant's title", prompt + record("summary", "summary", "S") + record("ai-title", "aiTitle", "A"),
         "A"},
        {"newest summary", record("summary", "summary", "S1") + prompt + record("summary", "summary", "S2"),
         "S2"},
        {"first line of the prompt", prompt, "Baue den Parser"},
        {"prompt after meta, command and tool result",
         user(R"("Caveat: …")", R"("isMeta":true,)") + user(R"("<command-name>/clear</command-name>")") +
             user(R"([{"type":"tool_result","content":"ok"}])") +
             user(R"([{"type":"text","text":"Zweite"}])"),
         "Zweite"},
        {"nothing to name it by",
         R"({"type":"assistant","cwd":"/x"})"
         "\n",
         ""},
        {"broken lines are passed over", "{not json\n" + record("custom-title", "customTitle", "C") + "[1]\n",
         "C"},
    };
    // A new folder for each case keeps the transcripts apart, and the case name in the message
    // tells which one failed.
    for (const auto& c : cases) {
        test::TempDir dir;
        test::put(dir / "t.jsonl", c.lines);
        const auto summary = summarizeTranscript(dir / "t.jsonl");
        ASSERT_TRUE(summary) << c.name;
        EXPECT_EQ(summary->title, c.title) << c.name;
    }
}

TEST(TranscriptSummary, LongTitlesAreCutByCharacters) {
    EXPECT_EQ(oneLineTitle(std::string(120, 'x')), std::string(120, 'x'));
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 130; ++i) {
            s += "ä";
        }
        return s;
    }();
    // The limit counts characters, not bytes: each "ä" takes two bytes in UTF-8, so 240 bytes are
    // 120 characters, and the ellipsis comes on top. The 120 x's above just fit and stay whole.
    EXPECT_EQ(oneLineTitle(umlauts), umlauts.substr(0, 240) + "…");
    EXPECT_EQ(oneLineTitle("\n \t\n  eins  \nzwei"), "eins");
}

// A large transcript is read at its two ends only: the folder and the first prompt at the start, the
// newest title and time at the end.
TEST(TranscriptSummary, ReadsTheHeadAndTheTailOfALargeTranscript) {
    test::TempDir dir;
    std::string lines = user(R"("Anfang")");
    const std::string middle =
        R"({"type":"assistant","timestamp":"2025-03-02T00:00:00Z","message":{"content":")" +
        std::string(4000, 'm') + "\"}}\n";
    // Adds whole lines of about 4 KB until the file reaches 3 MiB. Their date, 2 March, lies
    // between the first and the last record, so it must show up in neither time.
    while (lines.size() < 3 * 1024 * 1024) {
        lines += middle;
    }
    lines += record("custom-title", "customTitle", "Am Ende benannt");
    // Written by another program, with spaces after the colons.
    lines += R"({"type": "assistant", "timestamp": "2025-03-09T08:30:00.500Z", "message": {}})"
             "\n";
    test::put(dir / "big.jsonl", lines);

    const auto summary = summarizeTranscript(dir / "big.jsonl");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title, "Am Ende benannt");
    EXPECT_EQ(summary->cwd, "/home/anna/app");
    EXPECT_EQ(summary->firstRecord, 1740823200000.0); // 2025-03-01T10:00:00Z
    EXPECT_EQ(summary->lastRecord, 1741509000500.0);  // 2025-03-09T08:30:00.500Z
    // The size is that of the whole file, not of the parts that were read.
    EXPECT_EQ(summary->size, static_cast<std::int64_t>(lines.size()));
    EXPECT_FALSE(summary->sidechainOf);
}

TEST(TranscriptSummary, SubagentTranscriptsNameTheirSessionAndUndatedOnesTakeTheFileTime) {
    test::TempDir dir;
    test::put(dir / "side.jsonl", R"({"type":"user","isSidechain":true,"sessionId":"main-1","message":{}})"
                                  "\n");
    test::put(dir / "own.jsonl", R"({"type":"user","isSidechain":true,"sessionId":"own","message":{}})"
                                 "\n");
    // utime takes seconds while the summary counts milliseconds, hence the three extra zeros in
    // lastRecord below. The time is set after the file is written, since writing would change it
    // again.
    struct utimbuf times {
        1700000000, 1700000000
    };
    ASSERT_EQ(::utime((dir / "own.jsonl").c_str(), &times), 0);

    // A sidechain record counts as a subagent's only if its sessionId differs from the file's own
    // name: "main-1" in side.jsonl does, "own" in own.jsonl does not.
    EXPECT_EQ(summarizeTranscript(dir / "side.jsonl")->sidechainOf, "main-1");
    const auto own = summarizeTranscript(dir / "own.jsonl");
    EXPECT_FALSE(own->sidechainOf); // its own id: a session of its own
    EXPECT_EQ(own->lastRecord, 1700000000000.0);

    ASSERT_EQ(::mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
    EXPECT_FALSE(summarizeTranscript(dir / "pipe.jsonl")); // never waited on
    EXPECT_FALSE(summarizeTranscript(dir / "missing.jsonl"));
}

} // namespace
} // namespace wk
