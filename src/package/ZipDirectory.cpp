/*
 * Reads a ZIP's central directory straight from the file and hands out the content of single
 * entries, checked against the directory's size and CRC. open() finds the end record, parses the
 * records, sorts them by local header and works out where each entry's data starts; anything that
 * does not fit makes it return null, so a caller gets a complete list or none. A Reader then takes
 * one entry in one of three ways: copied as stored, inflated in one call, or inflated as a stream.
 * Each way ends in finish(), which compares the result with the directory. File access uses
 * explicit offsets and no shared file position, so readers on one descriptor do not disturb each
 * other.
 */
#include "package/ZipDirectory.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <libdeflate.h>

#include "core/ErrorText.h"
#include "core/UnicodeText.h"
#include "package/ZipCommon.h"
#include "package/ZipFormat.h"

namespace wk {

namespace fs = std::filesystem;
using namespace zip;

namespace {

// A directory larger than this is left to the archive library (a package holds a few thousand
// entries: a few hundred KiB).
constexpr std::uint64_t kLargestDirectory = std::uint64_t{256} << 20;
// Entries up to this size are inflated in one call.
constexpr std::uint64_t kWholeLimit = std::uint64_t{16} << 20;
// The end record is at most this far from the end: its own size and the longest comment.
constexpr std::uint64_t kEndSearch = kEndSize + kMax16;

// Little-endian: starts at the highest byte and shifts down to the lowest, so the bytes 34 12 with
// width 2 give 0x12, then 0x1234. It does no bounds check; callers make sure that `at + width`
// lies inside `bytes`.
std::uint64_t le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Reads `size` bytes at `offset`, fewer only at the end of the file; after a signal, again.
std::size_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The end of the file and a read error both stop here; callers see either one as a short
        // count.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The buffer is allocated before anything is read, so `size` must be bounded by the caller: the
// header reads pass fixed sizes, the tail is capped by kEndSearch and the directory by
// kLargestDirectory.
std::optional<std::string> readExactly(int fd, std::uint64_t offset, std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (readAt(fd, bytes.data(), bytes.size(), offset) != bytes.size()) {
        return std::nullopt;
    }
    return bytes;
}

// findDirectory() fills this by position, so the order of the fields matters.
struct DirectoryPlace {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t end = 0; // where the records after the directory start
};

// Finds the central directory through the end record (and its Zip64 form where a field overflows).
std::optional<DirectoryPlace> findDirectory(int fd, std::uint64_t fileSize) {
    const std::uint64_t tailSize = std::min(fileSize, kEndSearch);
    const auto tail = readExactly(fd, fileSize - tailSize, tailSize);
    if (!tail || tail->size() < kEndSize) {
        return std::nullopt;
    }
    std::optional<std::size_t> at;
    // Searches backwards from the last place where a whole end record fits. With a tail of 100
    // bytes and the 22-byte record, p runs from 78 down to 0; the last match in the file wins.
    for (std::size_t p = tail->size() - kEndSize + 1; p-- > 0;) {
        // The comment length at offset 20 must fit into what is left of the file, which passes
        // over signature bytes that merely happen to occur there.
        if (le(*tail, p, 4) == kEndSignature && p + kEndSize + le(*tail, p + 20, 2) <= tail->size()) {
            at = p;
            break;
        }
    }
    if (!at) {
        return std::nullopt;
    }
    const std::string_view end(tail->data() + *at, kEndSize);
    if (le(end, 4, 2) != 0 || le(end, 6, 2) != 0 || le(end, 8, 2) != le(end, 10, 2)) {
        return std::nullopt; // spread over several disks
    }
    // `end` is a position in the file, not in the tail: for a 1000-byte file read whole, a record
    // found at 978 gives 0 + 978.
    DirectoryPlace place{le(end, 16, 4), le(end, 12, 4), le(end, 10, 2), fileSize - tailSize + *at};
    // A full field means that the real value is in the Zip64 end record. Without a valid locator
    // directly before the end record the search then gives up instead of using the full value as a
    // number.
    if (place.entries == kMax16 || place.size == kMax32 || place.offset == kMax32) {
        if (place.end < kZip64LocatorSize) {
            return std::nullopt;
        }
        const auto locator = readExactly(fd, place.end - kZip64LocatorSize, kZip64LocatorSize);
        if (!locator || le(*locator, 0, 4) != kZip64LocatorSignature || le(*locator, 16, 4) != 1) {
            return std::nullopt;
        }
        const std::uint64_t zip64At = le(*locator, 8, 8);
        // The position comes from the file itself, so it is checked against the file size before
        // it is used for a read.
        const auto zip64 = zip64At < fileSize ? readExactly(fd, zip64At, kZip64EndSize) : std::nullopt;
        if (!zip64 || le(*zip64, 0, 4) != kZip64EndSignature || le(*zip64, 16, 4) != 0 ||
            le(*zip64, 20, 4) != 0 || le(*zip64, 24, 8) != le(*zip64, 32, 8)) {
            return std::nullopt;
        }
        // The directory now has to end before the Zip64 record, which itself lies before the
        // locator and the plain end record.
        place = {le(*zip64, 48, 8), le(*zip64, 40, 8), le(*zip64, 32, 8), zip64At};
    }
    // The offset is tested first so that the subtraction cannot wrap: offset 900, size 200 and end
    // 1000 fail because 200 > 100. Limiting the count to what fits into `size` also bounds the
    // reserve() in open(), whatever count the file declares.
    if (place.offset > place.end || place.size > place.end - place.offset || place.size > kLargestDirectory ||
        place.entries > place.size / kCentralHeaderSize) {
        return std::nullopt;
    }
    return place;
}

// The extra field `id` of an extra area, or nothing.
std::optional<std::string_view> extraField(std::string_view extra, std::uint32_t id) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const auto fieldId = le(extra, at, 2);
        const auto size = static_cast<std::size_t>(le(extra, at + 2, 2));
        // A field that claims more bytes than the area holds ends the search, since no later field
        // could be located after it.
        if (at + 4 + size > extra.size()) {
            return std::nullopt;
        }
        if (fieldId == id) {
            return extra.substr(at + 4, size);
        }
        at += 4 + size;
    }
    return std::nullopt;
}

