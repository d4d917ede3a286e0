#include "package/ZipArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 18;
constexpr const char* kPrefix = "ZIP fehlgeschlagen: ";

[[noreturn]] void zipFailure(const std::string& reason) {
    throw TransferError(kPrefix + reason);
}

[[noreturn]] void fileFailure(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// libarchive turns entry names into the thread's multibyte encoding; under the "C" locale a
// non-ASCII name cannot be had at all. Names are UTF-8 throughout this program, so the archive
// calls run with a UTF-8 character type on this thread, whatever the process locale is.
class Utf8Names {
  public:
    Utf8Names() {
        static const locale_t utf8 = [] {
            for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"})
                if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t(nullptr)))
                    return l;
            return locale_t(nullptr);
        }();
        if (utf8)
            previous_ = ::uselocale(utf8);
    }
    ~Utf8Names() {
        if (previous_)
            ::uselocale(previous_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t previous_ = nullptr;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The library's reason in German where it is a common one, else its own words.
std::string libraryReason(archive* a) {
    const char* raw = archive_error_string(a);
    std::string message = trimmed(raw ? raw : "");
    int err = archive_errno(a);
    if (contains(message, "Unrecognized archive format") || contains(message, "not a zip") ||
        contains(message, "Invalid central directory signature") ||
        contains(message, "end-of-central-directory"))
        return "keine ZIP-Datei";
    if (contains(message, "runcated") || contains(message, "Damaged") || contains(message, "Premature end") ||
        contains(message, "decompression failed"))
        return "die ZIP-Datei ist unvollständig oder beschädigt";
    if (contains(message, "CRC") || contains(message, "checksum"))
        return "Prüfsumme stimmt nicht";
    if (contains(message, "ncrypt") || contains(message, "assphrase"))
        return "verschlüsselte Einträge werden nicht unterstützt";
    if (contains(message, "Unsupported ZIP compression") || contains(message, "compression method"))
        return "nicht unterstützte Komprimierungsart";
    // System errors (a full disk while writing, say) read better in the user's language.
    // (The library reports its own format and usage problems as EILSEQ and EINVAL.)
    if (err > 0 && err != EILSEQ && err != EINVAL)
        return errnoText(err);
    return message.empty() ? "unbekannter Fehler" : message;
}

// An entry name as shown in a message: control characters and broken UTF-8 would garble the text.
std::string shown(std::string_view name) {
    std::string out;
    for (unsigned char c : name)
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    if (!text::isValidUtf8(out)) {
        std::string ascii;
        for (unsigned char c : out)
            ascii += c < 0x80 ? static_cast<char>(c) : '?';
        return ascii;
    }
    return out;
}

std::string inQuotes(std::string_view name) {
    return "„" + shown(name) + "“";
}

// A name this program itself may put into a ZIP: relative, "/" separators, no empty, "." or ".."
// component, no control characters.
bool isCleanRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view component = name.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Writing

struct ZipWriter::Impl {
    fs::path destination;
    fs::path temp;
    int fd = -1;
    archive* a = nullptr;
    bool finished = false;
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    std::vector<char> buffer = std::vector<char>(kBufferSize);

    void check(int rc) {
        if (rc < ARCHIVE_WARN)
            zipFailure(libraryReason(a));
    }

    void discard() {
        if (a) {
            archive_write_free(a); // also closes; the temp file is removed right after
            a = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (!temp.empty()) {
            ::unlink(temp.c_str());
            temp.clear();
        }
    }

    // Every name once, and never one name as both a file and a folder (no reader could restore
    // that). Folders are known with all their parents.
    void claimFile(const std::string& name) {
        if (!isCleanRelativeName(name))
            zipFailure("unzulässiger Eintrag " + inQuotes(name));
        if (folders.count(name))
            zipFailure("Eintrag " + inQuotes(name) + " ist zugleich Datei und Ordner");
        if (!files.insert(name).second)
            zipFailure("Eintrag " + inQuotes(name) + " kommt doppelt vor");
        claimParents(name);
    }

    // Whether the folder is new.
    bool claimFolder(const std::string& name) {
        if (!isCleanRelativeName(name))
            zipFailure("unzulässiger Eintrag " + inQuotes(name));
        if (files.count(name))
            zipFailure("Eintrag " + inQuotes(name) + " ist zugleich Datei und Ordner");
        if (!folders.insert(name).second)
            return false;
        claimParents(name);
        return true;
    }

    void claimParents(const std::string& name) {
        for (auto slash = name.rfind('/'); slash != std::string::npos && slash > 0;
             slash = name.rfind('/', slash - 1)) {
            std::string parent = name.substr(0, slash);
            if (files.count(parent))
                zipFailure("Eintrag " + inQuotes(parent) + " ist zugleich Datei und Ordner");
            if (!folders.insert(parent).second)
                break; // its parents are known already
        }
    }

    archive_entry* newEntry(const std::string& name, mode_t type, mode_t permissions, std::time_t mtime) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname_utf8(e, name.c_str());
        archive_entry_set_filetype(e, type);
        archive_entry_set_perm(e, permissions);
        archive_entry_set_mtime(e, mtime, 0);
        return e;
    }
};

ZipWriter::ZipWriter(const fs::path& zipFile) : impl_(std::make_unique<Impl>()) {
    Utf8Names utf8Names;
    Impl& z = *impl_;
    z.destination = zipFile;
    // The ZIP grows next to its destination and replaces it only when complete, so a failure
    // never leaves a partial file nor touches an older one.
    fs::path dir = zipFile.has_parent_path() ? zipFile.parent_path() : fs::path(".");
    // Short and fixed, so even a destination name near the length limit gets a valid neighbour.
    z.temp = dir / (".wanderkiste-" + newUuid().substr(0, 8) + ".zip.tmp");
    z.fd = ::open(z.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (z.fd < 0) {
        int err = errno;
        z.temp.clear();
        fileFailure("write", zipFile, err);
    }
    z.a = archive_write_new();
    try {
        z.check(archive_write_set_format_zip(z.a));
        z.check(archive_write_set_options(z.a, "zip:compression=deflate,zip:hdrcharset=UTF-8"));
        z.check(archive_write_set_bytes_per_block(z.a, static_cast<int>(kBufferSize)));
        z.check(archive_write_set_bytes_in_last_block(z.a, 1));
        z.check(archive_write_open_fd(z.a, z.fd));
    } catch (...) {
        z.discard();
        throw;
    }
}

ZipWriter::~ZipWriter() {
    Utf8Names utf8Names;
    if (impl_ && !impl_->finished)
        impl_->discard();
}

void ZipWriter::addDirectory(std::string_view entryName) {
    Utf8Names utf8Names;
    Impl& z = *impl_;
    std::string name(entryName);
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    if (!z.claimFolder(name))
        return; // one entry per folder, however often it is asked for
    archive_entry* e = z.newEntry(name + "/", AE_IFDIR, 0755, std::time(nullptr));
    int rc = archive_write_header(z.a, e);
    archive_entry_free(e);
    z.check(rc);
}

void ZipWriter::addBytes(std::string_view entryName, std::string_view bytes) {
    Utf8Names utf8Names;
    Impl& z = *impl_;
    std::string name(entryName);
    z.claimFile(name);
    archive_entry* e = z.newEntry(name, AE_IFREG, 0644, std::time(nullptr));
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    int rc = archive_write_header(z.a, e);
    archive_entry_free(e);
    z.check(rc);
    while (!bytes.empty()) {
        la_ssize_t n = archive_write_data(z.a, bytes.data(), bytes.size());
        if (n < 0)
            zipFailure(libraryReason(z.a));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ZipWriter::addFile(std::string_view entryName, const fs::path& source) {
    Utf8Names utf8Names;
    Impl& z = *impl_;
    std::string name(entryName);
    // O_NONBLOCK keeps a FIFO from stalling the open; only regular files are read.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        fileFailure("read", source, errno);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{in};
    struct stat st {};
    if (::fstat(in, &st) != 0)
        fileFailure("read", source, errno);
    if (!S_ISREG(st.st_mode))
        fileFailure("read", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

    z.claimFile(name);
    archive_entry* e = z.newEntry(name, AE_IFREG, st.st_mode & 0777, st.st_mtime);
    archive_entry_set_size(e, static_cast<la_int64_t>(st.st_size));
    int rc = archive_write_header(z.a, e);
    archive_entry_free(e);
    z.check(rc);

    // Exactly the size announced in the header: a file that grows meanwhile (a transcript still
    // being appended to) is stored as it was when it was opened.
    auto remaining = static_cast<std::uint64_t>(st.st_size);
    while (remaining > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, z.buffer.size()));
        ssize_t n = ::read(in, z.buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fileFailure("read", source, errno);
        }
        if (n == 0)
            zipFailure(inQuotes(source.string()) + " wurde beim Lesen kürzer");
        const char* p = z.buffer.data();
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            la_ssize_t w = archive_write_data(z.a, p, left);
            if (w < 0)
                zipFailure(libraryReason(z.a));
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        remaining -= static_cast<std::uint64_t>(n);
    }
}

void ZipWriter::finish() {
    Utf8Names utf8Names;
    Impl& z = *impl_;
    if (z.finished)
        return;
    try {
        z.check(archive_write_close(z.a));
        archive_write_free(z.a);
        z.a = nullptr;
        if (::fsync(z.fd) != 0)
            fileFailure("write", z.destination, errno);
        int fd = z.fd;
        z.fd = -1;
        if (::close(fd) != 0)
            fileFailure("write", z.destination, errno);
        if (::rename(z.temp.c_str(), z.destination.c_str()) != 0)
            fileFailure("rename", z.destination, errno);
    } catch (...) {
        z.discard();
        throw;
    }
    z.temp.clear();
    z.finished = true;
}

namespace {

void addTree(ZipWriter& writer, const fs::path& folder, const std::string& prefix) {
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return x.path().filename() < y.path().filename(); });
    for (const auto& entry : entries) {
        std::string name = prefix + entry.path().filename().string();
        auto status = entry.symlink_status();
        if (fs::is_directory(status)) {
            writer.addDirectory(name);
            addTree(writer, entry.path(), name + "/");
        } else if (fs::is_regular_file(status)) {
            writer.addFile(name, entry.path());
        }
        // Links and special files are not packed: the archive holds plain files and folders.
    }
}

} // namespace

void createArchive(const fs::path& sourceFolder, const fs::path& destinationZip) {
    ZipWriter writer(destinationZip);
    addTree(writer, sourceFolder, "");
    writer.finish();
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

struct ReadArchive {
    archive* a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};

void openForReading(ReadArchive& r, const fs::path& zip) {
    archive_read_support_format_zip_seekable(r.a);
    if (archive_read_open_filename(r.a, zip.c_str(), kBufferSize) != ARCHIVE_OK) {
        int err = archive_errno(r.a);
        if (err == ENOENT || err == EACCES || err == EISDIR)
            fileFailure("read", zip, err);
        std::string reason = libraryReason(r.a);
        // Without its directory at the end the library cannot tell a cut-off ZIP from anything
        // else; one that starts like a ZIP was most likely cut off (an interrupted download).
        if (reason == "keine ZIP-Datei") {
            char head[4] = {};
            int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (::read(fd, head, sizeof head) == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0)
                    reason = "die ZIP-Datei ist unvollständig oder beschädigt";
                ::close(fd);
            }
        }
        zipFailure(reason);
    }
}

struct PlannedEntry {
    std::string name; // relative, "/" separators, no trailing "/"
    bool isDirectory = false;
    std::optional<std::int64_t> size;
    std::time_t mtime = 0;
    mode_t permissions = 0644;
};

// The entry's name as UTF-8 bytes; nothing when the name cannot be had as UTF-8.
std::optional<std::string> entryName(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e))
        return std::string(utf8);
    if (const char* raw = archive_entry_pathname(e))
        if (text::isValidUtf8(raw))
            return std::string(raw);
    return std::nullopt;
}

