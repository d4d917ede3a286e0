// Packages are ZIPs from elsewhere. The input is written as a .zip and unpacked into a fresh
// folder inside a parent folder of its own; whatever happens, the parent may afterwards hold only
// that destination (nothing written beside or above it), the destination holds only plain files
// and folders (no links), and a refused ZIP leaves no destination at all. Every entry read straight
// from the package (its central directory) either fails or holds what unpacking gave.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "core/TransferError.h"
#include "package/ZipDirectory.h"
#include "package/ZipExtractor.h"

namespace fs = std::filesystem;

namespace {

fs::path workFolder() {
    static const fs::path folder = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path f = base / ("wk-fuzz-zip-" + std::to_string(::getpid()));
        fs::remove_all(f);
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

void checkTree(const fs::path& destination) {
    for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator();
         ++it) {
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            wk::fuzz::violated("a link was unpacked: " + it->path().string());
        }
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
            wk::fuzz::violated("neither file nor folder unpacked: " + it->path().string());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path work = workFolder();
    const fs::path zip = work / "input.zip";
    const fs::path parent = work / "parent";
    const fs::path destination = parent / "ziel";
    {
        std::ofstream out(zip, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fs::create_directories(parent);

    bool refused = false;
    try {
        wk::extractArchive(zip, destination);
    } catch (const wk::TransferError&) {
        refused = true;
    } catch (const fs::filesystem_error&) {
        refused = true; // a name the file system will not take, say
    } catch (...) {
        wk::fuzz::unexpected("extractArchive");
    }

    for (const auto& entry : fs::directory_iterator(parent)) {
        if (entry.path() != destination) {
            wk::fuzz::violated("something was written beside the destination: " + entry.path().string());
        }
    }
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path() != zip && entry.path() != parent) {
            wk::fuzz::violated("something was written above the destination: " + entry.path().string());
        }
    }
    if (refused && fs::exists(fs::symlink_status(destination))) {
        wk::fuzz::violated("a refused ZIP left its destination behind");
    }
    if (!refused) {
        checkTree(destination);
    }

    // The same entries read straight from the package: a damaged one is refused, and one read to its
    // end holds what unpacking it gave.
    if (const auto direct = wk::ZipDirectory::open(zip)) {
        for (const auto& entry : direct->entries()) {
            std::string content;
            try {
                wk::ZipDirectory::Reader reader(*direct, entry, entry.name);
                char buffer[4096];
                while (const std::size_t n = reader.read(buffer, sizeof buffer)) {
                    content.append(buffer, n);
                }
            } catch (const wk::TransferError&) {
                continue;
            } catch (...) {
                wk::fuzz::unexpected("ZipDirectory::Reader");
            }
            if (content.size() != entry.size) {
                wk::fuzz::violated("an entry read straight differs from its declared size: " + entry.name);
            }
            const fs::path unpacked = destination / entry.name;
            std::error_code error;
            if (!refused && entry.utf8Name && fs::is_regular_file(fs::symlink_status(unpacked, error))) {
                std::ifstream in(unpacked, std::ios::binary);
                const std::string there((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
                if (there != content) {
                    wk::fuzz::violated("an entry read straight differs from the unpacked one: " + entry.name);
                }
            }
        }
    }

    fs::remove_all(parent);
    return 0;
}
