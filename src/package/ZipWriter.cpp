#include "package/ZipWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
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

#include <libdeflate.h>
#include <zlib.h>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/Interruption.h"
#include "package/AgeEncryption.h"
#include "package/SafeNames.h"
#include "package/ZipCommon.h"
#include "package/ZipFormat.h"

namespace wk {

namespace fs = std::filesystem;

// Why a writer of our own: the archive library compresses inside its writer on the calling thread
// and cannot take data compressed elsewhere, which leaves all but one core idle. Here entries are
// compressed on every core and written strictly in the order they were added, so the package's
// bytes depend neither on the number of threads nor on timing. The format written is the plain
// subset every reader knows: local headers with the sizes filled in (no data descriptors), deflate
// or stored, Zip64 records only where a size, an offset or the entry count needs them, UTF-8 names
// flagged as such, DOS times plus the exact Unix modification time, Unix permissions. Only an
// encrypted package, which is written strictly forward, gives its large entries data descriptors.
namespace {

using namespace zip;

// An entry up to this size is compressed in one call; a larger one in pieces of kPieceSize, each
// primed with the 32 KiB before it, so its pieces too are compressed side by side.
constexpr std::uint64_t kWholeLimit = 16u << 20;
constexpr std::uint64_t kPieceSize = 4u << 20;
constexpr std::size_t kWindow = 32u << 10;
// Source bytes read but not yet written; past it the caller waits for the oldest entry. Together
// with the compressed copies this bounds the writer's memory whatever the sizes of the files.
constexpr std::uint64_t kBytesInFlight = 48u << 20;
constexpr std::size_t kJobsInFlight = 256;
// Deflate level. Measured on generated transcripts with libdeflate: level 4 compresses at about
// twice the speed of level 6 to about 5 % more bytes (still within a tenth of `zip -6`); levels
// 1 to 3 are hardly faster on this kind of text and approach that tenth.
constexpr int kLevel = 4;
// Entries this large carry their sizes as Zip64 from the local header on (deflate can grow data by
// a little, so the limit sits below 4 GiB).
constexpr std::uint64_t kZip64Local = 0xFF000000u;

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & kMax32));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t clamp32(std::uint64_t v) {
    return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
}

