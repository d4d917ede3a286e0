// Computes the import preview for a package of 1,000 sessions, as the import screen does at every
// keystroke, and reports the time per call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "import/ImportPreview.h"

namespace fs = std::filesystem;

namespace {

// Builds the input once, in memory and on disk: a manifest of 1,000 sessions over 100 projects,
// plus the folders and session files a preview can find. Everything on disk lies under one
// randomly named root, so the destructor can remove it in one go.
struct PreviewSetup {
    PreviewSetup() {
        root = fs::temp_directory_path() / ("wk-bench-preview-" + std::to_string(std::random_device{}()));
        account = wk::AccountDir{"acc", "org", root / "app" / "claude-code-sessions" / "acc" / "org", 0};
        fs::create_directories(account.url);
        wk::Manifest manifest;
        manifest.sourceOS = "macos";
        manifest.sourceHome = "/Users/max";
        std::vector<wk::ManifestFolder> folders;
        for (int p = 0; p < 100; ++p) {
            const std::string project = "/Users/max/projects/p" + std::to_string(p);
            folders.push_back({"-Users-max-projects-p" + std::to_string(p), project, 10, true});
            // Half of the projects exist on this machine.
            if (p % 2 == 0) {
                fs::create_directories(root / "home" / "projects" / ("p" + std::to_string(p)));
            }
        }
        manifest.folders = folders;
        for (int i = 0; i < 1000; ++i) {
            wk::ManifestSession s;
            s.sessionId = "local_" + std::to_string(i);
            s.title = "Sitzung " + std::to_string(i);
            // Ten sessions share each project, and every third one works in a subfolder that is
            // never created. Session 2 maps to home/projects/p2, which exists; session 6 maps to
            // p6/sub, which doesn't, although p6 does.
            s.cwd = "/Users/max/projects/p" + std::to_string(i % 100) + (i % 3 == 0 ? "/sub" : "");
            s.transcripts.push_back({"cli-" + std::to_string(i), "-k", s.cwd, std::nullopt});
            manifest.sessions.push_back(s);
            // A fifth of the sessions are already present.
            if (i % 5 == 0) {
                std::ofstream(account.url / (s.sessionId + ".json")) << "{}";
            }
        }
        package =
            std::make_shared<wk::ImportPackage>(root / "p.zip", root / "extracted", std::move(manifest));
        // No session lies under Library, so the second rule is there only as a further, longer
        // prefix to tell apart from the first.
        rules = {wk::makePathRule("/Users/max", (root / "home").string()),
                 wk::makePathRule("/Users/max/Library", "/tmp/lib")};
        locations = wk::ClaudeLocations{root / "app", root / "config", (root / "home").string()};
    }
    ~PreviewSetup() {
        package.reset();
        // With an error code remove_all reports failure without throwing, which would end the
        // program in a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    wk::AccountDir account;
    std::shared_ptr<wk::ImportPackage> package;
    std::vector<wk::PathRule> rules;
    wk::ClaudeLocations locations;
};

void BM_BuildPreviews(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on an
    // iteration count; the store is built once, outside the timed loop.
    static PreviewSetup setup;
    std::size_t existing = 0;
    for (auto _ : state) {
        // The screen makes the plan at every redraw, as it does the rows.
        const auto plan = wk::makeImportPlan(setup.package->manifest, setup.rules, setup.locations);
        auto rows = wk::buildPreviews(*setup.package, plan, setup.account);
        // Starts again each iteration, so the check below sees one pass and not a sum.
        existing = 0;
        for (const auto& row : rows) {
            existing += row.cwdExists ? 1 : 0;
        }
        benchmark::DoNotOptimize(rows.data());
    }
    // Without a single hit the rules would not have led to the folders made above, and the time
    // would describe a different case.
    if (existing == 0) {
        state.SkipWithError("no mapped folder was found");
    }
    // The 1000 must match the number of sessions PreviewSetup makes, or the rate per session is
    // wrong.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_BuildPreviews)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
