// Encrypts a file of a few hundred MB into an age file and decrypts it again, file to file as the
// export and the import do, and reports MB/s; also the one-off cost of a passphrase (scrypt at the
// default work factor), which every passphrase package pays once whatever its size.
//
//   bench_age           300 MB of incompressible data in the temporary folder
//   WK_BENCH_AGE_MB     its size in MB
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "BenchSupport.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "package/AgeEncryption.h"

namespace fs = std::filesystem;
using wk::bench::env;
using wk::bench::seconds;

namespace {

void encryptFile(const fs::path& from, const fs::path& to, const wk::AgeEncryptTo& recipients) {
    const wk::FileHandle out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    wk::ageEncryptFile(from, wk::fileSink(out.get(), to), recipients);
}

// The same reads and writes without the cryptography: what the file system alone costs.
void copyFile(const fs::path& from, const fs::path& to) {
    const wk::OpenedFile in = wk::openRegularFile(from);
    const wk::FileHandle out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string buffer(64 * 1024, '\0');
    while (const std::size_t n = wk::readSome(in.handle.get(), buffer.data(), buffer.size(), from)) {
        wk::writeAll(out.get(), std::string_view(buffer.data(), n), to);
    }
}

void report(const char* what, std::uint64_t bytes, double s) {
    std::printf("%-34s %8.2f s %9.1f MB/s\n", what, s, static_cast<double>(bytes) / 1e6 / s);
}

} // namespace

int main() {
    const std::uint64_t megabytes = std::stoull(env("WK_BENCH_AGE_MB", "300"));
    const fs::path folder =
        fs::temp_directory_path() / ("wk-bench-age-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const fs::path plain = folder / "paket.zip";
    try {
        {
            std::mt19937_64 generator(1);
            std::string block(1 << 20, '\0');
            const wk::FileHandle out(::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            for (std::uint64_t i = 0; i < megabytes; ++i) {
                for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
                    const std::uint64_t v = generator();
                    std::memcpy(block.data() + j, &v, 8);
                }
                wk::writeAll(out.get(), block, plain);
            }
        }
        const std::uint64_t bytes = fs::file_size(plain);
        const wk::AgeIdentity identity = wk::generateAgeIdentity();
        wk::AgeEncryptTo recipients;
        recipients.recipients.push_back(wk::ageRecipientOf(identity));
        wk::AgeDecryptWith with;
        with.identities.push_back(identity);

        report("plain copy, same I/O (comparison)", bytes,
               seconds([&] { copyFile(plain, folder / "kopie"); }));
        fs::remove(folder / "kopie");
        report("encrypt (X25519)", bytes,
               seconds([&] { encryptFile(plain, folder / "paket.age", recipients); }));
        report("decrypt (X25519)", bytes,
               seconds([&] { wk::ageDecryptToNewFile(folder / "paket.age", folder / "zurueck.zip", with); }));

        wk::AgeEncryptTo passphrase;
        passphrase.passphrase = "Benchmark";
        const double scrypt = seconds([&] {
            wk::ageEncrypt([](char*, std::size_t) { return std::size_t{0}; }, [](std::string_view) {},
                           passphrase);
        });
        std::printf("%-34s %8.2f s\n", "passphrase (scrypt, work factor 18)", scrypt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", wk::userMessage(e).c_str());
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