bool hasDriveOrUncPrefix(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return true;
    return name.starts_with("//") || name.starts_with("\\\\");
}

// Reads every header first and refuses the whole package before anything is written.
std::vector<PlannedEntry> planExtraction(const fs::path& zip) {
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
        if (rc == ARCHIVE_EOF)
            break;
        if (rc < ARCHIVE_WARN)
            zipFailure(libraryReason(r.a));
        auto name = entryName(e);
        if (!name)
            zipFailure("unzulässiger Eintrag " +
                       inQuotes(archive_entry_pathname(e) ? archive_entry_pathname(e) : ""));
        if (rc == ARCHIVE_WARN) {
            // A header the library had to second-guess (sizes that disagree, say) is not trusted.
            const char* why = archive_error_string(r.a);
            if (why && contains(why, "size"))
                zipFailure("Eintrag " + inQuotes(*name) + " hat widersprüchliche Größenangaben");
            zipFailure("Eintrag " + inQuotes(*name) + ": " + libraryReason(r.a));
        }
        if (archive_entry_is_encrypted(e))
            zipFailure("verschlüsselte Einträge werden nicht unterstützt (" + inQuotes(*name) + ")");
        bool link = archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr;
        std::optional<std::int64_t> size;
        if (archive_entry_size_is_set(e))
            size = archive_entry_size(e);
        raws.push_back(
            {*name, archive_entry_filetype(e), link, size, archive_entry_mtime(e), archive_entry_perm(e)});
    }

    // A ZIP written on Windows may separate with "\" throughout; anywhere else "\" is refused.
    bool anySlash = std::any_of(raws.begin(), raws.end(),
                                [](const Raw& x) { return x.name.find('/') != std::string::npos; });

    std::vector<PlannedEntry> plan;
    std::unordered_set<std::string> seen;
    for (const Raw& raw : raws) {
        const std::string& original = raw.name;
        if (raw.link || raw.type == AE_IFLNK)
            zipFailure("Verknüpfung " + inQuotes(original) + " wird nicht entpackt");
        if (raw.type != AE_IFREG && raw.type != AE_IFDIR)
            zipFailure("Eintrag " + inQuotes(original) + " ist weder Datei noch Ordner");
        if (original.empty() || hasDriveOrUncPrefix(original) || original.front() == '/' ||
            original.front() == '\\')
            zipFailure("unzulässiger Eintrag " + inQuotes(original));
        std::string name = original;
        if (!anySlash)
            std::replace(name.begin(), name.end(), '\\', '/');
        bool isDirectory = raw.type == AE_IFDIR || name.back() == '/';
        if (name.back() == '/')
            name.pop_back();
        if (!isCleanRelativeName(name))
            zipFailure("unzulässiger Eintrag " + inQuotes(original));
        if (!seen.insert(name).second)
            zipFailure("Eintrag " + inQuotes(original) + " kommt doppelt vor");
        if (raw.size && *raw.size < 0)
            zipFailure("unzulässiger Eintrag " + inQuotes(original));
        plan.push_back({name, isDirectory, isDirectory ? std::optional<std::int64_t>(0) : raw.size, raw.mtime,
                        raw.permissions});
    }
    return plan;
}

