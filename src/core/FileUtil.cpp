#include "core/FileUtil.h"

#include "core/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "core/Interruption.h"

namespace wk {

void throwFileError(const char* operation, const fs::path& path, int errorNumber) {
    throw fs::filesystem_error(operation, path, std::error_code(errorNumber, std::generic_category()));
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

OpenedFile openRegularFile(const fs::path& file) {
    return openRegularFileAt(AT_FDCWD, file.c_str(), file);
}

OpenedFile openRegularFileAt(int folder, const char* name, const fs::path& file) {
    // Non-blocking, so that a named pipe in the file's place cannot hang the caller before the
    // check below refuses it; reads from a regular file never block anyway.
    OpenedFile opened{FileHandle(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK))};
    if (opened.handle.get() < 0) {
        throwFileError("read", file, errno);
    }
    struct stat st {};
    if (::fstat(opened.handle.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throwFileError("read", file, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    opened.size = static_cast<std::uint64_t>(st.st_size);
    opened.permissions = st.st_mode & 07777;
    opened.modifiedMillis = static_cast<std::int64_t>(st.st_mtime) * 1000;
    return opened;
}

std::size_t readSome(int fd, char* buffer, std::size_t size, const fs::path& name) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throwFileError("read", name, errno);
        }
    }
}

std::size_t readFully(int fd, char* buffer, std::size_t size, const fs::path& name) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = readSome(fd, buffer + got, size - got, name);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

void writeAll(int fd, std::string_view bytes, const fs::path& name) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError("write", name, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string readFile(const fs::path& file) {
    return readFileAt(AT_FDCWD, file.c_str(), file);
}

std::string readFileAt(int folder, const char* name, const fs::path& file) {
    const OpenedFile in = openRegularFileAt(folder, name, file);
    std::string out;
    out.reserve(static_cast<std::size_t>(in.size));
    char buffer[1 << 16];
    while (const std::size_t n = readSome(in.handle.get(), buffer, sizeof buffer, file)) {
        out.append(buffer, n);
    }
    return out;
}

void writeFile(const fs::path& file, std::string_view bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throwFileError("write", file, errno);
    }
    try {
        writeAll(fd, bytes, file);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) {
        throwFileError("write", file, errno);
    }
}

struct DurableBatch::Staged {
    fs::path temp;
    fs::path target;
    interruption::CleanupGuard guard;
    Staged(fs::path t, fs::path f) : temp(std::move(t)), target(std::move(f)), guard(temp) {}
};

namespace {

thread_local DurableBatch* currentBatch = nullptr;

// Flushes each of `paths` (files or folders) to disk; throws the first failure, naming the target
// of `names` at the same index. The flushes run side by side: the journal then commits many of
// them together, where one after another each waits for a commit of its own. A flush of the whole
// file system would do the same in one call but also write out everything else pending there,
// the unpacked package included, which is then only deleted again.
void flushAll(const std::vector<fs::path>& paths, const std::vector<const fs::path*>& names) {
    constexpr std::size_t kFlushers = 16;
    std::atomic<bool> failed{false};
    std::size_t failedAt = 0;
    int failedErrno = 0;
    std::mutex failure;
    forEachOnThreads(paths.size(), kFlushers, [&](std::size_t i) {
        if (failed) {
            return;
        }
        {
            int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            // A copy keeps its source's permission bits, which may not allow reading.
            if (fd < 0 && errno == EACCES) {
                fd = ::open(paths[i].c_str(), O_WRONLY | O_CLOEXEC);
            }
            int err = fd < 0 ? errno : 0;
            if (fd >= 0) {
                if (::fsync(fd) != 0) {
                    err = errno;
                }
                ::close(fd);
            }
            if (err != 0) {
                std::lock_guard lock(failure);
                if (!failed.exchange(true)) {
                    failedAt = i;
                    failedErrno = err;
                }
            }
        }
    });
    if (failed) {
        throwFileError("write", *names[failedAt], failedErrno);
    }
}

} // namespace

void stageInBatch(std::unique_ptr<DurableBatch::Staged> staged) {
    currentBatch->temps_.insert(staged->temp);
    currentBatch->staged_.push_back(std::move(staged));
}

bool isStagedInBatch(const fs::path& temp) {
    for (DurableBatch* b = currentBatch; b != nullptr; b = b->outer_) {
        if (b->temps_.count(temp)) {
            return true;
        }
    }
    return false;
}

DurableBatch::DurableBatch() : outer_(currentBatch) {
    currentBatch = this;
}

DurableBatch::~DurableBatch() {
    if (taking_) {
        currentBatch = outer_;
    }
    for (const auto& s : staged_) {
        if (!s->temp.empty()) {
            ::unlink(s->temp.c_str());
        }
    }
}

void DurableBatch::discardFrom(std::size_t count) {
    while (staged_.size() > count) {
        temps_.erase(staged_.back()->temp);
        ::unlink(staged_.back()->temp.c_str());
        staged_.pop_back();
    }
}

void DurableBatch::commit() {
    if (taking_) {
        taking_ = false;
        currentBatch = outer_;
    }
    if (staged_.empty()) {
        return;
    }
    // The content first, then the names: a rename that reaches the disk before the file's data
    // could leave an empty or partial file under the target's name.
    std::vector<fs::path> temps;
    std::vector<const fs::path*> names;
    for (const auto& s : staged_) {
        if (!s->temp.empty()) {
            temps.push_back(s->temp);
            names.push_back(&s->target);
        }
    }
    flushAll(temps, names);
    std::vector<fs::path> folders;
    std::vector<const fs::path*> folderNames;
    std::set<fs::path> seen;
    for (const auto& s : staged_) {
        if (s->temp.empty()) {
            continue;
        }
        if (::rename(s->temp.c_str(), s->target.c_str()) != 0) {
            throwFileError("rename", s->target, errno);
        }
        // In place: no longer a temporary file to remove.
        s->guard.release();
        s->temp.clear();
        fs::path folder = s->target.has_parent_path() ? s->target.parent_path() : fs::path(".");
        if (seen.insert(folder).second) {
            folders.push_back(std::move(folder));
            folderNames.push_back(&s->target);
        }
    }
    // The renames themselves, before the caller reports success.
    flushAll(folders, folderNames);
    staged_.clear();
    temps_.clear();
}

namespace {

constexpr std::string_view kTempPrefix = ".wk-";
constexpr std::string_view kTempSuffix = ".tmp";
// 64 random bits: a batch keeps thousands of temporary files in one folder until it commits, and
// 32 bits made a collision likely in a large import. Names of 8 digits are older versions'.
constexpr std::size_t kTempIdLength = 16;
constexpr std::size_t kOldTempIdLength = 8;

std::string randomTempId() {
    std::string id;
    while (id.size() < kTempIdLength) {
        for (char c : newUuid()) {
            if (c != '-' && id.size() < kTempIdLength) {
                id += c;
            }
        }
    }
    return id;
}

std::function<std::string()>& tempIdSourceSlot() {
    static std::function<std::string()> source = randomTempId;
    return source;
}

// A new temporary file in `dir`, opened for writing, staged for `target`; a name that is taken is
// tried again with another, so a collision never fails a write. The name is registered for removal
// before the file exists: an interruption that comes between the two would otherwise leave it.
std::pair<std::unique_ptr<DurableBatch::Staged>, int> openNewTempFile(const fs::path& dir, mode_t mode,
                                                                      const fs::path& target) {
    for (int attempt = 0;; ++attempt) {
        auto staged = std::make_unique<DurableBatch::Staged>(
            dir / (std::string(kTempPrefix) + tempIdSourceSlot()() + std::string(kTempSuffix)), target);
        const int fd = ::open(staged->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            return {std::move(staged), fd};
        }
        const int err = errno;
        // Not ours to remove: the name was taken, or nothing was created.
        staged->guard.release();
        if (err != EEXIST || attempt == 100) {
            throwFileError("write", target, err);
        }
    }
}

// Writes a new file beside `file` through `fill`, flushes it to disk and renames it over `file`.
// The temporary file is registered, so an interrupted run removes it; on failure it is removed and
// the error names `file`, the target the user knows.
template <typename Fill> void replaceAtomically(const fs::path& file, mode_t mode, Fill fill) {
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // Short and fixed, so that a target name at the length limit still gets a valid neighbour.
    auto [staged, fd] = openNewTempFile(dir, mode, file);
    const fs::path& temp = staged->temp;
    try {
        fill(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // The mode asked for at open() is cut by the umask; set-user-ID and set-group-ID bits are
    // never asked for.
#ifdef __linux__
    // The batch flushes everything at its end; starting the writing now lets the disk work while
    // the next files are made, so that flush finds little left to wait for.
    if (currentBatch) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#endif
    if ((!currentBatch && ::fsync(fd) != 0) || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throwFileError("write", file, err);
    }
    if (currentBatch) {
        // Flushed and renamed with the rest of the batch.
        stageInBatch(std::move(staged));
        return;
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throwFileError("rename", file, err);
    }
}

} // namespace

void writeFileAtomically(const fs::path& file, std::string_view bytes) {
    replaceAtomically(file, 0644, [&](int fd) { writeAll(fd, bytes, file); });
}

void writeFileAtomicallyStreamed(const fs::path& file, const std::function<void(const ByteSink&)>& produce) {
    replaceAtomically(file, 0644,
                      [&](int fd) { produce([&](std::string_view bytes) { writeAll(fd, bytes, file); }); });
}

void copyFileAtomically(const fs::path& source, const fs::path& file) {
    const OpenedFile in = openRegularFile(source);
    // Permission bits only: a copied file never runs as its owner or group.
    replaceAtomically(file, in.permissions & 0777, [&](int out) {
        char buffer[1 << 16];
        while (const std::size_t n = readSome(in.handle.get(), buffer, sizeof buffer, source)) {
            writeAll(out, std::string_view(buffer, n), file);
        }
    });
}

void setTempIdSourceForTesting(std::function<std::string()> source) {
    tempIdSourceSlot() = source ? std::move(source) : std::function<std::string()>(randomTempId);
}

bool isAtomicWriteTempName(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) {
        return false;
    }
    const std::string_view id =
        name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    if (id.size() != kTempIdLength && id.size() != kOldTempIdLength) {
        return false;
    }
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

int removeStaleTemporaryFiles(const fs::path& folder, std::chrono::seconds minimumAge, bool recursive) {
    int removed = 0;
    const auto now = fs::file_time_type::clock::now();
    auto consider = [&](const fs::directory_entry& entry) {
        std::error_code ec;
        if (!isAtomicWriteTempName(entry.path().filename().string()) || !entry.is_regular_file(ec) ||
            entry.is_symlink(ec) || isStagedInBatch(entry.path())) {
            return;
        }
        const auto written = entry.last_write_time(ec);
        if (ec || now - written < minimumAge) {
            return;
        }
        if (fs::remove(entry.path(), ec)) {
            ++removed;
        }
    };
    std::error_code ec;
    if (recursive) {
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            consider(*it);
        }
    } else {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            consider(*it);
        }
    }
    return removed;
}

bool existsFollowing(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

bool isFolderFollowing(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::status(p, ec));
}

std::string resolvedPath(const std::string& path) {
    // A NUL would cut the path short where the system reads it.
    if (!path.starts_with('/') || path.find('\0') != std::string::npos) {
        return path;
    }
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) {
        return path;
    }
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back(); // a folder that does not exist yet keeps the "/" it was written with
    }
    return text;
}

bool entryExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool isPlainFile(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isPlainFolder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> listFolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

std::string newUuid() {
    static thread_local std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char b[16];
    for (auto& v : b) {
        v = static_cast<unsigned char>(byte(device));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::optional<std::uint64_t> usableSpace(const fs::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) {
        return std::nullopt;
    }
    const auto unit = static_cast<std::uint64_t>(vfs.f_frsize);
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    const std::uint64_t reserve = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(vfs.f_blocks) * unit / 20, std::uint64_t{256} << 20);
    return free > reserve ? free - reserve : 0;
}

} // namespace wk
