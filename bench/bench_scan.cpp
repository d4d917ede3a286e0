// Scans a generated store of 10,000 sessions and reports sessions per second: once with an entry of
// the desktop app per session, once with transcripts alone (terminal sessions, read at both ends);
// beside each, `du -sb` of the same folders (goal: the scan within 1.5 times its time).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/ChildProcess.h"
#include "store/LocalSession.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A store shaped like a busy machine: two accounts, 500 projects, one transcript per session,
// a companion folder for every fifth one.
struct GeneratedStore {
    GeneratedStore(int sessions, bool withEntries) {
        root = fs::temp_directory_path() / ("wk-bench-scan-" + std::to_string(std::random_device{}()));
        locations = {root / "app", root / "config", root.string()};
        const std::string transcriptLine = R"({"type":"user","cwd":"/home/anna/p","message":{"content":")" +
                                           std::string(400, 'x') + "\"}}\n";
        for (int i = 0; i < sessions; ++i) {
            const std::string id = std::to_string(i);
            const std::string account = i % 3 == 0 ? "acc-b" : "acc-a";
            const std::string key = "-home-anna-project" + std::to_string(i % 500);
            if (withEntries) {
                write(locations.appDir / "claude-code-sessions" / account / "org" / ("local_" + id + ".json"),
                      R"({"sessionId":"local_)" + id + R"(","title":"Sitzung )" + id +
                          R"(","cwd":"/home/anna/project)" + std::to_string(i % 500) +
                          R"(","lastActivityAt":)" + std::to_string(1700000000000LL + i * 1000LL) +
                          R"(,"cliSessionId":"cli-)" + id + R"(","priorCliSessionIds":["old-)" + id +
                          R"("]})");
            }
            write(locations.configDir / "projects" / key / ("cli-" + id + ".jsonl"),
                  transcriptLine + transcriptLine);
            if (i % 5 == 0) {
                write(locations.configDir / "projects" / key / ("cli-" + id) / "tool-results" / "r.json",
                      "{}");
            }
        }
    }
    ~GeneratedStore() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    wk::ClaudeLocations locations;
};

void loadSessions(benchmark::State& state, const GeneratedStore& store) {
    std::size_t found = 0;
    for (auto _ : state) {
        auto sessions = wk::loadSessions(store.locations);
        found = sessions.size();
        benchmark::DoNotOptimize(sessions.data());
    }
    if (found != 10000) {
        state.SkipWithError("unexpected session count");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(found));
    state.counters["sessions/s"] = benchmark::Counter(
        static_cast<double>(found) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// One store of each shape, for the scan and its peer alike.
const GeneratedStore& desktopStore() {
    static const GeneratedStore store(10000, true);
    return store;
}
const GeneratedStore& terminalStore() {
    static const GeneratedStore store(10000, false);
    return store;
}

void BM_LoadSessions(benchmark::State& state) {
    loadSessions(state, desktopStore());
}
BENCHMARK(BM_LoadSessions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadTerminalSessions(benchmark::State& state) {
    loadSessions(state, terminalStore());
}
BENCHMARK(BM_LoadTerminalSessions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The peer: the sizes of every file below the same folders, one stat each.
void duOf(benchmark::State& state, const GeneratedStore& store) {
    std::vector<std::string> args = {"-sb"};
    for (const auto& folder : {store.locations.appDir, store.locations.configDir}) {
        if (fs::exists(folder)) {
            args.push_back(folder.string());
        }
    }
    for (auto _ : state) {
        const auto r = wk::runProcess("du", args);
        if (!r || r->exitStatus != 0) {
            state.SkipWithError("du failed");
        }
    }
}
void BM_DuSbOfTheSameFolders(benchmark::State& state) {
    duOf(state, desktopStore());
}
BENCHMARK(BM_DuSbOfTheSameFolders)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_DuSbOfTheSameTerminalFolders(benchmark::State& state) {
    duOf(state, terminalStore());
}
BENCHMARK(BM_DuSbOfTheSameTerminalFolders)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