// One central directory record at `at`; moves `at` past it. Nothing for a record this reader does
// not take.
std::optional<ZipDirectoryEntry> parseRecord(std::string_view directory, std::size_t& at) {
    if (at + kCentralHeaderSize > directory.size() || le(directory, at, 4) != kCentralHeaderSignature) {
        return std::nullopt;
    }
    const std::string_view record = directory.substr(at, kCentralHeaderSize);
    const auto nameLength = static_cast<std::size_t>(le(record, 28, 2));
    const auto extraLength = static_cast<std::size_t>(le(record, 30, 2));
    const auto commentLength = static_cast<std::size_t>(le(record, 32, 2));
    const std::size_t end = at + kCentralHeaderSize + nameLength + extraLength + commentLength;
    // The three lengths have 16 bits each, so `end` cannot overflow; past this check the name and
    // extra area can be cut out without further tests.
    if (end > directory.size()) {
        return std::nullopt;
    }
    ZipDirectoryEntry entry;
    entry.flags = static_cast<std::uint32_t>(le(record, 8, 2));
    entry.method = static_cast<std::uint32_t>(le(record, 10, 2));
    entry.crc = static_cast<std::uint32_t>(le(record, 16, 4));
    entry.compressedSize = le(record, 20, 4);
    entry.size = le(record, 24, 4);
    entry.headerOffset = le(record, 42, 4);
    const std::string_view name = directory.substr(at + kCentralHeaderSize, nameLength);
    const std::string_view extra = directory.substr(at + kCentralHeaderSize + nameLength, extraLength);
    at = end;
    // The whole ZIP is given up for one such record, because open() returns null on the first
    // record it gets nothing for.
    if (le(record, 34, 2) != 0 || (entry.flags & kFlagEncrypted) != 0 ||
        (entry.method != kMethodStored && entry.method != kMethodDeflate)) {
        return std::nullopt;
    }

    // Zip64: the fields that overflowed, in this order, each only when its 32-bit field is full.
    if (entry.size == kMax32 || entry.compressedSize == kMax32 || entry.headerOffset == kMax32) {
        const auto zip64 = extraField(extra, kZip64ExtraId);
        if (!zip64) {
            return std::nullopt;
        }
        // `next` advances just for fields that are present. With size and headerOffset full and a
        // compressedSize of 500, size is read at 0, headerOffset at 8, and 500 stays.
        std::size_t next = 0;
        for (std::uint64_t* field : {&entry.size, &entry.compressedSize, &entry.headerOffset}) {
            if (*field != kMax32) {
                continue;
            }
            if (next + 8 > zip64->size()) {
                return std::nullopt;
            }
            *field = le(*zip64, next, 8);
            next += 8;
        }
    }

    // Copied, because `name` points into the directory buffer, which open() drops when it returns.
    entry.name.assign(name);
    entry.utf8Name = (entry.flags & kFlagUtf8Names) != 0;
    // The Unicode path field holds the UTF-8 name beside a legacy one, valid while the CRC of that
    // legacy name matches.
    if (const auto unicode = extraField(extra, kUnicodePathExtraId);
        !entry.utf8Name && unicode && unicode->size() >= 5 && (*unicode)[0] == 1 &&
        le(*unicode, 1, 4) == libdeflate_crc32(0, name.data(), name.size())) {
        // The text follows one version byte and the four bytes of the CRC.
        entry.name.assign(unicode->substr(5));
        entry.utf8Name = true;
    }
    return entry;
}

} // namespace

