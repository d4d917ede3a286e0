// Exports every session of a generated store (a few hundred MB of transcripts) and reports MB/s,
// beside `zip -qr` and `bsdtar --format zip -cf` packing the same folders in the same run; then the
// export again with the secret scan before it and with masking, each against the plain export
// (goal: at most 15 % more time), and encrypted for a key and with a passphrase (goal: at most 10 %).
//
//   bench_export                 generates a store with bench/gen_store.py in the temporary folder
//                                (with a made-up secret in every 50th line, for the scan to find)
//   bench_export <store root>    uses a store made earlier by gen_store.py --root <store root>
//   WK_BENCH_SESSIONS, WK_BENCH_TRANSCRIPT_KIB   size of the generated store (default 200 × 1500 KiB)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/ChildProcess.h"
#include "core/ErrorText.h"
#include "export/ExportPackage.h"
#include "export/ExportSecrets.h"
#include "package/AgeEncryption.h"
#include "package/AgeKeys.h"
#include "store/LocalSession.h"

namespace fs = std::filesystem;

namespace {

std::uint64_t bytesBelow(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            total += it->file_size(ec);
        }
    }
    return total;
}

using wk::bench::env;
using wk::bench::seconds;

void report(const char* what, std::uint64_t bytes, double s, const fs::path& zip) {
    std::error_code ec;
    auto size = fs::file_size(zip, ec);
    std::printf("%-34s %8.2f s %9.1f MB/s   ZIP %8.1f MB\n", what, s, static_cast<double>(bytes) / 1e6 / s,
                ec ? 0.0 : static_cast<double>(size) / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    fs::path root;
    bool generated = false;
    if (argc > 1) {
        root = argv[1];
    } else {
        root = fs::temp_directory_path() / ("wk-bench-export-" + std::to_string(std::random_device{}()));
        fs::path generator = fs::path(__FILE__).parent_path() / "gen_store.py";
        std::printf("generating store in %s ...\n", root.c_str());
        auto r = wk::runProcess("python3", {generator.string(), "--root", root.string(), "--sessions",
                                            env("WK_BENCH_SESSIONS", "200"), "--transcript-kib",
                                            env("WK_BENCH_TRANSCRIPT_KIB", "1500"), "--secrets", "50"});
        if (!r || r->exitStatus != 0) {
            std::fprintf(stderr, "gen_store.py failed\n");
            return 1;
        }
        generated = true;
    }

    wk::ClaudeLocations locations{root / "app", root / "config", (root / "home").string()};
    auto sessions = wk::loadSessions(locations);
    const std::vector<fs::path> sources = {root / "app" / "claude-code-sessions",
                                           root / "config" / "projects", root / "config" / "file-history"};
    std::uint64_t bytes = 0;
    for (const auto& s : sources) {
        bytes += bytesBelow(s);
    }
    std::printf("%zu sessions, %.1f MB in the store\n", sessions.size(), static_cast<double>(bytes) / 1e6);

    const fs::path out = root / "out";
    fs::create_directories(out);
    int status = 0;
    double exportSeconds = 0;
    try {
        double s = seconds([&] {
            wk::exportPackage(sessions, {true, true, false}, locations, out / "export.zip");
        });
        report("exportPackage", bytes, s, out / "export.zip");
        exportSeconds = s;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export failed: %s\n", wk::userMessage(e).c_str());
        status = 1;
    }

    if (status == 0) {
        const wk::ExportOptions plain{true, true, false};
        wk::ExportOptions masked = plain;
        masked.maskSecrets = true;
        // Encrypted for a key: the stream's cost alone. With a passphrase, scrypt adds a fixed
        // second or so per package, whatever its size (the work factor age itself uses).
        wk::ExportOptions forKey = plain;
        forKey.encryptTo.emplace().recipients = {wk::ageRecipientOf(wk::generateAgeIdentity())};
        wk::ExportOptions withPassphrase = plain;
        withPassphrase.encryptTo.emplace().passphrase = "Benchmark-Passwort";
        std::size_t flagged = 0;
        const auto scan = [&] {
            flagged = wk::scanExportSecrets(sessions, plain, locations).sessions.size();
        };
        const auto exportWith = [&](const wk::ExportOptions& options) {
            wk::exportPackage(sessions, options, locations, out / "export.zip");
        };
        struct Variant {
            const char* name;
            std::function<void()> run;
            int goalPercent; // at most this much more time than the plain export
        };
        const std::vector<Variant> variants = {
            {"export", [&] { exportWith(plain); }, 0},
            {"secret scan alone", scan, 0},
            {"scan, then export", [&] { scan(), exportWith(plain); }, 15},
            {"export masked", [&] { exportWith(masked); }, 15},
            {"scan, then export masked", [&] { scan(), exportWith(masked); }, 15},
            {"export encrypted for a key", [&] { exportWith(forKey); }, 10},
            {"export encrypted, passphrase", [&] { exportWith(withPassphrase); }, 10},
        };
        // The variants take turns and each keeps its best of three, so that a busy moment of a
        // shared machine (or of its disk, which the export waits for) decides nothing.
        std::vector<double> best(variants.size(), 1e300);
        for (int round = 0; round < 3; ++round) {
            for (std::size_t v = 0; v < variants.size(); ++v) {
                best[v] = std::min(best[v], seconds(variants[v].run));
            }
        }
        std::printf("%-34s %8.2f s %9.1f MB/s   (%zu sessions flagged)\n", variants[1].name, best[1],
                    static_cast<double>(bytes) / 1e6 / best[1], flagged);
        std::printf("%-34s %8.2f s\n", variants[0].name, best[0]);
        for (std::size_t v = 2; v < variants.size(); ++v) {
            std::printf("%-34s %8.2f s   %+6.1f %% (goal <= +%d %%)\n", variants[v].name, best[v],
                        (best[v] / best[0] - 1) * 100, variants[v].goalPercent);
        }
        // What the passphrase costs once per package, whatever its size: a fixed part that the
        // percentage above overstates on small stores.
        const double derivation = seconds([&] {
            wk::ageEncrypt([](char*, std::size_t) { return std::size_t{0}; }, [](std::string_view) {},
                           *withPassphrase.encryptTo);
        });
        std::printf("%-34s %8.2f s   once per package (scrypt, work factor %d as age uses)\n",
                    "  of it: passphrase to key", derivation, wk::kAgeWorkFactor);
    }

    std::vector<std::string> zipArgs = {"-qr", (out / "zip.zip").string()};
    for (const auto& s : sources) {
        zipArgs.push_back(s.string());
    }
    double zipSeconds = seconds([&] {
        auto r = wk::runProcess("zip", zipArgs);
        if (!r || r->exitStatus != 0) {
            std::fprintf(stderr, "zip -qr failed or missing\n");
        }
    });
    report("zip -qr", bytes, zipSeconds, out / "zip.zip");
    {
        std::error_code e1, e2;
        const auto ours = static_cast<double>(fs::file_size(out / "export.zip", e1));
        const auto theirs = static_cast<double>(fs::file_size(out / "zip.zip", e2));
        if (!e1 && !e2 && zipSeconds > 0) {
            std::printf("export / zip: time %.2f (goal <= 0.25), size %.3f (goal <= 1.05)\n",
                        exportSeconds / zipSeconds, ours / theirs);
        }
    }

    std::vector<std::string> tarArgs = {"--format",
                                        "zip",
                                        "-cf",
                                        (out / "bsdtar.zip").string(),
                                        "-C",
                                        root.string(),
                                        "app/claude-code-sessions",
                                        "config/projects",
                                        "config/file-history"};
    bool tarRan = false;
    double tarSeconds = seconds([&] {
        auto r = wk::runProcess("bsdtar", tarArgs);
        tarRan = r && r->exitStatus == 0;
    });
    if (tarRan) {
        report("bsdtar --format zip -cf", bytes, tarSeconds, out / "bsdtar.zip");
    } else {
        std::fprintf(stderr, "bsdtar failed or missing (apt-get install libarchive-tools)\n");
    }

    std::error_code ec;
    if (generated) {
        fs::remove_all(root, ec);
    } else {
        fs::remove_all(out, ec);
    }
    return status;
}
