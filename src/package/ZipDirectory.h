#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/FileUtil.h"

namespace wk {

// An entry of a ZIP's central directory: where its data starts and what it must come to.
struct ZipDirectoryEntry {
    // As stored: UTF-8 where the writer flagged it or gave a Unicode path field, else the raw bytes.
    std::string name;
    bool utf8Name = false;
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0; // past the local header
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint32_t method = 0;
    std::uint32_t flags = 0;
};

// A ZIP whose entries are read straight from the file, any of them, in any order, on several
// threads at once: the central directory is read once, and each entry's data is inflated as it
// is read and checked against the directory's size and CRC at its end. It takes the plain kind of
// ZIP (stored or deflated entries, no encryption, one disk); the archive library reads the rest.
class ZipDirectory {
  public:
    // Reads the directory of `zip`. Nothing when this reader does not take the file (not a ZIP,
    // damaged, or a kind it leaves to the archive library); never throws for the file's content.
    static std::shared_ptr<const ZipDirectory> open(const std::filesystem::path& zip);

    // Every entry, in the order of their data in the file.
    const std::vector<ZipDirectoryEntry>& entries() const { return entries_; }

    // The bytes of one entry, in pieces. `shownName` names the entry in failures: TransferError
    // "ZIP fehlgeschlagen: …" for data that does not inflate, is longer or shorter than the
    // directory says, or does not match its CRC (found at its end: check the last read before
    // trusting what came before).
    class Reader {
      public:
        Reader(const ZipDirectory& zip, const ZipDirectoryEntry& entry, std::string shownName);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // Up to `size` bytes into `buffer`; 0 at the end, once the whole entry has been checked.
        std::size_t read(char* buffer, std::size_t size);
        // Does the costly part now where there is one (inflating an entry small enough to be
        // inflated in one call), so that another thread can do it ahead of the reads.
        void prepare();
        std::uint64_t size() const { return entry_.size; }

      private:
        std::size_t fillInput();
        void finish();
        void inflateWhole();

        const ZipDirectory& zip_;
        const ZipDirectoryEntry& entry_;
        std::string shownName_;
        std::uint64_t nextInput_ = 0; // file offset of the compressed bytes not yet read
        std::uint64_t inputLeft_ = 0;
        std::uint64_t produced_ = 0;
        std::uint32_t crc_ = 0;
        bool ended_ = false; // the deflate stream is through
        bool done_ = false;  // and the entry checked
        z_stream stream_{};
        bool inflating_ = false;
        std::vector<char> input_;
        // An entry small enough is inflated in one call (faster than zlib's stream) and checked
        // before its first byte is handed out; `whole_` holds it, `handedOut_` how much went.
        bool inWhole_ = false;
        std::unique_ptr<char[]> whole_; // not cleared first: every byte is written before it is read
        std::size_t handedOut_ = 0;
    };

  private:
    ZipDirectory() = default;

    FileHandle file_;
    std::filesystem::path path_;
    std::uint64_t fileSize_ = 0;
    std::vector<ZipDirectoryEntry> entries_;
};

} // namespace wk