std::shared_ptr<const ZipDirectory> ZipDirectory::open(const fs::path& zip) {
    std::shared_ptr<ZipDirectory> result(new ZipDirectory());
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; this way the open returns and
    // the S_ISREG test refuses it.
    result->file_ = FileHandle(::open(zip.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (result->file_.get() < 0 || ::fstat(result->file_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    const int fd = result->file_.get();
    result->path_ = zip;
    result->fileSize_ = static_cast<std::uint64_t>(st.st_size);
    const auto place = findDirectory(fd, result->fileSize_);
    if (!place) {
        return nullptr;
    }
    const auto directory = readExactly(fd, place->offset, place->size);
    if (!directory) {
        return nullptr;
    }
    std::size_t at = 0;
    auto& entries = result->entries_;
    entries.reserve(static_cast<std::size_t>(place->entries));
    for (std::uint64_t i = 0; i < place->entries; ++i) {
        auto entry = parseRecord(*directory, at);
        if (!entry) {
            return nullptr;
        }
        entries.push_back(std::move(*entry));
    }
    // Sorted by position in the file, so that the next element marks where an entry's data must
    // end. The order of the directory itself is not kept.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ZipDirectoryEntry& a, const ZipDirectoryEntry& b) {
                         return a.headerOffset < b.headerOffset;
                     });
    // Each entry's data lies after its local header and before the next entry's header.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ZipDirectoryEntry& entry = entries[i];
        // With headers at 0 and 500 and the directory at 900, the limits are 500 and 900. Two
        // entries sharing one header offset fail the `<` below, so no two entries can use the same
        // data.
        const std::uint64_t limit = i + 1 < entries.size() ? entries[i + 1].headerOffset : place->offset;
        const auto local = entry.headerOffset < limit && limit - entry.headerOffset >= kLocalHeaderSize
                               ? readExactly(fd, entry.headerOffset, kLocalHeaderSize)
                               : std::nullopt;
        if (!local || le(*local, 0, 4) != kLocalHeaderSignature) {
            return nullptr;
        }
        // The name and extra lengths are taken from the local header, because its extra area may
        // differ in length from the one in the directory. A header at 0 with an 8-byte name and no
        // extra area puts the data at 38.
        const std::uint64_t dataOffset =
            entry.headerOffset + kLocalHeaderSize + le(*local, 26, 2) + le(*local, 28, 2);
        // Compared by subtraction, since compressedSize can be any 64-bit value from the file and
        // a sum could wrap.
        if (dataOffset > limit || entry.compressedSize > limit - dataOffset) {
            return nullptr;
        }
        entry.dataOffset = dataOffset;
    }
    return result;
}

// Picks the way of reading from the method and the declared size: deflate up to kWholeLimit in one
// call, larger deflate entries as a stream, and stored entries with neither flag set. For one-call
// entries nothing is read until prepare() or read().
ZipDirectory::Reader::Reader(const ZipDirectory& zip, const ZipDirectoryEntry& entry, std::string shownName)
    : zip_(zip), entry_(entry), shownName_(std::move(shownName)), nextInput_(entry.dataOffset),
      inputLeft_(entry.compressedSize) {
    if (entry.method == kMethodDeflate && entry.size <= kWholeLimit) {
        inWhole_ = true;
    } else if (entry.method == kMethodDeflate) {
        // Negative window bits select raw deflate, the form ZIP stores, without a zlib header or
        // trailer.
        if (::inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
        inflating_ = true;
        input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize, kBufferSize)) +
                      1);
    }
}

ZipDirectory::Reader::~Reader() {
    if (inflating_) {
        ::inflateEnd(&stream_);
    }
}

// The next compressed bytes into the input buffer; how many.
std::size_t ZipDirectory::Reader::fillInput() {
    // Never asks for more than the entry has left, so the bytes of the next entry cannot reach the
    // inflater.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(inputLeft_, input_.size()));
    const std::size_t n = readAt(zip_.file_.get(), input_.data(), want, nextInput_);
    if (n != want) {
        zip::fail("die ZIP-Datei ist unvollständig oder beschädigt");
    }
    // nextInput_ and inputLeft_ move together; their sum stays at the end of the entry's
    // compressed data.
    nextInput_ += n;
    inputLeft_ -= n;
    stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
    stream_.avail_in = static_cast<uInt>(n);
    return n;
}

// Called once the data has ended. done_ is set after both checks have passed, so an entry that
// fails never counts as finished.
void ZipDirectory::Reader::finish() {
    if (produced_ != entry_.size) {
        zip::fail("Eintrag " + quoted(shownName_) + " ist kürzer als angegeben");
    }
    if (crc_ != entry_.crc) {
        zip::fail("Prüfsumme stimmt nicht (" + quoted(shownName_) + ")");
    }
    done_ = true;
}