// MS-DOS date and time in local time, as readers show it; clamped to the years DOS can hold.
std::uint32_t dosTime(std::time_t t) {
    std::tm tm{};
    if (!::localtime_r(&t, &tm) || tm.tm_year < 80) {
        return (0u << 25) | (1u << 21) | (1u << 16); // 1980-01-01 00:00
    }
    if (tm.tm_year > 207) {
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    }
    return (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) |
           (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
           (static_cast<std::uint32_t>(tm.tm_mday) << 16) | (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
           (static_cast<std::uint32_t>(tm.tm_min) << 5) | (static_cast<std::uint32_t>(tm.tm_sec) / 2);
}

// An open source file shared by the pieces of one entry.
struct Source {
    FileHandle handle;
    fs::path path;
    std::uint64_t size = 0;
    ZipWriter::Filter filter = {}; // what the entry makes of the content, if anything
};

// One unit of compression: a whole entry, or one piece of a large one.
struct Job {
    // What to compress: `bytes` (addBytes), or [offset, offset + length) of `source`.
    std::string bytes;
    std::shared_ptr<Source> source;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool pieced = false; // a piece of a large entry (zlib with dictionary) rather than a whole one
    bool last = true;
    // Results.
    std::string out;
    bool stored = false;
    std::uint32_t crc = 0;
    std::uint64_t produced = 0; // the entry's bytes this job made: `length`, unless filtered
    std::exception_ptr error;
    bool done = false;
};

// Reads exactly [offset, offset + length) of the source; a file that shrank is reported.
void readRange(const Source& source, std::uint64_t offset, char* into, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(source.handle.get(), into + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError("read", source.path, errno);
        }
        if (n == 0) {
            zip::fail(quoted(source.path.string()) + " wurde beim Lesen kürzer");
        }
        got += static_cast<std::size_t>(n);
    }
}

void compressWhole(Job& job, libdeflate_compressor* compressor) {
    std::string input;
    if (job.source) {
        input.resize(job.length);
        readRange(*job.source, 0, input.data(), input.size());
        if (std::string filtered; job.source->filter && job.source->filter(input, filtered)) {
            input = std::move(filtered);
        }
    } else {
        input = std::move(job.bytes);
    }
    job.produced = input.size();
    job.crc = libdeflate_crc32(0, input.data(), input.size());
    if (input.empty()) {
        job.stored = true;
        return;
    }
    job.out.resize(libdeflate_deflate_compress_bound(compressor, input.size()));
    std::size_t n =
        libdeflate_deflate_compress(compressor, input.data(), input.size(), job.out.data(), job.out.size());
    if (n == 0 || n >= input.size()) {
        job.out = std::move(input); // incompressible: stored as it is
        job.stored = true;
    } else {
        job.out.resize(n);
    }
}

// One piece of a large entry, the way parallel gzip does it: a raw deflate stream primed with
// `dictionary` (the 32 KiB before the piece), ended by a sync flush (byte-aligned, not final) except
// for the last piece. Concatenated in order the pieces are one valid deflate stream.
void deflatePiece(Job& job, std::string_view dictionary, std::string_view input) {
    const auto* piece = reinterpret_cast<const Bytef*>(input.data());
    job.crc = libdeflate_crc32(0, piece, input.size());
    job.produced = input.size();

    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        zip::fail("Komprimierung nicht möglich");
    }
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    if (!dictionary.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                    static_cast<uInt>(dictionary.size())) != Z_OK) {
        zip::fail("Komprimierung nicht möglich");
    }
    job.out.resize(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<Bytef*>(piece);
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(job.out.data());
    z.avail_out = static_cast<uInt>(job.out.size());
    int rc = deflate(&z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_ERROR || z.avail_in != 0 || (job.last && rc != Z_STREAM_END)) {
        zip::fail("Komprimierung nicht möglich");
    }
    job.out.resize(job.out.size() - z.avail_out);
}

// Where the first line that starts at `at` or later starts: after the first line feed at at - 1 or
// later, or the end of the file.
std::uint64_t lineStartFrom(const Source& source, std::uint64_t at) {
    if (at == 0) {
        return 0;
    }
    std::string buffer(64u << 10, '\0');
    for (std::uint64_t p = at - 1; p < source.size; p += buffer.size()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), source.size - p));
        readRange(source, p, buffer.data(), n);
        const auto lineFeed = std::string_view(buffer.data(), n).find('\n');
        if (lineFeed != std::string_view::npos) {
            return p + lineFeed + 1;
        }
    }
    return source.size;
}

void compressPiece(Job& job) {
    const Source& source = *job.source;
    if (!source.filter) {
        const std::size_t dictionary = static_cast<std::size_t>(std::min<std::uint64_t>(job.offset, kWindow));
        std::string input(dictionary + job.length, '\0');
        readRange(source, job.offset - dictionary, input.data(), input.size());
        deflatePiece(job, std::string_view(input).substr(0, dictionary),
                     std::string_view(input).substr(dictionary));
        return;
    }
    // A filtered piece holds the lines that start in its range, whole, so the filter sees whole
    // lines. It has no dictionary: the bytes before it are only known once the piece before is
    // filtered.
    const std::uint64_t begin = lineStartFrom(source, job.offset);
    const std::uint64_t end =
        job.last ? source.size : std::max(begin, lineStartFrom(source, job.offset + job.length));
    std::string input(end - begin, '\0');
    readRange(source, begin, input.data(), input.size());
    std::string filtered;
    deflatePiece(job, {}, source.filter(input, filtered) ? filtered : input);
}