std::optional<std::uint64_t> freeSpace(const fs::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens (creating as needed) the folder `relative` below the root, one component at a time and
// never through a link, so nothing can lead the extraction outside the root.
Fd openFolderBelow(int rootFd, std::string_view relative, const fs::path& root) {
    Fd current(::dup(rootFd));
    if (current.fd < 0)
        fileFailure("open", root, errno);
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        std::string component(relative.substr(start, end - start));
        fs::path shownPath = root / std::string(relative.substr(0, end));
        if (::mkdirat(current.fd, component.c_str(), 0755) != 0 && errno != EEXIST)
            fileFailure("create dir", shownPath, errno);
        Fd next(::openat(current.fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0)
            fileFailure("create dir", shownPath, errno);
        current = std::move(next);
        start = end + 1;
    }
    return current;
}

void extractPlanned(const fs::path& zip, const fs::path& root, const std::vector<PlannedEntry>& plan) {
    Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.fd < 0)
        fileFailure("open", root, errno);

    std::uint64_t available = freeSpace(root).value_or(UINT64_MAX);
    std::uint64_t declared = 0;
    for (const auto& p : plan) {
        // Compared before adding: a few entries declaring near 2^63 bytes each would otherwise
        // wrap the sum around to a small number and pass.
        const auto size = static_cast<std::uint64_t>(p.size.value_or(0));
        if (size > available - declared)
            zipFailure("nicht genug freier Speicherplatz zum Entpacken");
        declared += size;
    }
    // Entries without a declared size may use what the declared ones leave.
    std::uint64_t spare = available - declared;

    ReadArchive r;
    openForReading(r, zip);
    std::vector<char> buffer(kBufferSize);
    archive_entry* e = nullptr;
    for (const PlannedEntry& entry : plan) {
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF)
            zipFailure("die ZIP-Datei ist unvollständig oder beschädigt");
        if (rc < ARCHIVE_WARN)
            zipFailure(libraryReason(r.a));

        if (entry.isDirectory) {
            openFolderBelow(rootFd.fd, entry.name, root);
            continue;
        }
        auto slash = entry.name.rfind('/');
        std::string parent = slash == std::string::npos ? std::string() : entry.name.substr(0, slash);
        std::string leaf = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
        Fd folder = openFolderBelow(rootFd.fd, parent, root);
        fs::path target = root / entry.name;
        mode_t mode = (entry.permissions & 0777) | 0600;
        Fd out(::openat(folder.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.fd < 0)
            fileFailure("write", target, errno);

        std::uint64_t written = 0;
        for (;;) {
            la_ssize_t n = archive_read_data(r.a, buffer.data(), buffer.size());
            if (n < 0)
                zipFailure(libraryReason(r.a));
            if (n == 0)
                break;
            written += static_cast<std::uint64_t>(n);
            if (entry.size) {
                if (written > static_cast<std::uint64_t>(*entry.size))
                    zipFailure("Eintrag " + inQuotes(entry.name) + " ist größer als angegeben");
            } else if (written > spare) {
                zipFailure("nicht genug freier Speicherplatz zum Entpacken");
            }
            const char* p = buffer.data();
            auto left = static_cast<std::size_t>(n);
            while (left > 0) {
                ssize_t w = ::write(out.fd, p, left);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    fileFailure("write", target, errno);
                }
                p += w;
                left -= static_cast<std::size_t>(w);
            }
        }
        if (!entry.size)
            spare -= written;
        struct timespec times[2] = {{0, UTIME_OMIT}, {entry.mtime, 0}};
        ::futimens(out.fd, times);
    }
}

} // namespace

void extractArchive(const fs::path& zip, const fs::path& destinationFolder) {
    Utf8Names utf8Names;
    std::error_code ec;
    if (entryExists(destinationFolder) && !fs::is_empty(destinationFolder, ec))
        zipFailure("der Zielordner " + inQuotes(destinationFolder.string()) + " ist nicht leer");
    fs::create_directories(destinationFolder);
    try {
        // Every header is checked before the first byte is written.
        std::vector<PlannedEntry> plan = planExtraction(zip);
        extractPlanned(zip, destinationFolder, plan);
    } catch (...) {
        // A refused or broken package leaves nothing behind, not even the folder.
        std::error_code ignored;
        fs::remove_all(destinationFolder, ignored);
        throw;
    }
}

} // namespace wk