void ZipDirectory::Reader::inflateWhole() {
    const auto compressedSize = static_cast<std::size_t>(entry_.compressedSize);
    // Left uninitialised, since the read fills it completely or the entry fails.
    const auto compressed = std::make_unique_for_overwrite<char[]>(compressedSize);
    if (readAt(zip_.file_.get(), compressed.get(), compressedSize, nextInput_) != compressedSize) {
        zip::fail("die ZIP-Datei ist unvollständig oder beschädigt");
    }
    const auto size = static_cast<std::size_t>(entry_.size);
    whole_ = std::make_unique_for_overwrite<char[]>(size);
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    // One decompressor per thread, reused for later entries: it saves an allocation for each
    // entry, and a decompressor must not be used by two threads at once.
    thread_local const std::unique_ptr<libdeflate_decompressor, Free> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) {
        throw std::bad_alloc();
    }
    std::size_t produced = 0;
    const auto rc = libdeflate_deflate_decompress(decompressor.get(), compressed.get(), compressedSize,
                                                  whole_.get(), size, &produced);
    // The output buffer has exactly the declared size, so a single byte more ends up here.
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
        zip::fail("Eintrag " + quoted(shownName_) + " ist größer als angegeben");
    }
    if (rc != LIBDEFLATE_SUCCESS) {
        zip::fail("die ZIP-Datei ist unvollständig oder beschädigt");
    }
    // Because `produced` is asked for, libdeflate also reports success for a shorter result;
    // finish() catches that by comparing the sizes.
    produced_ = produced;
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(0, whole_.get(), produced));
    finish();
}

// Lets a caller do the reading and inflating ahead of the first read(). It is optional, as read()
// calls it too, and done_ keeps a repeated call from inflating again. For streamed and stored
// entries it does nothing.
void ZipDirectory::Reader::prepare() {
    if (inWhole_ && !done_) {
        inflateWhole();
    }
}

// Returns 0 at the end of the entry, and only after finish() has accepted it. Streamed and stored
// bytes are handed out before the CRC of the whole is known, so a caller must read until 0 before
// relying on them; entries inflated in one call are checked before their first byte is returned.
std::size_t ZipDirectory::Reader::read(char* buffer, std::size_t size) {
    if (inWhole_) {
        prepare();
        // With 10 bytes produced and 8 handed out, a request for 4 gets 2, and the next one gets
        // 0.
        const std::size_t n = std::min<std::size_t>(size, produced_ - handedOut_);
        std::copy_n(whole_.get() + handedOut_, n, buffer);
        handedOut_ += n;
        return n;
    }
    if (done_) {
        return 0;
    }
    std::size_t n = 0;
    if (!inflating_) {
        if (inputLeft_ == 0) {
            finish();
            return 0;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(inputLeft_, size));
        n = readAt(zip_.file_.get(), buffer, want, nextInput_);
        if (n != want) {
            zip::fail("die ZIP-Datei ist unvollständig oder beschädigt");
        }
        nextInput_ += n;
        inputLeft_ -= n;
    } else {
        // The stream ended in an earlier call that still had bytes to return, so the checks were
        // put off until now.
        if (ended_) {
            finish();
            return 0;
        }
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        // zlib counts in 32 bits, so a larger buffer is filled only in part and the caller comes
        // back for the rest.
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, kMax32));
        const uInt room = stream_.avail_out;
        // Repeats until at least one byte comes out, because inflate() may take input without
        // producing output and a return of 0 would be read as the end of the entry.
        while (stream_.avail_out == room) {
            if (stream_.avail_in == 0 && inputLeft_ > 0) {
                fillInput();
            }
            const int rc = ::inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // Out of input before the end of the stream, or data that is no deflate stream.
            if (rc != Z_OK && !(rc == Z_BUF_ERROR && (stream_.avail_in > 0 || inputLeft_ > 0))) {
                zip::fail("die ZIP-Datei ist unvollständig oder beschädigt");
            }
        }
        n = room - stream_.avail_out;
        // The stream ended without giving a byte in this call, so the entry is checked at once.
        if (n == 0) {
            finish();
            return 0;
        }
    }
    produced_ += n;
    // Checked for each piece, so an entry that inflates to more than declared stops at the first
    // piece that goes over, not after all its output.
    if (produced_ > entry_.size) {
        zip::fail("Eintrag " + quoted(shownName_) + " ist größer als angegeben");
    }
    // Continues from the CRC of the earlier pieces, so the final value covers the whole entry
    // however the reads were divided.
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, buffer, n));
    return n;
}

} // namespace wk
