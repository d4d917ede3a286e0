#include "package/ZipWriter.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/Interruption.h"
#include "package/SafeNames.h"
#include "package/ZipCommon.h"

namespace wk {

namespace fs = std::filesystem;
using zip::libraryReason;
using zip::Utf8Names;

struct ZipWriter::Impl {
    fs::path destination;
    fs::path temp;
    std::optional<interruption::CleanupGuard> tempGuard; // an interrupted run removes the temp file
    int fd = -1;
    archive* a = nullptr;
    bool finished = false;
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    std::vector<char> buffer = std::vector<char>(zip::kBufferSize);

    void check(int rc) {
        if (rc < ARCHIVE_WARN)
            zip::fail(libraryReason(a));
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
        tempGuard.reset();
    }

    // Every name once, and never one name as both a file and a folder (no reader could restore
    // that). Folders are known with all their parents.
    void claimFile(const std::string& name) {
        if (!names::isSafeRelativePath(name))
            zip::fail("unzulässiger Eintrag " + quoted(name));
        if (folders.count(name))
            zip::fail("Eintrag " + quoted(name) + " ist zugleich Datei und Ordner");
        if (!files.insert(name).second)
            zip::fail("Eintrag " + quoted(name) + " kommt doppelt vor");
        claimParents(name);
    }

    // Whether the folder is new.
    bool claimFolder(const std::string& name) {
        if (!names::isSafeRelativePath(name))
            zip::fail("unzulässiger Eintrag " + quoted(name));
        if (files.count(name))
            zip::fail("Eintrag " + quoted(name) + " ist zugleich Datei und Ordner");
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
                zip::fail("Eintrag " + quoted(parent) + " ist zugleich Datei und Ordner");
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
    z.tempGuard.emplace(z.temp);
    z.fd = ::open(z.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (z.fd < 0) {
        int err = errno;
        z.temp.clear();
        z.tempGuard.reset();
        throwFileError("write", zipFile, err);
    }
    z.a = archive_write_new();
    try {
        z.check(archive_write_set_format_zip(z.a));
        z.check(archive_write_set_options(z.a, "zip:compression=deflate,zip:hdrcharset=UTF-8"));
        z.check(archive_write_set_bytes_per_block(z.a, static_cast<int>(zip::kBufferSize)));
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
            zip::fail(libraryReason(z.a));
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
        throwFileError("read", source, errno);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{in};
    struct stat st {};
    if (::fstat(in, &st) != 0)
        throwFileError("read", source, errno);
    if (!S_ISREG(st.st_mode))
        throwFileError("read", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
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
            throwFileError("read", source, errno);
        }
        if (n == 0)
            zip::fail(quoted(source.string()) + " wurde beim Lesen kürzer");
        const char* p = z.buffer.data();
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            la_ssize_t w = archive_write_data(z.a, p, left);
            if (w < 0)
                zip::fail(libraryReason(z.a));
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
            throwFileError("write", z.destination, errno);
        int fd = z.fd;
        z.fd = -1;
        if (::close(fd) != 0)
            throwFileError("write", z.destination, errno);
        if (::rename(z.temp.c_str(), z.destination.c_str()) != 0)
            throwFileError("rename", z.destination, errno);
    } catch (...) {
        z.discard();
        throw;
    }
    z.temp.clear();
    z.tempGuard.reset();
    z.finished = true;
}

} // namespace wk
