// Imports every session of a package made from a generated store (no project folders) and
// reports the time beside `unzip` plus a `sed` rewrite of the home prefix in every transcript,
// in the same run (the best of WK_BENCH_ROUNDS rounds each, default 3), and the time to import many small
// transcripts with long project paths beside short ones (WK_BENCH_LONG_SESSIONS of them, default 1000). With
// WK_BENCH_BIG_GIB=<n> it also reports the peak resident memory of an export and an import of a store holding
// one transcript of n GiB.
//
//   bench_import                 generates a store with bench/gen_store.py in the temporary folder
//   bench_import <store root>    uses a store made earlier by gen_store.py --root <store root>
#include <algorithm>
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

#include "BenchSupport.h"
#include "core/ChildProcess.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "export/ExportPackage.h"
#include "import/ImportPackage.h"
#include "import/ImportSessions.h"
#include "store/LocalSession.h"

namespace fs = std::filesystem;

namespace {

using wk::bench::env;
using wk::bench::seconds;

bool generate(const fs::path& root, const std::string& sessions, const std::string& kib,
              std::vector<std::string> more = {}) {
    fs::path generator = fs::path(__FILE__).parent_path() / "gen_store.py";
    std::vector<std::string> args = {generator.string(), "--root", root.string(), "--sessions", sessions,
                                     "--transcript-kib", kib};
    args.insert(args.end(), more.begin(), more.end());
    auto r = wk::runProcess("python3", args);
    if (r && r->exitStatus != 0) {
        std::fprintf(stderr, "gen_store.py: exit status %d\n", r->exitStatus);
    }
    return r && r->exitStatus == 0;
}

wk::ClaudeLocations storeAt(const fs::path& root) {
    return {root / "app", root / "config", (root / "home").string()};
}

struct Split {
    double open = 0;
    double import = 0;
    double cleanup = 0;
};

// Imports every session of the package into the store at `target`; the time of each stage in
// `split` when given.
void importAll(const fs::path& zip, const fs::path& target, const std::string& sourceHome,
               Split* split = nullptr) {
    auto start = std::chrono::steady_clock::now();
    auto package = wk::openPackage(zip);
    auto opened = std::chrono::steady_clock::now();
    std::set<std::string> selected;
    for (const auto& s : package->manifest.sessions) {
        selected.insert(s.sessionId);
    }
    const wk::ClaudeLocations locations = storeAt(target);
    const wk::ImportPlan plan =
        wk::makeImportPlan(package->manifest, {wk::makePathRule(sourceHome, "/home/anna")}, locations);
    wk::AccountDir account{"acc", "org", locations.appDir / "claude-code-sessions" / "acc" / "org", 0};
    wk::importSessions(*package, selected, plan, account,
                       wk::ImportOptions{.overwrite = true, .includeFolders = false}, locations);
    auto imported = std::chrono::steady_clock::now();
    package.reset();
    if (split) {
        split->open = std::chrono::duration<double>(opened - start).count();
        split->import = std::chrono::duration<double>(imported - opened).count();
        split->cleanup = std::chrono::duration<double>(std::chrono::steady_clock::now() - imported).count();
    }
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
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

// Many small transcripts, each in a project of its own, once with short project paths and once
// with paths over 200 characters, whose folder names the store cuts and so has to look up.
void longPaths(const fs::path& base) {
    const std::string sessions = env("WK_BENCH_LONG_SESSIONS", "1000");
    double times[2] = {0, 0};
    for (int longOnes = 0; longOnes < 2; ++longOnes) {
        const fs::path root = base / (longOnes ? "long" : "short");
        std::vector<std::string> more = {"--projects", sessions};
        if (longOnes) {
            more.push_back("--long-paths");
        }
        if (!generate(root, sessions, "4", more)) {
            std::fprintf(stderr, "gen_store.py failed\n");
            return;
        }
        const wk::ClaudeLocations locations = storeAt(root);
        const fs::path zip = base / "paths.zip";
        wk::exportPackage(wk::loadSessions(locations), {true, true, false}, locations, zip);
        times[longOnes] = seconds([&] { importAll(zip, root / "target", (root / "home").string()); });
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove(zip, ec);
    }
    std::printf("%-40s %8.2f s\n", ("import of " + sessions + " transcripts, short paths").c_str(), times[0]);
    std::printf("%-40s %8.2f s\n", ("import of " + sessions + " transcripts, paths > 200").c_str(), times[1]);
    std::printf("long / short paths %.2f   (goal <= 1.50)\n", times[1] / times[0]);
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
        // Both sides in turns, each from a file system with nothing left to write (what an
        // earlier step left unwritten would otherwise be paid by whichever side syncs first), and
        // the best of each: on a shared machine with a virtual disk a single run varies by half,
        // and the import, which waits for its data to reach the disk, slows down most when the
        // disk has had much to write just before.
        const int rounds = std::max(1, std::atoi(env("WK_BENCH_ROUNDS", "3").c_str()));
        std::vector<double> ours, peers;
        std::vector<Split> splits;
        for (int round = 0; round < rounds; ++round) {
            const fs::path target = base / "target";
            ::sync();
            Split split;
            ours.push_back(seconds([&] { importAll(zip, target, home, &split); }));
            splits.push_back(split);
            fs::remove_all(target);

            // The peer: unpack, then rewrite the home prefix in every transcript in place.
            const fs::path unpacked = base / "unzipped";
            ::sync();
            peers.push_back(seconds([&] {
                auto r = wk::runProcess("unzip", {"-q", zip.string(), "-d", unpacked.string()});
                if (!r || r->exitStatus != 0) {
                    std::fprintf(stderr, "unzip failed or missing\n");
                }
                std::vector<std::string> args = {"-i", "s#" + home + "#/home/anna#g"};
                for (const auto& e : fs::recursive_directory_iterator(unpacked / "projects")) {
                    if (e.path().extension() == ".jsonl") {
                        args.push_back(e.path().string());
                    }
                }
                r = wk::runProcess("sed", args);
                if (!r || r->exitStatus != 0) {
                    std::fprintf(stderr, "sed failed\n");
                }
            }));
            std::printf("  round %d: import %.2f s (opening %.2f, importing %.2f), unzip + sed %.2f s\n",
                        round + 1, ours.back(), splits.back().open, splits.back().import, peers.back());
            fs::remove_all(unpacked);
        }
        const auto at = static_cast<std::size_t>(std::min_element(ours.begin(), ours.end()) - ours.begin());
        const Split& split = splits[at];
        const double peer = *std::min_element(peers.begin(), peers.end());
        std::printf("%-40s %8.2f s   (best of %d)\n", "openPackage + importSessions", ours[at], rounds);
        std::printf("%-40s %8.2f s\n", "  of which openPackage (checks, small parts)", split.open);
        std::printf("%-40s %8.2f s\n", "  of which importSessions", split.import);
        std::printf("%-40s %8.2f s\n", "  of which removing the unpacked parts", split.cleanup);
        std::printf("%-40s %8.2f s   (best of %d)\n", "unzip + sed prefix rewrite", peer, rounds);
        std::printf("import / peer %.2f   (goal <= 0.35)\n", ours[at] / peer);

        // Opening a package, as `inspect` and the import screen do, beside listing it with unzip.
        double open = 1e300, list = 1e300;
        for (int round = 0; round < rounds; ++round) {
            open = std::min(open, seconds([&] { wk::openPackage(zip); }));
            list = std::min(list, seconds([&] {
                                auto r = wk::runProcess("unzip", {"-l", zip.string()});
                                if (!r || r->exitStatus != 0) {
                                    std::fprintf(stderr, "unzip -l failed or missing\n");
                                }
                            }));
        }
        std::printf("%-40s %8.2f s\n", "open a package (openPackage)", open);
        std::printf("%-40s %8.2f s\n", "unzip -l", list);
        std::printf("open / unzip -l %.1f   (goal <= 5)\n", open / list);

        // Every session here already, in an earlier state (its transcripts cut in half): the import
        // compares each before it writes.
        const fs::path target = base / "target";
        Split fresh, again;
        importAll(zip, target, home, &fresh);
        for (const auto& e : fs::recursive_directory_iterator(target / "config" / "projects")) {
            if (e.path().extension() != ".jsonl") {
                continue;
            }
            std::string text = wk::readFile(e.path());
            const auto cut = text.rfind('\n', text.size() / 2);
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc)
                << text.substr(0, cut == std::string::npos ? 0 : cut + 1);
        }
        ::sync();
        importAll(zip, target, home, &again);
        fs::remove_all(target);
        std::printf("%-40s %8.2f s   (a fresh import %.2f s: %.2f, goal <= 1.2)\n",
                    "importSessions over earlier states", again.import, fresh.import,
                    again.import / fresh.import);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import benchmark failed: %s\n", wk::userMessage(e).c_str());
        status = 1;
    }
    try {
        longPaths(base);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "long path benchmark failed: %s\n", wk::userMessage(e).c_str());
        status = 1;
    }
    if (int gib = std::atoi(env("WK_BENCH_BIG_GIB", "0").c_str()); gib > 0) {
        bigStore(base, gib);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return status;
}
