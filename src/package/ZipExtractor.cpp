#include "package/ZipExtractor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/UnicodeText.h"
#include "package/SafeNames.h"
#include "package/ZipCommon.h"

namespace wk {

namespace fs = std::filesystem;
using zip::contains;
using zip::libraryReason;
using zip::Utf8Names;

namespace {

struct ReadArchive {
    archive* a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};

void openForReading(ReadArchive& r, const fs::path& zip) {
    archive_read_support_format_zip_seekable(r.a);
    if (archive_read_open_filename(r.a, zip.c_str(), zip::kBufferSize) != ARCHIVE_OK) {
        int err = archive_errno(r.a);
        if (err == ENOENT || err == EACCES || err == EISDIR) {
            throwFileError("read", zip, err);
        }
        std::string reason = libraryReason(r.a);
        // Without its directory at the end the library cannot tell a cut-off ZIP from anything
        // else; one that starts like a ZIP was most likely cut off (an interrupted download).
        if (reason == "keine ZIP-Datei") {
            char head[4] = {};
            int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (::read(fd, head, sizeof head) == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) {
                    reason = "die ZIP-Datei ist unvollständig oder beschädigt";
                }
                ::close(fd);
            }
        }
        zip::fail(reason);
    }
}

// The entry's name as UTF-8 bytes.
std::optional<std::string> entryName(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) {
        return std::string(utf8);
    }
    if (const char* raw = archive_entry_pathname(e)) {
        return zip::utf8EntryName(raw, false);
    }
    return std::nullopt;
}

bool hasDriveOrUncPrefix(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return true;
    }
    return name.starts_with("//") || name.starts_with("\\\\");
}

std::vector<ArchiveEntry> planExtraction(const fs::path& zip) {
    ReadArchive r;
    openForReading(r, zip);

    struct Raw {
        std::string name;
        mode_t type;
        bool link;
        std::optional<std::int64_t> size;
        std::time_t mtime;
        mode_t permissions;
    };
    std::vector<Raw> raws;
    archive_entry* e = nullptr;
    for (;;) {
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc < ARCHIVE_WARN) {
            zip::fail(libraryReason(r.a));
        }
        auto name = entryName(e);
        if (!name) {
            zip::fail("unzulässiger Eintrag " +
                      quoted(archive_entry_pathname(e) ? archive_entry_pathname(e) : ""));
        }
        const char* why = archive_error_string(r.a);
        // The library warns of a name it could not convert; entryName() has read it as code page 437.
        if (rc == ARCHIVE_WARN && !(why && contains(why, "Pathname cannot be converted"))) {
            // A header the library had to second-guess (sizes that disagree, say) is not trusted.
            if (why && contains(why, "size")) {
                zip::fail("Eintrag " + quoted(*name) + " hat widersprüchliche Größenangaben");
            }
            zip::fail("Eintrag " + quoted(*name) + ": " + libraryReason(r.a));
        }
        if (archive_entry_is_encrypted(e)) {
            zip::fail("verschlüsselte Einträge werden nicht unterstützt (" + quoted(*name) + ")");
        }
        bool link = archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr;
        std::optional<std::int64_t> size;
        if (archive_entry_size_is_set(e)) {
            size = archive_entry_size(e);
        }
        raws.push_back(
            {*name, archive_entry_filetype(e), link, size, archive_entry_mtime(e), archive_entry_perm(e)});
    }

    // A ZIP written on Windows may separate with "\" throughout; anywhere else "\" is refused.
    const bool anySlash = std::any_of(raws.begin(), raws.end(),
                                      [](const Raw& x) { return x.name.find('/') != std::string::npos; });

    std::vector<ArchiveEntry> plan;
    std::unordered_set<std::string> seen;
    for (const Raw& raw : raws) {
        const std::string& original = raw.name;
        if (raw.link || raw.type == AE_IFLNK) {
            zip::fail("Verknüpfung " + quoted(original) + " wird nicht entpackt");
        }
        if (raw.type != AE_IFREG && raw.type != AE_IFDIR) {
            zip::fail("Eintrag " + quoted(original) + " ist weder Datei noch Ordner");
        }
        if (original.empty() || hasDriveOrUncPrefix(original) || original.front() == '/' ||
            original.front() == '\\') {
            zip::fail("unzulässiger Eintrag " + quoted(original));
        }
        auto [name, endsInSlash] = zip::unpackedName(original, !anySlash);
        const bool isDirectory = raw.type == AE_IFDIR || endsInSlash;
        if (!names::isSafeRelativePath(name)) {
            zip::fail("unzulässiger Eintrag " + quoted(original));
        }
        if (!seen.insert(name).second) {
            zip::fail("Eintrag " + quoted(original) + " kommt doppelt vor");
        }
        if (raw.size && *raw.size < 0) {
            zip::fail("unzulässiger Eintrag " + quoted(original));
        }
        plan.push_back({name, isDirectory, isDirectory ? std::optional<std::int64_t>(0) : raw.size, raw.mtime,
                        raw.permissions});
    }
    return plan;
}