// Everything the central directory needs about an entry.
struct Record {
    std::string name;
    bool folder = false;
    bool stored = false;
    bool zip64Local = false;
    bool described = false; // its CRC and sizes follow its data (a data descriptor)
    std::uint32_t mode = 0;
    std::uint32_t dos = 0;
    std::int64_t mtime = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    std::uint64_t offset = 0;
};

// An entry waiting to be written: its record and the jobs that make its data (none for a folder).
struct Pending {
    Record record;
    std::vector<std::shared_ptr<Job>> jobs;
    std::size_t written = 0; // jobs already written
    bool filtered = false;   // its size is known only from its jobs
};

bool hasUnixTime(std::int64_t t) {
    return t >= 0 && t <= 0x7FFFFFFF;
}

} // namespace

struct ZipWriter::Impl {
    fs::path destination;
    fs::path temp;
    std::optional<interruption::CleanupGuard> tempGuard; // an interrupted run removes the temp file
    int fd = -1;
    // Set when the package is written encrypted: everything goes through it, nothing is written
    // back, so a large entry carries its CRC and sizes after its data.
    std::optional<AgeEncryptingSink> encrypted;
    bool finished = false;
    std::exception_ptr broken; // the first failure; the ZIP is not usable after it
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;

    // Output: buffered, with the position of the next byte.
    std::string buffer;
    std::uint64_t position = 0;
    std::vector<Record> written;

    // The compressing threads and their queue.
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable jobDone;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::thread> workers;
    bool stopping = false;

    // Entries in the order they were added; the front one is written next.
    std::deque<Pending> pending;
    std::uint64_t bytesInFlight = 0;
    std::size_t jobsInFlight = 0;

    Impl() { buffer.reserve(1u << 20); }

    ~Impl() { stopWorkers(); }

