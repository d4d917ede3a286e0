// Proves that packages past the limits of plain ZIP round-trip: one entry over 4 GiB and more than
// 65,535 entries, written by the program's ZIP writer, checked by `unzip -t` and Python's zipfile
// where they are installed, and unpacked by the program's own extractor. Slow (a few minutes,
// about 9 GB of temporary disk space), so it is not part of the benchmarks `make bench` runs.
//
//   zip64_roundtrip [folder]      works in a new folder below [folder] (default: the temporary
//                                 folder) and removes it at the end
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "core/ChildProcess.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "package/ZipExtractor.h"
#include "package/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBigSize = (std::uint64_t{4} << 30) + (std::uint64_t{3} << 20) + 17;
constexpr int kManyEntries = 70000;

// Marks at offsets on both sides of the 4 GiB boundary, one across it, none overlapping: a file
// whose content is shifted, cut or padded anywhere does not keep all of them in place.
const std::uint64_t kMarkAt[] = {0, 1u << 20, (std::uint64_t{4} << 30) - 3, (std::uint64_t{4} << 30) + 64,
                                 kBigSize - 8};

std::string mark(std::uint64_t at) {
    return "<" + std::to_string(at % 1000003) + ">";
}

bool makeBigFile(const fs::path& file) {
    // Sparse apart from the marks, so it costs no disk space; the ZIP and the unpacked copy do.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kBigSize)) != 0) {
        return false;
    }
    bool ok = true;
    for (std::uint64_t at : kMarkAt) {
        const std::string m = mark(at).substr(0, kBigSize - at);
        ok = ok && ::pwrite(fd, m.data(), m.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(m.size());
    }
    return ::close(fd) == 0 && ok;
}

bool bigFileIntact(const fs::path& file) {
    std::error_code ec;
    if (fs::file_size(file, ec) != kBigSize || ec) {
        return false;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    for (std::uint64_t at : kMarkAt) {
        const std::string m = mark(at).substr(0, kBigSize - at);
        std::string got(m.size(), '\0');
        ok = ok &&
             ::pread(fd, got.data(), got.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(m.size()) &&
             got == m;
    }
    ::close(fd);
    return ok;
}

std::string smallName(int n) {
    return "viele/" + std::to_string(n / 1000) + "/eintrag-" + std::to_string(n) + ".txt";
}

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%-60s %s\n", what, ok ? "ok" : "FAILED");
    std::fflush(stdout);
    if (!ok) {
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                          ("wk-zip64-" + std::to_string(std::random_device{}()));
    fs::create_directories(base);
    try {
        const fs::path big = base / "groß.bin";
        check(makeBigFile(big), "source file over 4 GiB made");
        const fs::path bigZip = base / "groß.zip";
        {
            wk::ZipWriter writer(bigZip);
            writer.addBytes("vorher.txt", "davor");
            writer.addFile("daten/groß.bin", big);
            writer.addBytes("nachher.txt", "danach");
            writer.finish();
        }
        const fs::path manyZip = base / "viele.zip";
        {
            wk::ZipWriter writer(manyZip);
            for (int n = 0; n < kManyEntries; ++n) {
                writer.addBytes(smallName(n), smallName(n));
            }
            writer.finish();
        }

        for (const fs::path& zip : {bigZip, manyZip}) {
            const std::string name = zip.filename().string();
            if (auto r = wk::runProcess("unzip", {"-tqq", zip.string()})) {
                check(r->exitStatus == 0, ("unzip -t " + name).c_str());
            } else {
                std::printf("unzip not installed, skipped\n");
            }
            const std::string script = "import sys, zipfile\n"
                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                       "sys.exit(1 if z.testzip() is not None else 0)\n";
            if (auto r = wk::runProcess("python3", {"-c", script, zip.string()})) {
                check(r->exitStatus == 0, ("Python zipfile testzip " + name).c_str());
            } else {
                std::printf("python3 not installed, skipped\n");
            }
        }

        fs::remove(big);
        const fs::path out = base / "entpackt";
        wk::extractArchive(bigZip, out);
        check(bigFileIntact(out / "daten" / "groß.bin") && wk::readFile(out / "vorher.txt") == "davor" &&
                  wk::readFile(out / "nachher.txt") == "danach",
              "extractor: entry over 4 GiB and its neighbours intact");
        fs::remove_all(out);

        wk::extractArchive(manyZip, out);
        bool allThere = true;
        for (int n = 0; n < kManyEntries && allThere; ++n) {
            allThere = wk::readFile(out / smallName(n)) == smallName(n);
        }
        check(allThere, "extractor: 70,000 entries, each with its own content");
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", wk::userMessage(e).c_str());
        ++failures;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    std::printf(failures == 0 ? "Zip64 round trip passed\n" : "Zip64 round trip FAILED\n");
    return failures == 0 ? 0 : 1;
}