// Opens (creating as needed) the folder `relative` below the root, one component at a time and
// never through a link, so nothing can lead the extraction outside the root.
FileHandle openFolderBelow(int rootFd, std::string_view relative, const fs::path& root) {
    FileHandle current(::dup(rootFd));
    if (current.get() < 0) {
        throwFileError("open", root, errno);
    }
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        std::string component(relative.substr(start, end - start));
        fs::path shownPath = root / std::string(relative.substr(0, end));
        if (::mkdirat(current.get(), component.c_str(), 0700) != 0 && errno != EEXIST) {
            throwFileError("create dir", shownPath, errno);
        }
        FileHandle next(
            ::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            throwFileError("create dir", shownPath, errno);
        }
        current = std::move(next);
        start = end + 1;
    }
    return current;
}

// What the readers of one extraction share: the root, the space left for entries without a
// declared size, and the first failure, which stops the others.
struct Extraction {
    Extraction(const fs::path& z, const fs::path& r, int fd, const std::vector<ArchiveEntry>& p,
               std::uint64_t left)
        : zip(z), root(r), rootFd(fd), plan(p), spare(left) {}
    const fs::path& zip;
    const fs::path& root;
    int rootFd;
    const std::vector<ArchiveEntry>& plan;
    std::atomic<std::uint64_t> spare;
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    std::size_t failedAt = SIZE_MAX;
    std::exception_ptr failure;

    void fail(std::size_t at, std::exception_ptr error) {
        std::lock_guard lock(failureLock);
        // The failure of the earliest entry is the one reported, as a single reader would have.
        if (at < failedAt) {
            failedAt = at;
            failure = std::move(error);
        }
        stop = true;
    }
};

// Takes `size` from the space left for entries without a declared size; false when it is not there.
bool takeSpare(std::atomic<std::uint64_t>& spare, std::uint64_t size) {
    std::uint64_t left = spare.load();
    do {
        if (size > left) {
            return false;
        }
    } while (!spare.compare_exchange_weak(left, left - size));
    return true;
}

void extractEntry(Extraction& x, ReadArchive& r, const ArchiveEntry& entry, std::vector<char>& buffer) {
    if (entry.isDirectory) {
        openFolderBelow(x.rootFd, entry.name, x.root);
        return;
    }
    const fs::path& root = x.root;
    auto slash = entry.name.rfind('/');
    std::string parent = slash == std::string::npos ? std::string() : entry.name.substr(0, slash);
    std::string leaf = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
    FileHandle folder = openFolderBelow(x.rootFd, parent, root);
    fs::path target = root / entry.name;
    // Private to the user, like the whole extraction folder: transcripts are personal. Only the
    // owner's execute bit survives, for scripts in project folders.
    mode_t mode = (entry.permissions & 0100) | 0600;
    FileHandle out(
        ::openat(folder.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) {
        throwFileError("write", target, errno);
    }

    std::uint64_t written = 0;
    for (;;) {
        if (x.stop) {
            return;
        }
        la_ssize_t n = archive_read_data(r.a, buffer.data(), buffer.size());
        if (n < 0) {
            zip::fail(libraryReason(r.a));
        }
        if (n == 0) {
            break;
        }
        written += static_cast<std::uint64_t>(n);
        if (entry.size) {
            if (written > static_cast<std::uint64_t>(*entry.size)) {
                zip::fail("Eintrag " + quoted(entry.name) + " ist größer als angegeben");
            }
        } else if (!takeSpare(x.spare, static_cast<std::uint64_t>(n))) {
            zip::fail("nicht genug freier Speicherplatz zum Entpacken");
        }
        writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), target);
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, {entry.mtime, 0}};
    ::futimens(out.get(), times);
}

