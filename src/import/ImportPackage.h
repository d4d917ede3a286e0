#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/Interruption.h"
#include "package/AgeEncryption.h"
#include "package/Manifest.h"
#include "package/ZipDirectory.h"
#include "package/ZipExtractor.h"

namespace wk {

// An opened package: its checked entries and manifest, and the private `folder` its tree is
// unpacked into as far as it is needed. Opening unpacks only the small parts (the manifest, the
// session entries, the packed project folders); transcripts and the rest follow through unpack()
// when something reads them. The last holder's release removes `folder`.
struct ImportPackage {
    std::filesystem::path zip;
    std::filesystem::path folder;
    Manifest manifest;
    // The package file was encrypted (an age file); `zip` is still that file.
    bool encrypted = false;
    // The private extraction area (0700) that holds `folder` and, where one is needed, a plain copy
    // of the package (decrypted, or taken from standard input); the ZIP the entries are read from:
    // `zip` itself or that copy.
    std::filesystem::path area;
    std::filesystem::path source;
    // Per packed project folder (by its key), the files that could start code once it is opened
    // (filesThatMayRunCode), found once when the package is opened.
    std::map<std::string, std::vector<std::string>> filesThatMayRunCode;
    // Keep `folder` and its owner lock registered for removal should the program be interrupted.
    std::vector<std::unique_ptr<interruption::CleanupGuard>> cleanup;
    // A lock beside `area` held for the package's lifetime (see ownerLockFile), or -1.
    int ownerLock = -1;

    ImportPackage(std::filesystem::path packageFile, std::filesystem::path tree, Manifest checked);
    ~ImportPackage();
    ImportPackage(const ImportPackage&) = delete;
    ImportPackage& operator=(const ImportPackage&) = delete;

    // Unpacks into `folder` the entries `wanted` names that are not there yet, in one pass over the
    // package; several threads may ask at once. Throws TransferError "ZIP fehlgeschlagen: …" for data
    // that does not match its entry (damaged, longer than declared, no room).
    void unpack(const std::function<bool(const std::string& entryName)>& wanted) const;
    // Everything (where a test or a tool wants the whole tree).
    void unpackAll() const;
    // A reader of the entry `entryName` straight from the package, checked against its size and
    // CRC as it is read; nothing when `folder` holds it already or the package's directory is of
    // a kind only unpacking reads (see ZipDirectory). Several may be open at once.
    std::unique_ptr<ZipDirectory::Reader> readStraight(const std::string& entryName) const;
    // Whether the file entry `entryName` can be read that way (unpacked or not).
    bool canReadStraight(const std::string& entryName) const;
    // The package's checked entries, and which of them `folder` holds already. `directory` is the
    // package's central directory where ZipDirectory reads it and it lists the same entries.
    void setEntries(std::vector<ArchiveEntry> entries, std::vector<bool> unpacked,
                    std::shared_ptr<const ZipDirectory> directory);
    const std::vector<ArchiveEntry>& entries() const { return entries_; }

  private:
    std::vector<ArchiveEntry> entries_;
    std::unordered_map<std::string, std::size_t> indexByName_;
    std::shared_ptr<const ZipDirectory> directory_; // same order as entries_, or nothing
    mutable std::mutex unpacking_;
    mutable std::vector<bool> unpacked_; // by index of `entries`
};

using ImportPackagePtr = std::shared_ptr<const ImportPackage>;

// The entry of a transcript in the package: "projects/KEY/ID.jsonl".
std::string packedTranscriptName(const ManifestTranscript& transcript);

// Readers of a package's entries made ready on another thread (see ZipDirectory::Reader::prepare)
// while the caller works on what it took before: read straight from the package, the next
// entries' inflating takes none of the caller's time.
class ReadAhead {
  public:
    // Data made ready per batch at most; what is beyond is read when it is taken.
    static constexpr std::uint64_t kReadAheadBytes = std::uint64_t{64} << 20;

    explicit ReadAhead(const ImportPackage& package);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Queues the readers of `entryNames` to be made ready, as far as kReadAheadBytes allow.
    void prepare(std::vector<std::string> entryNames);
    // The reader of `entryName`: the one made ready, or a new one (as ImportPackage::readStraight).
    // A failure while making it ready is thrown here, not before. Batches queued before the one of
    // `entryName` go, with what they made ready and nobody took.
    std::unique_ptr<ZipDirectory::Reader> take(const std::string& entryName);

  private:
    struct Prepared {
        std::string name;
        std::unique_ptr<ZipDirectory::Reader> reader;
        std::exception_ptr failure;
    };
    struct Batch {
        std::vector<std::string> names;
        std::vector<Prepared> prepared;
        bool ready = false;
    };
    void work();

    const ImportPackage& package_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Batch>> batches_;
    bool stopping_ = false;
    // One thread for all batches: its memory and its inflater are reused from one to the next.
    std::thread worker_;
};

// What the package itself holds of a packed project folder (the manifest's counts are only its
// writer's claim): the number of files and whether it holds a Git repository.
struct PackedFolderContent {
    std::int64_t files = 0;
    bool isGit = false;
};
PackedFolderContent packedFolderContent(const ImportPackage& package, const std::string& projectKey);

// What opens an encrypted package (an age file, whatever its name): asked with the encrypted file
// only once it is known to be one, so a plain package never asks. ageNeedsPassphrase(file) tells
// whether to ask for a passphrase or for identities. May throw to refuse.
using PackageKeyRequest = std::function<AgeDecryptWith(const std::filesystem::path& encrypted)>;

// Whether a package file is encrypted: nothing for a plain package (or one that cannot be read,
// which opening reports), else true for a passphrase and false for identities.
std::optional<bool> packageNeedsPassphrase(const std::filesystem::path& zip);

// Opens `zip` in a new private extraction area "wanderkiste-import-<UUID>" in the temporary folder:
// checks every entry and the manifest, and unpacks the small parts (see ImportPackage). Throws
// TransferError with the German message of the first failing check; a `zip` that is not a regular
// file (a pipe, a device) is refused before anything is read. Areas that killed or crashed runs
// left behind are removed first. An encrypted package is decrypted with what `key` gives into the
// area, and goes with it; a wrong key throws AgeError (noMatch), leaving nothing behind.
ImportPackagePtr openPackage(const std::filesystem::path& zip, const PackageKeyRequest& key = {});

// The same for a package arriving on `fd` (standard input of a pipe): it is first copied into a
// private file in the temporary folder, which then moves into the area (and is removed should the
// program be interrupted before). The copy stops when it would leave less than the free space of
// the temporary folder; a terminal on `fd` is refused before anything is read.
ImportPackagePtr openPackageFromStream(int fd, const PackageKeyRequest& key = {});

// The file beside an extraction area whose lock its package holds while it lives.
std::filesystem::path ownerLockFile(const std::filesystem::path& extractionArea);

// The name a package on its way to standard output starts with in the temporary folder.
inline constexpr const char* kExportStagingPrefix = "wanderkiste-export-";

// Removes this user's "wanderkiste-import-…" folders in `temporaryFolder` that no running program
// uses: those whose owner lock is free (the run was killed), and those without an owner lock last
// changed before `before`; and packages staged for standard input or output ("…-import-….zip",
// "wanderkiste-export-….zip") last changed before `before`. Never fails.
void removeStaleExtractionFolders(const std::filesystem::path& temporaryFolder,
                                  std::filesystem::file_time_type before);

} // namespace wk
