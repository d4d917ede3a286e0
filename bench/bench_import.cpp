// Imports every session of a package made from a generated store (no project folders) and
// reports the time beside `unzip` plus a `sed` rewrite of the home prefix in every transcript,
// in the same run. With WK_BENCH_BIG_GIB=<n> it also reports the peak resident memory of an
// export and an import of a store holding one transcript of n GiB.
//
//   bench_import                 generates a store with bench/gen_store.py in the temporary folder
//   bench_import <store root>    uses a store made earlier by gen_store.py --root <store root>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/ChildProcess.h"
#include "core/ErrorText.h"
#include "export/ExportPackage.h"
#include "import/ImportPackage.h"
#include "import/ImportSessions.h"
#include "store/LocalSession.h"

namespace fs = std::filesystem;

namespace {

template <typename F> double seconds(F&& action) {
    auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

bool generate(const fs::path& root, const std::string& sessions, const std::string& kib) {
    fs::path generator = fs::path(__FILE__).parent_path() / "gen_store.py";
    auto r = wk::runProcess("python3", {generator.string(), "--root", root.string(), "--sessions", sessions,
                                        "--transcript-kib", kib});
    return r && r->exitStatus == 0;
}

wk::ClaudeLocations storeAt(const fs::path& root) {
    return {root / "app", root / "config", (root / "home").string()};
}

// Imports every session of the package into the store at `target`.
void importAll(const fs::path& zip, const fs::path& target, const std::string& sourceHome) {
    auto package = wk::openPackage(zip);
    std::set<std::string> selected;
    for (const auto& s : package->manifest.sessions)
        selected.insert(s.sessionId);
    const wk::ClaudeLocations locations = storeAt(target);
    const wk::PathMapper mapper =
        wk::buildPathMapper({wk::makePathRule(sourceHome, "/home/anna")}, false, false);
    wk::AccountDir account{"acc", "org", locations.appDir / "claude-code-sessions" / "acc" / "org", 0};
    wk::importSessions(*package, selected, mapper, account, wk::ImportOptions{true, true, true, false},
                       locations);
}

// Runs `action` in a child process; its peak resident memory in MiB, or -1 on failure.
template <typename F> double peakMiB(F&& action) {
    pid_t pid = ::fork();
    if (pid == 0) {
        try {
            action();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", wk::userMessage(e).c_str());
            ::_exit(1);
        }
        ::_exit(0);
    }
    rusage usage{};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void bigStore(const fs::path& base, int gib) {
    const fs::path root = base / "big";
    std::printf("generating a store with one %d GiB transcript ...\n", gib);
    if (!generate(root, "1", std::to_string(gib * 1024 * 1024))) {
        std::fprintf(stderr, "gen_store.py failed\n");
        return;
    }
    const wk::ClaudeLocations locations = storeAt(root);
    const fs::path zip = base / "big.zip";
    double exportPeak = peakMiB([&] {
        wk::exportPackage(wk::loadSessions(locations), {true, true, false}, locations, zip);
    });
    std::printf("peak memory, export of one %d GiB transcript  %8.1f MiB   (goal < 256 MiB)\n", gib,
                exportPeak);
    double importPeak = peakMiB([&] { importAll(zip, base / "big-target", (root / "home").string()); });
    std::printf("peak memory, import of one %d GiB transcript  %8.1f MiB   (goal < 256 MiB)\n", gib,
                importPeak);
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(base / "big-target", ec);
    fs::remove(zip, ec);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base =
        fs::temp_directory_path() / ("wk-bench-import-" + std::to_string(std::random_device{}()));
    fs::create_directories(base);
    fs::path root = base / "store";
    if (argc > 1) {
        root = argv[1];
    } else {
        std::printf("generating store in %s ...\n", root.c_str());
        if (!generate(root, env("WK_BENCH_SESSIONS", "200"), env("WK_BENCH_TRANSCRIPT_KIB", "1500"))) {
            std::fprintf(stderr, "gen_store.py failed\n");
            return 1;
        }
    }
    const std::string home = (root / "home").string();
    const wk::ClaudeLocations locations = storeAt(root);
    const fs::path zip = base / "package.zip";
    int status = 0;
    try {
        wk::exportPackage(wk::loadSessions(locations), {true, true, false}, locations, zip);
        const double ours = seconds([&] { importAll(zip, base / "target", home); });

        // The peer: unpack, then rewrite the home prefix in every transcript in place.
        const fs::path unpacked = base / "unzipped";
        const double peer = seconds([&] {
            auto r = wk::runProcess("unzip", {"-q", zip.string(), "-d", unpacked.string()});
            if (!r || r->exitStatus != 0)
                std::fprintf(stderr, "unzip failed or missing\n");
            std::vector<std::string> args = {"-i", "s#" + home + "#/home/anna#g"};
            for (const auto& e : fs::recursive_directory_iterator(unpacked / "projects"))
                if (e.path().extension() == ".jsonl")
                    args.push_back(e.path().string());
            r = wk::runProcess("sed", args);
            if (!r || r->exitStatus != 0)
                std::fprintf(stderr, "sed failed\n");
        });
        std::printf("%-40s %8.2f s\n", "openPackage + importSessions", ours);
        std::printf("%-40s %8.2f s\n", "unzip + sed prefix rewrite", peer);
        std::printf("import / peer %.2f   (goal <= 0.50)\n", ours / peer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import benchmark failed: %s\n", wk::userMessage(e).c_str());
        status = 1;
    }
    if (int gib = std::atoi(env("WK_BENCH_BIG_GIB", "0").c_str()); gib > 0)
        bigStore(base, gib);
    std::error_code ec;
    fs::remove_all(base, ec);
    return status;
}