// One reader of the package: goes through every header in order and unpacks the entries of its
// share (`mine[i]`); the others' data it skips, which the seekable reader does without reading it.
void extractShare(Extraction& x, const std::vector<bool>& mine) {
    Utf8Names utf8Names;
    std::size_t at = 0;
    try {
        ReadArchive r;
        openForReading(r, x.zip);
        std::vector<char> buffer(zip::kBufferSize);
        archive_entry* e = nullptr;
        // Headers after this reader's last entry need not be read.
        const auto last = std::find(mine.rbegin(), mine.rend(), true);
        const std::size_t end = static_cast<std::size_t>(mine.rend() - last);
        for (; at < end && !x.stop; ++at) {
            int rc = archive_read_next_header(r.a, &e);
            if (rc == ARCHIVE_EOF) {
                zip::fail("die ZIP-Datei ist unvollständig oder beschädigt");
            }
            if (rc < ARCHIVE_WARN) {
                zip::fail(libraryReason(r.a));
            }
            if (mine[at]) {
                extractEntry(x, r, x.plan[at], buffer);
            }
        }
    } catch (...) {
        x.fail(at, std::current_exception());
    }
}

// Packages smaller than this are unpacked by one reader: a second would cost more than it saves.
constexpr std::uint64_t kParallelBytes = std::uint64_t{8} << 20;

void extractPlanned(const fs::path& zip, const fs::path& root, const std::vector<ArchiveEntry>& plan,
                    const std::vector<bool>& wanted) {
    FileHandle rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.get() < 0) {
        throwFileError("open", root, errno);
    }

    std::uint64_t available = usableSpace(root).value_or(UINT64_MAX);
    std::uint64_t declared = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!wanted[i]) {
            continue;
        }
        const ArchiveEntry& p = plan[i];
        // Compared before adding: a few entries declaring near 2^63 bytes each would otherwise
        // wrap the sum around to a small number and pass.
        const auto size = static_cast<std::uint64_t>(p.size.value_or(0));
        if (size > available - declared) {
            zip::fail("nicht genug freier Speicherplatz zum Entpacken");
        }
        declared += size;
    }

    // Inflating is most of the work, one core's worth per reader: each reader takes a share of the
    // entries, the next entry going to the one with the fewest bytes so far.
    const std::size_t readers =
        declared < kParallelBytes ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::vector<bool>> shares(readers, std::vector<bool>(plan.size(), false));
    std::vector<std::uint64_t> load(readers, 0);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!wanted[i]) {
            continue;
        }
        const std::size_t k =
            static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        shares[k][i] = true;
        // Every entry costs a file, whatever its size.
        load[k] += static_cast<std::uint64_t>(plan[i].size.value_or(0)) + 4096;
    }

    // Entries without a declared size may use what the declared ones leave.
    Extraction x(zip, root, rootFd.get(), plan, available - declared);
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < readers; ++k) {
        threads.emplace_back([&x, &shares, k] { extractShare(x, shares[k]); });
    }
    extractShare(x, shares[0]);
    for (auto& t : threads) {
        t.join();
    }
    if (x.failure) {
        std::rethrow_exception(x.failure);
    }
}

} // namespace

std::vector<ArchiveEntry> listArchive(const fs::path& zip) {
    Utf8Names utf8Names;
    return planExtraction(zip);
}

void extractEntries(const fs::path& zip, const fs::path& destinationFolder,
                    const std::vector<ArchiveEntry>& entries,
                    const std::function<bool(const ArchiveEntry&)>& wanted) {
    Utf8Names utf8Names;
    std::vector<bool> chosen(entries.size());
    bool any = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        chosen[i] = wanted(entries[i]);
        any = any || chosen[i];
    }
    if (any) {
        extractPlanned(zip, destinationFolder, entries, chosen);
    }
}

void extractArchive(const fs::path& zip, const fs::path& destinationFolder) {
    Utf8Names utf8Names;
    std::error_code ec;
    if (entryExists(destinationFolder) && !fs::is_empty(destinationFolder, ec)) {
        zip::fail("der Zielordner " + quoted(destinationFolder.string()) + " ist nicht leer");
    }
    if (destinationFolder.has_parent_path()) {
        fs::create_directories(destinationFolder.parent_path());
    }
    // Private from the start: other users of a shared temporary folder must not read transcripts.
    if (::mkdir(destinationFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        throwFileError("create dir", destinationFolder, errno);
    }
    try {
        // Every header is checked before the first byte is written.
        const std::vector<ArchiveEntry> plan = planExtraction(zip);
        extractPlanned(zip, destinationFolder, plan, std::vector<bool>(plan.size(), true));
    } catch (...) {
        // A refused or broken package leaves nothing behind, not even the folder.
        std::error_code ignored;
        fs::remove_all(destinationFolder, ignored);
        throw;
    }
}

} // namespace wk