    void startWorkers() {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned k = 0; k < n; ++k) {
            workers.emplace_back([this] { work(); });
        }
    }

    void stopWorkers() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        workAvailable.notify_all();
        for (auto& t : workers) {
            t.join();
        }
        workers.clear();
    }

    void work() {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                workAvailable.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) {
                    break;
                }
                job = std::move(queue.front());
                queue.pop_front();
            }
            try {
                if (!compressor) {
                    zip::fail("Komprimierung nicht möglich");
                }
                if (job->pieced) {
                    compressPiece(*job);
                } else {
                    compressWhole(*job, compressor);
                }
            } catch (...) {
                job->error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                job->done = true;
            }
            jobDone.notify_all();
        }
        libdeflate_free_compressor(compressor);
    }

    void discard() {
        stopWorkers();
        pending.clear();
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
        if (!names::isSafeRelativePath(name)) {
            zip::fail("unzulässiger Eintrag " + quoted(name));
        }
        if (folders.count(name)) {
            zip::fail("Eintrag " + quoted(name) + " ist zugleich Datei und Ordner");
        }
        if (!files.insert(name).second) {
            zip::fail("Eintrag " + quoted(name) + " kommt doppelt vor");
        }
        claimParents(name);
    }

    // Whether the folder is new.
    bool claimFolder(const std::string& name) {
        if (!names::isSafeRelativePath(name)) {
            zip::fail("unzulässiger Eintrag " + quoted(name));
        }
        if (files.count(name)) {
            zip::fail("Eintrag " + quoted(name) + " ist zugleich Datei und Ordner");
        }
        if (!folders.insert(name).second) {
            return false;
        }
        claimParents(name);
        return true;
    }

    void claimParents(const std::string& name) {
        for (auto slash = name.rfind('/'); slash != std::string::npos && slash > 0;
             slash = name.rfind('/', slash - 1)) {
            std::string parent = name.substr(0, slash);
            if (files.count(parent)) {
                zip::fail("Eintrag " + quoted(parent) + " ist zugleich Datei und Ordner");
            }
            if (!folders.insert(parent).second) {
                break; // its parents are known already
            }
        }
    }

    void checkUsable() {
        if (broken) {
            std::rethrow_exception(broken);
        }
        if (finished) {
            zip::fail("das Paket ist schon abgeschlossen");
        }
    }

    // ---- output ----

    void flush() {
        if (encrypted) {
            encrypted->write(buffer);
        } else {
            writeAll(fd, buffer, destination);
        }
        buffer.clear();
    }

    void emit(std::string_view bytes) {
        if (buffer.size() + bytes.size() > buffer.capacity()) {
            flush();
            if (bytes.size() >= buffer.capacity()) {
                buffer.assign(bytes);
                flush();
                position += bytes.size();
                return;
            }
        }
        buffer.append(bytes);
        position += bytes.size();
    }

    void patch(std::uint64_t at, const std::string& bytes) {
        flush();
        if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(bytes.size())) {
            throwFileError("write", destination, errno ? errno : EIO);
        }
    }

    static std::string timeExtra(const Record& r) {
        std::string extra;
        if (!hasUnixTime(r.mtime)) {
            return extra;
        }
        put16(extra, kUnixTimeExtraId); // the modification time to the second, in UTC
        put16(extra, 5);
        extra += '\x01';
        put32(extra, static_cast<std::uint32_t>(r.mtime));
        return extra;
    }

    // The local header; with `zip64Local` its sizes sit in a Zip64 field that patchSizes can fix.
    void writeLocalHeader(Record& r) {
        r.offset = position;
        std::string h;
        put32(h, kLocalHeaderSignature);
        // A described entry's values are not known yet: zero here, and in its descriptor.
        const std::uint64_t size = r.described ? 0 : r.size;
        const std::uint64_t compressed = r.described ? 0 : r.compressed;
        put16(h, r.zip64Local ? kVersionZip64 : kVersionPlain);
        put16(h, flags(r));
        put16(h, r.stored ? kMethodStored : kMethodDeflate);
        put32(h, r.dos);
        put32(h, r.described ? 0 : r.crc);
        put32(h, r.zip64Local ? kMax32 : static_cast<std::uint32_t>(compressed));
        put32(h, r.zip64Local ? kMax32 : static_cast<std::uint32_t>(size));
        std::string extra;
        if (r.zip64Local) {
            put16(extra, kZip64ExtraId);
            put16(extra, 16);
            put64(extra, size);
            put64(extra, compressed);
        }
        extra += timeExtra(r);
        put16(h, static_cast<std::uint32_t>(r.name.size()));
        put16(h, static_cast<std::uint32_t>(extra.size()));
        h += r.name;
        h += extra;
        emit(h);
    }

    static std::uint32_t flags(const Record& r) {
        return kFlagUtf8Names | (r.described ? kFlagDataDescriptor : 0u);
    }

    // A pieced entry's CRC and compressed size (and a filtered one's size) are known only after
    // its last piece: written back into its local header, or after its data when nothing can be
    // written back.
    void writeSizes(const Record& r) {
        if (!r.described) {
            patchSizes(r);
            return;
        }
        std::string d;
        put32(d, kDataDescriptorSignature);
        put32(d, r.crc);
        if (r.zip64Local) {
            put64(d, r.compressed);
            put64(d, r.size);
        } else {
            put32(d, static_cast<std::uint32_t>(r.compressed));
            put32(d, static_cast<std::uint32_t>(r.size));
        }
        emit(d);
    }

    void patchSizes(const Record& r) {
        std::string crc;
        put32(crc, r.crc);
        if (r.zip64Local) {
            patch(r.offset + 14, crc);
            std::string sizes;
            put64(sizes, r.size);
            put64(sizes, r.compressed);
            patch(r.offset + 30 + r.name.size() + 4, sizes);
        } else {
            put32(crc, static_cast<std::uint32_t>(r.compressed));
            put32(crc, static_cast<std::uint32_t>(r.size));
            patch(r.offset + 14, crc);
        }
    }

    // Writes what is ready at the front, in order; with `wait`, waits for the front entry first.
    void drain(bool wait) {
        while (!pending.empty()) {
            Pending& p = pending.front();
            while (p.written < p.jobs.size()) {
                std::shared_ptr<Job>& job = p.jobs[p.written];
                {
                    std::unique_lock lock(mutex);
                    if (!job->done && !wait) {
                        return;
                    }
                    jobDone.wait(lock, [&] { return job->done; });
                }
                if (job->error) {
                    std::rethrow_exception(job->error);
                }
                Record& r = p.record;
                if (p.written == 0) {
                    // A whole entry's header is final; a pieced one's is fixed up at its end.
                    r.described = encrypted && p.jobs.size() > 1;
                    r.stored = job->stored;
                    r.crc = job->crc;
                    r.compressed = job->out.size();
                    if (p.filtered) {
                        r.size = job->produced;
                    }
                    writeLocalHeader(r);
                } else {
                    r.crc = static_cast<std::uint32_t>(
                        crc32_combine(r.crc, job->crc, static_cast<z_off_t>(job->produced)));
                    r.compressed += job->out.size();
                    if (p.filtered) {
                        r.size += job->produced;
                    }
                }
                if (!r.zip64Local && (r.size >= kMax32 || r.compressed >= kMax32)) {
                    zip::fail(quoted(r.name) + " ist umgewandelt zu groß für seinen Eintrag");
                }
                emit(job->out);
                bytesInFlight -= job->length;
                --jobsInFlight;
                job.reset();
                ++p.written;
                if (p.written == p.jobs.size() && p.jobs.size() > 1) {
                    writeSizes(r);
                }
            }
            if (p.jobs.empty()) {
                writeLocalHeader(p.record);
            }
            written.push_back(std::move(p.record));
            pending.pop_front();
        }
    }

    // Keeps the work in flight within bounds, writing what is done on the way.
    void enqueue(Pending entry) {
        pending.push_back(std::move(entry));
        // The entry stays at the back while its jobs are queued (only this adds entries, and it
        // cannot leave the front before all are written). The jobs are taken one at a time: a
        // copy of the whole list would keep every written piece's buffers of a large file alive
        // until the last is queued, as much memory as the file.
        Pending& mine = pending.back();
        for (std::size_t i = 0; i < mine.jobs.size(); ++i) {
            std::shared_ptr<Job> job = mine.jobs[i];
            while (jobsInFlight > 0 &&
                   (bytesInFlight + job->length > kBytesInFlight || jobsInFlight >= kJobsInFlight)) {
                drainOne();
            }
            bytesInFlight += job->length;
            ++jobsInFlight;
            {
                std::lock_guard lock(mutex);
                queue.push_back(job);
            }
            workAvailable.notify_one();
        }
        drain(false);
    }

    // Waits for the oldest job in flight and writes it (and whatever else is ready).
    void drainOne() {
        const std::size_t before = jobsInFlight;
        while (jobsInFlight == before && !pending.empty()) {
            Pending& p = pending.front();
            if (p.written < p.jobs.size()) {
                std::shared_ptr<Job> job = p.jobs[p.written];
                std::unique_lock lock(mutex);
                jobDone.wait(lock, [&] { return job->done; });
            }
            drain(false);
        }
    }

    // Runs `step`; a failure leaves the writer broken, so no later call writes a damaged ZIP.
    template <typename F> void guarded(F&& step) {
        checkUsable();
        try {
            step();
        } catch (...) {
            broken = std::current_exception();
            throw;
        }
    }

    void writeCentralDirectory() {
        const std::uint64_t start = position;
        for (const Record& r : written) {
            const bool bigSize = r.zip64Local || r.size >= kMax32 || r.compressed >= kMax32;
            const bool bigOffset = r.offset >= kMax32;
            std::string extra;
            if (bigSize || bigOffset) {
                put16(extra, kZip64ExtraId);
                put16(extra, (bigSize ? 16 : 0) + (bigOffset ? 8 : 0));
                if (bigSize) {
                    put64(extra, r.size);
                    put64(extra, r.compressed);
                }
                if (bigOffset) {
                    put64(extra, r.offset);
                }
            }
            extra += timeExtra(r);
            std::string h;
            put32(h, kCentralHeaderSignature);
            put16(h, kMadeOnUnix | kVersionZip64);
            put16(h, (bigSize || bigOffset) ? kVersionZip64 : kVersionPlain);
            put16(h, flags(r));
            put16(h, r.stored ? kMethodStored : kMethodDeflate);
            put32(h, r.dos);
            put32(h, r.crc);
            put32(h, bigSize ? kMax32 : static_cast<std::uint32_t>(r.compressed));
            put32(h, bigSize ? kMax32 : static_cast<std::uint32_t>(r.size));
            put16(h, static_cast<std::uint32_t>(r.name.size()));
            put16(h, static_cast<std::uint32_t>(extra.size()));
            put16(h, 0); // comment
            put16(h, 0); // disk
            put16(h, 0); // internal attributes
            put32(h, (r.mode << 16) | (r.folder ? kDosFolderAttribute : 0u));
            put32(h, clamp32(r.offset));
            h += r.name;
            h += extra;
            emit(h);
        }
        const std::uint64_t size = position - start;
        const std::uint64_t count = written.size();
        if (count >= kMax16 || size >= kMax32 || start >= kMax32) {
            const std::uint64_t zip64End = position;
            std::string e;
            put32(e, kZip64EndSignature);
            put64(e, 44);
            put16(e, kMadeOnUnix | kVersionZip64);
            put16(e, kVersionZip64);
            put32(e, 0);
            put32(e, 0);
            put64(e, count);
            put64(e, count);
            put64(e, size);
            put64(e, start);
            put32(e, kZip64LocatorSignature);
            put32(e, 0);
            put64(e, zip64End);
            put32(e, 1);
            emit(e);
        }
        std::string e;
        put32(e, kEndSignature);
        put16(e, 0);
        put16(e, 0);
        put16(e, count >= kMax16 ? kMax16 : static_cast<std::uint32_t>(count));
        put16(e, count >= kMax16 ? kMax16 : static_cast<std::uint32_t>(count));
        put32(e, clamp32(size));
        put32(e, clamp32(start));
        put16(e, 0);
        emit(e);
        flush();
    }
};

