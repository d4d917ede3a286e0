// Rewrites a generated 200 MB transcript with two path rules and reports MB/s, in memory beside a
// copy into a new buffer, and file to file beside a copy of the file.
//
//   bench_rewrite                               run the benchmark
//   bench_rewrite --write-transcript=FILE       only write the generated transcript (to compare
//                                               with sed and cp on the same bytes)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/FileUtil.h"
#include "import/PathMapper.h"
#include "import/PathRewrite.h"
#include "import/RewriteFiles.h"

namespace {

constexpr std::size_t kTargetBytes = 200u * 1000u * 1000u;

// Lines shaped like a coding assistant's transcript: long message texts with escapes, tool calls
// with file paths under the home folder, paths elsewhere, ids, numbers and some non-ASCII text.
std::string generateTranscript(std::size_t targetBytes) {
    std::mt19937 random(42);
    std::string out;
    out.reserve(targetBytes + 4096);
    const std::string words[] = {"Datei", "function", "return", "Änderung", "build", "the",  "test",
                                 "error", "Größe",    "value",  "import",   "const", "über", "path"};
    std::size_t n = 0;
    while (out.size() < targetBytes) {
        const std::string id = std::to_string(n++);
        const std::string project = (n % 3 == 0) ? "/Users/max/dev/app" : "/Users/max/projects/site";
        std::string text;
        for (int w = 0; w < 120; ++w) {
            text += words[random() % std::size(words)];
            text += (random() % 12 == 0) ? "\\n" : " ";
        }
        out +=
            R"({"parentUuid":"6f1c2a4e-)" + id + R"(","isSidechain":false,"userType":"external","cwd":")" +
            project +
            R"(","sessionId":"cli-1","version":"1.0.61","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
            text + R"("},{"type":"tool_use","name":"Read","input":{"file_path":")" + project + "/src/file" +
            id + R"(.ts","command":"cd )" + project + R"( && npm test"}}]},"usage":{"input_tokens":)" +
            std::to_string(random() % 100000) + R"(,"cost":0.)" + std::to_string(random() % 1000) +
            R"(},"timestamp":"2025-06-01T10:00:00.000Z","tmp":"/tmp/x)" + id + "\"}\n";
        if (n % 10 == 0) {
            out += R"({"type":"summary","summary":"Ä \"quoted\" \u00e9t\u00e9","leafUuid":"a)" + id +
                   R"(","home":"/Users/max","other":"/Users/maxine/x"})" + "\n";
        }
    }
    return out;
}

const std::string& transcript() {
    static const std::string bytes = generateTranscript(kTargetBytes);
    return bytes;
}

void BM_RewriteTranscript(benchmark::State& state) {
    const wk::PathMapper mapper = wk::buildPathMapper(
        {wk::makePathRule("/Users/max", "/home/anna"), wk::makePathRule("/Users/max/dev", "/srv/work")},
        false, false);
    const std::string& input = transcript();
    std::size_t outSize = 0;
    for (auto _ : state) {
        std::string out = wk::rewriteJsonPaths(input, mapper);
        outSize = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    if (outSize == input.size()) {
        state.SkipWithError("nothing was rewritten");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(input.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RewriteTranscript)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The way a transcript is rewritten on import: in chunks through one reused output buffer, so
// this measures the rewriting and not the kernel handing out fresh pages for a new 200 MB buffer.
void BM_RewriteTranscriptChunked(benchmark::State& state) {
    const wk::PathMapper mapper = wk::buildPathMapper(
        {wk::makePathRule("/Users/max", "/home/anna"), wk::makePathRule("/Users/max/dev", "/srv/work")},
        false, false);
    const std::string& input = transcript();
    std::string out;
    out.reserve(wk::kRewriteChunk + wk::kRewriteChunk / 8);
    std::size_t outSize = 0;
    for (auto _ : state) {
        wk::JsonPathRewriter rewriter(mapper);
        outSize = 0;
        for (std::size_t at = 0; at < input.size(); at += wk::kRewriteChunk) {
            out.clear();
            rewriter.write(std::string_view(input).substr(at, wk::kRewriteChunk), out);
            outSize += out.size();
            benchmark::DoNotOptimize(out.data());
        }
        out.clear();
        rewriter.finish(out);
        outSize += out.size();
    }
    if (outSize == input.size()) {
        state.SkipWithError("nothing was rewritten");
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(input.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RewriteTranscriptChunked)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same chunks only copied: the floor of the one above.
void BM_CopyTranscriptChunked(benchmark::State& state) {
    const std::string& input = transcript();
    std::string out;
    out.reserve(wk::kRewriteChunk + wk::kRewriteChunk / 8);
    for (auto _ : state) {
        for (std::size_t at = 0; at < input.size(); at += wk::kRewriteChunk) {
            out.clear();
            out.append(std::string_view(input).substr(at, wk::kRewriteChunk));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(input.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CopyTranscriptChunked)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: a plain copy of the same bytes into a new buffer of the same size.
void BM_CopyTranscript(benchmark::State& state) {
    const std::string& input = transcript();
    for (auto _ : state) {
        std::string out;
        out.reserve(input.size() + input.size() / 20);
        out.append(input);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(input.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CopyTranscript)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// File to file, beside a plain copy of the same file. Both write through the atomic writer inside
// a batch that is never committed: the flush to disk costs the same for both and only measures
// the disk; the temporary files are removed with the batch.
std::filesystem::path madeFile; // removed at the end

const std::filesystem::path& transcriptFile() {
    if (madeFile.empty()) {
        madeFile = std::filesystem::temp_directory_path() /
                   ("wk-bench-rewrite-" + std::to_string(std::random_device{}()) + ".jsonl");
        std::ofstream(madeFile, std::ios::binary) << transcript();
    }
    return madeFile;
}

void BM_RewriteTranscriptFile(benchmark::State& state) {
    const wk::PathMapper mapper = wk::buildPathMapper(
        {wk::makePathRule("/Users/max", "/home/anna"), wk::makePathRule("/Users/max/dev", "/srv/work")},
        false, false);
    const auto& from = transcriptFile();
    const auto to = std::filesystem::path(from.string() + ".out");
    for (auto _ : state) {
        wk::DurableBatch batch;
        wk::rewriteJsonPathsFile(from, to, mapper);
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(transcript().size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RewriteTranscriptFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_CopyTranscriptFile(benchmark::State& state) {
    const auto& from = transcriptFile();
    const auto to = std::filesystem::path(from.string() + ".out");
    for (auto _ : state) {
        wk::DurableBatch batch;
        wk::copyFileAtomically(from, to);
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(transcript().size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CopyTranscriptFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const char* option = "--write-transcript=";
    if (argc == 2 && std::strncmp(argv[1], option, std::strlen(option)) == 0) {
        std::ofstream(argv[1] + std::strlen(option), std::ios::binary) << transcript();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!madeFile.empty()) {
        std::filesystem::remove(madeFile, ec);
    }
    return 0;
}
