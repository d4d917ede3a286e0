#include "import/FileDigest.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <system_error>

#include "core/FileUtil.h"

namespace wk {

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t fnv(std::uint64_t hash, const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= kFnvPrime;
    }
    return hash;
}

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Hands the bytes of a regular file (not a link) to `take` in pieces; false when it cannot be read.
template <typename Take> bool readPieces(const fs::path& file, Take take) {
    // Non-blocking: a named pipe in a recorded file's place must not make undo wait for a writer.
    const FileHandle in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    std::vector<char> buffer(1 << 20);
    try {
        while (const std::size_t n = readSome(in.get(), buffer.data(), buffer.size(), file)) {
            take(buffer.data(), n);
        }
    } catch (const fs::filesystem_error&) {
        return false;
    }
    return true;
}

// The digest journals recorded before fileDigest took CRC-32 and Adler-32: a byte-wise FNV-1a.
std::string fnvFileDigest(const fs::path& file) {
    std::uint64_t hash = kFnvOffset;
    std::uint64_t size = 0;
    if (!readPieces(file, [&](const char* data, std::size_t n) {
            hash = fnv(hash, data, n);
            size += n;
        })) {
        return {};
    }
    return std::to_string(size) + ":" + hex(hash);
}

// Adds a line for each entry below `folder`: its path relative to `folder`, kind, size and
// modification time. False when the tree cannot be read.
bool addFingerprintLines(const fs::path& folder, std::vector<std::string>& lines) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            continue;
        }
        const std::string kind = S_ISDIR(st.st_mode) ? "d" : S_ISREG(st.st_mode) ? "f" : "o";
        lines.push_back(it->path().lexically_relative(folder).string() + '\0' + kind + '\0' +
                        std::to_string(S_ISREG(st.st_mode) ? st.st_size : 0) + '\0' +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    return !error;
}

std::string fingerprintOf(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::uint64_t hash = kFnvOffset;
    for (const auto& line : lines) {
        hash = fnv(hash, line.data(), line.size() + 1); // with the terminating NUL between lines
    }
    return std::to_string(lines.size()) + ":" + hex(hash);
}

} // namespace

std::string fileDigest(const fs::path& file) {
    // CRC-32 and Adler-32 side by side: 64 bits, at about the speed of reading the file (a hash
    // that takes a byte at a time cost an import as much time as rewriting the transcripts).
    std::uint32_t crc = 0;
    std::uint32_t adler = 1;
    std::uint64_t size = 0;
    if (!readPieces(file, [&](const char* data, std::size_t n) {
            crc = libdeflate_crc32(crc, data, n);
            adler = libdeflate_adler32(adler, data, n);
            size += n;
        })) {
        return {};
    }
    return std::to_string(size) + ":" + hex(std::uint64_t{crc} << 32 | adler);
}

bool holdsDigest(const fs::path& file, const std::string& now, const std::string& recorded) {
    return !recorded.empty() && !now.empty() && (now == recorded || fnvFileDigest(file) == recorded);
}

std::string folderFingerprint(const fs::path& folder) {
    return folderFingerprint(std::initializer_list<fs::path>{folder});
}

std::string folderFingerprint(std::initializer_list<fs::path> folders) {
    std::vector<std::string> lines;
    for (const auto& folder : folders) {
        if (!isPlainFolder(folder) || !addFingerprintLines(folder, lines)) {
            return {};
        }
    }
    return fingerprintOf(std::move(lines));
}

} // namespace wk