ZipWriter::ZipWriter(const fs::path& zipFile, const AgeEncryptTo* encryptTo)
    : impl_(std::make_unique<Impl>()) {
    Impl& z = *impl_;
    z.destination = zipFile;
    // The ZIP grows next to its destination and replaces it only when complete, so a failure
    // never leaves a partial file nor touches an older one.
    fs::path dir = zipFile.has_parent_path() ? zipFile.parent_path() : fs::path(".");
    // Short and fixed, so even a destination name near the length limit gets a valid neighbour.
    z.temp = dir / (".wanderkiste-" + newUuid().substr(0, 8) + ".zip.tmp");
    z.tempGuard.emplace(z.temp);
    // Only for its owner: a package is a copy of the user's conversations.
    z.fd = ::open(z.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (z.fd < 0) {
        int err = errno;
        z.temp.clear();
        z.tempGuard.reset();
        throwFileError("write", zipFile, err);
    }
    if (encryptTo) {
        z.encrypted.emplace(fileSink(z.fd, zipFile), *encryptTo);
    }
    z.startWorkers();
}

ZipWriter::~ZipWriter() {
    if (impl_ && !impl_->finished) {
        impl_->discard();
    }
}

void ZipWriter::addDirectory(std::string_view entryName) {
    Impl& z = *impl_;
    z.checkUsable();
    std::string name(entryName);
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    if (!z.claimFolder(name)) {
        return; // one entry per folder, however often it is asked for
    }
    z.guarded([&] {
        Pending p;
        p.record.name = name + "/";
        p.record.folder = true;
        p.record.stored = true;
        p.record.mode = 040755;
        p.record.mtime = std::time(nullptr);
        p.record.dos = dosTime(static_cast<std::time_t>(p.record.mtime));
        p.record.crc = 0;
        z.enqueue(std::move(p));
    });
}

void ZipWriter::addBytes(std::string_view entryName, std::string_view bytes) {
    Impl& z = *impl_;
    z.checkUsable();
    std::string name(entryName);
    z.claimFile(name);
    z.guarded([&] {
        Pending p;
        p.record.name = name;
        p.record.mode = 0100644;
        p.record.mtime = std::time(nullptr);
        p.record.dos = dosTime(static_cast<std::time_t>(p.record.mtime));
        p.record.size = bytes.size();
        auto job = std::make_shared<Job>();
        job->bytes.assign(bytes);
        job->length = bytes.size();
        p.jobs.push_back(std::move(job));
        z.enqueue(std::move(p));
    });
}

void ZipWriter::addFile(std::string_view entryName, const fs::path& source, Filter filter) {
    Impl& z = *impl_;
    z.checkUsable();
    std::string name(entryName);
    // The checked open: only a regular file is read, a named pipe never waited on.
    OpenedFile opened = openRegularFile(source);
    auto src =
        std::make_shared<Source>(Source{std::move(opened.handle), source, opened.size, std::move(filter)});
    ::posix_fadvise(src->handle.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto mtime = static_cast<std::time_t>(opened.modifiedMillis / 1000); // whole seconds

    z.claimFile(name);
    z.guarded([&] {
        Pending p;
        p.record.name = name;
        p.record.mode = 0100000u | (opened.permissions & 0777);
        p.record.mtime = mtime;
        p.record.dos = dosTime(mtime);
        // Exactly the size seen now: a file that grows meanwhile (a transcript still being
        // appended to) is stored as it was when it was opened.
        const std::uint64_t size = opened.size;
        p.record.size = size;
        p.filtered = static_cast<bool>(src->filter);
        // What a filter makes can be larger than the file; room for that is made well before the
        // limit of the plain header.
        p.record.zip64Local = size >= (p.filtered ? kZip64Local / 4 : kZip64Local);
        if (size <= kWholeLimit) {
            auto job = std::make_shared<Job>();
            job->source = src;
            job->length = size;
            p.jobs.push_back(std::move(job));
        } else {
            for (std::uint64_t at = 0; at < size; at += kPieceSize) {
                auto job = std::make_shared<Job>();
                job->source = src;
                job->offset = at;
                job->length = std::min(kPieceSize, size - at);
                job->pieced = true;
                job->last = at + job->length == size;
                p.jobs.push_back(std::move(job));
            }
        }
        z.enqueue(std::move(p));
    });
}

void ZipWriter::finish() {
    Impl& z = *impl_;
    if (z.finished) {
        return;
    }
    try {
        z.checkUsable();
        z.drain(true);
        z.stopWorkers();
        z.writeCentralDirectory();
        if (z.encrypted) {
            z.encrypted->finish();
        }
        if (::fsync(z.fd) != 0) {
            throwFileError("write", z.destination, errno);
        }
        int fd = z.fd;
        z.fd = -1;
        if (::close(fd) != 0) {
            throwFileError("write", z.destination, errno);
        }
        if (::rename(z.temp.c_str(), z.destination.c_str()) != 0) {
            throwFileError("rename", z.destination, errno);
        }
    } catch (...) {
        z.broken = std::current_exception();
        z.discard();
        throw;
    }
    z.temp.clear();
    z.tempGuard.reset();
    z.finished = true;
}

} // namespace wk
