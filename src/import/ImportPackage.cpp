#include "import/ImportPackage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/Display.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"
#include "import/RestoredRepository.h"
#include "package/PackageLayout.h"
#include "package/ZipCommon.h"
#include "package/ZipExtractor.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtractionPrefix = "wanderkiste-import-";
// Inside an extraction area: the unpacked tree, and the plain copies of the package.
constexpr const char* kTreeFolder = "paket";
constexpr const char* kStreamCopyFile = "eingang.zip";
constexpr const char* kDecryptedFile = "entschluesselt.zip";
constexpr std::int64_t kMaxManifestBytes = 256'000'000;

void removeQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Removes the extraction folder when a check refuses the package, so a refused file leaves
// nothing behind.
class FolderGuard {
  public:
    explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
    ~FolderGuard() {
        if (armed_) {
            removeQuietly(folder_);
        }
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    void release() { armed_ = false; }

  private:
    fs::path folder_;
    bool armed_ = true;
};

fs::path temporaryFolder() {
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error) {
        const char* variable = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe): read only
        throw TransferError("Der temporäre Ordner " + quoted(variable ? variable : "/tmp") +
                            " fehlt oder ist kein Ordner (TMPDIR).");
    }
    return temporary;
}

} // namespace

ImportPackage::ImportPackage(fs::path packageFile, fs::path tree, Manifest checked)
    : zip(std::move(packageFile)), folder(std::move(tree)), manifest(std::move(checked)) {
    if (manifest.folders) {
        for (const auto& packed : *manifest.folders) {
            auto files = wk::filesThatMayRunCode(folder / layout::kFoldersDir / packed.projectKey);
            if (!files.empty()) {
                filesThatMayRunCode.emplace(packed.projectKey, std::move(files));
            }
        }
    }
}

PackedFolderContent packedFolderContent(const ImportPackage& package, const std::string& projectKey) {
    const fs::path root = package.folder / layout::kFoldersDir / projectKey;
    PackedFolderContent content;
    content.isGit = isFolderFollowing(root / ".git");
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        content.files += it->is_regular_file(error) && !it->is_symlink(error) ? 1 : 0;
    }
    return content;
}

ImportPackage::~ImportPackage() {
    const fs::path& root = area.empty() ? folder : area;
    removeQuietly(root);
    if (ownerLock >= 0) {
        ::unlink(ownerLockFile(root).c_str());
        ::close(ownerLock);
    }
}

namespace {

// Whether `directory` lists the entries the archive library listed and checked, in the same order
// (both go by the position of the data in the file), with the same names and sizes: only then are
// its offsets those of the checked entries.
bool sameEntries(const ZipDirectory& directory, const std::vector<ArchiveEntry>& entries) {
    const auto& raw = directory.entries();
    if (raw.size() != entries.size()) {
        return false;
    }
    const bool backslashSeparates = std::none_of(raw.begin(), raw.end(), [](const ZipDirectoryEntry& entry) {
        return entry.name.find('/') != std::string::npos;
    });
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string name =
            zip::unpackedName(zip::utf8EntryName(raw[i].name, raw[i].utf8Name), backslashSeparates).name;
        if (name != entries[i].name || (entries[i].size && !entries[i].isDirectory &&
                                        static_cast<std::uint64_t>(*entries[i].size) != raw[i].size)) {
            return false;
        }
    }
    return true;
}

} // namespace

void ImportPackage::setEntries(std::vector<ArchiveEntry> entries, std::vector<bool> unpacked,
                               std::shared_ptr<const ZipDirectory> directory) {
    entries_ = std::move(entries);
    unpacked_ = std::move(unpacked);
    indexByName_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        indexByName_.emplace(entries_[i].name, i);
    }
    directory_ = directory && sameEntries(*directory, entries_) ? std::move(directory) : nullptr;
}

bool ImportPackage::canReadStraight(const std::string& entryName) const {
    const auto found = indexByName_.find(entryName);
    return directory_ && found != indexByName_.end() && !entries_[found->second].isDirectory;
}

std::unique_ptr<ZipDirectory::Reader> ImportPackage::readStraight(const std::string& entryName) const {
    if (!canReadStraight(entryName)) {
        return nullptr;
    }
    const std::size_t index = indexByName_.at(entryName);
    {
        const std::lock_guard lock(unpacking_);
        if (unpacked_[index]) {
            return nullptr;
        }
    }
    return std::make_unique<ZipDirectory::Reader>(*directory_, directory_->entries()[index], entryName);
}

void ImportPackage::unpack(const std::function<bool(const std::string& entryName)>& wanted) const {
    const std::lock_guard lock(unpacking_);
    std::vector<bool> chosen(entries_.size());
    bool any = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        chosen[i] = !unpacked_[i] && wanted(entries_[i].name);
        any = any || chosen[i];
    }
    if (!any) {
        return;
    }
    try {
        extractEntries(source, folder, entries_, [&](const ArchiveEntry& e) {
            return chosen[static_cast<std::size_t>(&e - entries_.data())];
        });
    } catch (...) {
        // What a failed pass wrote is not trusted: those entries are unpacked anew if asked again.
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (chosen[i] && !entries_[i].isDirectory) {
                ::unlink((folder / entries_[i].name).c_str());
            }
        }
        throw;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        unpacked_[i] = unpacked_[i] || chosen[i];
    }
}

ReadAhead::ReadAhead(const ImportPackage& package) : package_(package), worker_([this] { work(); }) {}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void ReadAhead::work() {
    for (;;) {
        std::shared_ptr<Batch> batch;
        {
            std::unique_lock lock(lock_);
            changed_.wait(lock, [&] {
                return stopping_ ||
                       std::any_of(batches_.begin(), batches_.end(), [](const auto& b) { return !b->ready; });
            });
            if (stopping_) {
                return;
            }
            batch = *std::find_if(batches_.begin(), batches_.end(), [](const auto& b) { return !b->ready; });
        }
        std::vector<Prepared> prepared;
        std::uint64_t bytes = 0;
        for (const auto& name : batch->names) {
            Prepared p{name, nullptr, nullptr};
            try {
                p.reader = package_.readStraight(name);
                if (p.reader && (bytes += p.reader->size()) <= kReadAheadBytes) {
                    p.reader->prepare();
                }
            } catch (...) {
                p.failure = std::current_exception();
            }
            prepared.push_back(std::move(p));
        }
        {
            const std::lock_guard lock(lock_);
            batch->prepared = std::move(prepared);
            batch->ready = true;
        }
        changed_.notify_all();
    }
}

void ReadAhead::prepare(std::vector<std::string> entryNames) {
    {
        const std::lock_guard lock(lock_);
        batches_.push_back(std::make_shared<Batch>(Batch{std::move(entryNames), {}, false}));
    }
    changed_.notify_all();
}

std::unique_ptr<ZipDirectory::Reader> ReadAhead::take(const std::string& entryName) {
    std::unique_lock lock(lock_);
    const auto batch = std::find_if(batches_.begin(), batches_.end(), [&](const auto& b) {
        return std::find(b->names.begin(), b->names.end(), entryName) != b->names.end();
    });
    if (batch != batches_.end()) {
        batches_.erase(batches_.begin(), batch);
        const std::shared_ptr<Batch> found = batches_.front();
        changed_.wait(lock, [&] { return found->ready; });
        for (auto& p : found->prepared) {
            if (p.name == entryName && p.failure) {
                std::rethrow_exception(std::exchange(p.failure, nullptr));
            }
            if (p.name == entryName && p.reader) {
                return std::move(p.reader);
            }
        }
    }
    lock.unlock();
    return package_.readStraight(entryName);
}

std::string packedTranscriptName(const ManifestTranscript& transcript) {
    return std::string(layout::kProjectsDir) + "/" + transcript.projectKey + "/" + transcript.cliSessionId +
           store::kTranscriptSuffix;
}

void ImportPackage::unpackAll() const {
    unpack([](const std::string&) { return true; });
}

fs::path ownerLockFile(const fs::path& extractionArea) {
    fs::path file = extractionArea;
    file += ".lock";
    return file;
}

std::optional<bool> packageNeedsPassphrase(const fs::path& zip) {
    if (!isAgeFile(zip)) {
        return std::nullopt;
    }
    try {
        return ageNeedsPassphrase(zip);
    } catch (const fs::filesystem_error&) {
        return std::nullopt; // opening says what is wrong with the file
    }
}

namespace {

// Whether a live process still holds the folder's owner lock; nothing when there is no lock file.
std::optional<bool> ownerAlive(const fs::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const bool alive = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return alive;
}

} // namespace

void removeStaleExtractionFolders(const fs::path& temporaryFolder, fs::file_time_type before) {
    for (const auto& name : listFolderNames(temporaryFolder)) {
        if ((name.starts_with(kExtractionPrefix) || name.starts_with(kExportStagingPrefix)) &&
            name.ends_with(".zip")) {
            // A package staged on its way from standard input or to standard output by a run that
            // was killed: no run keeps one for a day.
            const fs::path file = temporaryFolder / name;
            struct stat st {};
            std::error_code error;
            if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                fs::last_write_time(file, error) < before && !error) {
                ::unlink(file.c_str());
            }
            continue;
        }
        if (!name.starts_with(kExtractionPrefix)) {
            continue;
        }
        if (name.ends_with(".lock")) {
            // A lock whose folder is gone and whose owner ended.
            const fs::path lockFile = temporaryFolder / name;
            fs::path folder = lockFile;
            folder.replace_extension();
            if (!entryExists(folder) && ownerAlive(lockFile) == false) {
                ::unlink(lockFile.c_str());
            }
            continue;
        }
        const fs::path folder = temporaryFolder / name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
            continue;
        }
        // A folder whose owner ended without cleaning up (killed, crashed) goes at once; one of an
        // older version without an owner lock only after a day, when no run can still be using it.
        const fs::path lockFile = ownerLockFile(folder);
        const auto alive = ownerAlive(lockFile);
        std::error_code error;
        const bool stale = alive ? !*alive : fs::last_write_time(folder, error) < before && !error;
        if (stale) {
            removeQuietly(folder);
            ::unlink(lockFile.c_str());
        }
    }
}

namespace {

// What opening unpacks at once: the manifest, the session entries and the packed project folders
// (their files are looked at for code that could run). Transcripts and the rest wait for unpack().
bool unpackedOnOpening(std::string_view name) {
    const std::string_view top = name.substr(0, name.find('/'));
    return top == layout::kManifestFile || top == layout::kSessionsDir || top == layout::kFoldersDir;
}

// Opens `zip`; `streamCopy` is the private copy of a package that came on standard input, which
// moves into the extraction area.
ImportPackagePtr openChecked(const fs::path& zip, const PackageKeyRequest& key, bool streamCopy);

} // namespace

ImportPackagePtr openPackageFromStream(int fd, const PackageKeyRequest& key) {
    if (::isatty(fd)) {
        throw TransferError("Auf der Standardeingabe kommt keine Export-Datei an, dort ist ein Terminal. "
                            "Die Datei umleiten, etwa: wanderkiste-cli import - < Paket.zip");
    }
    const fs::path zip = temporaryFolder() / (kExtractionPrefix + newUuid() + ".zip");
    const interruption::CleanupGuard cleanup(zip);
    struct RemoveAtEnd {
        const fs::path& file;
        ~RemoveAtEnd() { removeQuietly(file); } // gone already once it moved into the area
    } removeAtEnd{zip};
    {
        const FileHandle out(::open(zip.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            throwFileError("open", zip, errno);
        }
        const std::optional<std::uint64_t> room = usableSpace(zip.parent_path());
        std::uint64_t written = 0;
        std::vector<char> buffer(1 << 20);
        while (const std::size_t n = readSome(fd, buffer.data(), buffer.size(), "-")) {
            written += n;
            if (room && written > *room) {
                throw TransferError(
                    "Die Export-Datei von der Standardeingabe ist größer als der freie Platz im "
                    "temporären Ordner " +
                    quoted(zip.parent_path().string()) + ".");
            }
            writeAll(out.get(), std::string_view(buffer.data(), n), zip);
        }
    }
    return openChecked(zip, key, true);
}

ImportPackagePtr openPackage(const fs::path& zip, const PackageKeyRequest& key) {
    return openChecked(zip, key, false);
}

namespace {

ImportPackagePtr openChecked(const fs::path& zip, const PackageKeyRequest& key, bool streamCopy) {
    struct stat st {};
    if (::stat(zip.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw TransferError(S_ISDIR(st.st_mode)
                                ? "Die Export-Datei " + quoted(zip.string()) + " ist ein Ordner."
                                : "Die Export-Datei " + quoted(zip.string()) +
                                      " ist keine gewöhnliche Datei.");
    }
    const fs::path temporary = temporaryFolder();
    removeStaleExtractionFolders(temporary, fs::file_time_type::clock::now() - std::chrono::hours(24));

    // The private extraction area: the unpacked tree, and a plain copy of the package where one is
    // needed (decrypted, or taken from standard input).
    const fs::path area = temporary / (kExtractionPrefix + newUuid());
    const fs::path folder = area / kTreeFolder;
    // Registered before it exists, so an interruption at any moment removes it.
    std::vector<std::unique_ptr<interruption::CleanupGuard>> cleanup;
    cleanup.push_back(std::make_unique<interruption::CleanupGuard>(area));
    cleanup.push_back(std::make_unique<interruption::CleanupGuard>(ownerLockFile(area)));
    // Held while the package lives: a run that finds the lock free knows the area is left over.
    int ownerLock =
        ::open(ownerLockFile(area).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (ownerLock < 0) {
        throwFileError("write", ownerLockFile(area), errno);
    }
    ::flock(ownerLock, LOCK_EX);
    struct LockCloser {
        int& fd;
        fs::path file;
        ~LockCloser() {
            if (fd >= 0) {
                ::unlink(file.c_str());
                ::close(fd);
            }
        }
    } lockCloser{ownerLock, ownerLockFile(area)};
    // A refused or failed opening leaves nothing behind, not even the area.
    FolderGuard guard(area);
    // Private from the start: other users of a shared temporary folder must not read transcripts.
    for (const fs::path& created : {area, folder}) {
        if (::mkdir(created.c_str(), 0700) != 0) {
            throwFileError("create dir", created, errno);
        }
    }
    fs::path source = zip;
    if (streamCopy) {
        source = area / kStreamCopyFile;
        if (::rename(zip.c_str(), source.c_str()) != 0) {
            throwFileError("rename", zip, errno);
        }
    }
    const bool encrypted = isAgeFile(source);
    if (encrypted) {
        if (!key) {
            throw TransferError("Die Export-Datei " + quoted(zip.string()) +
                                " ist verschlüsselt; zum Öffnen fehlt das Passwort oder der Schlüssel.");
        }
        // The plain package lives only inside the area and goes with it.
        const fs::path plain = area / kDecryptedFile;
        ageDecryptToNewFile(source, plain, key(source));
        if (streamCopy) {
            ::unlink(source.c_str()); // the encrypted copy is no longer needed
        }
        source = plain;
    }
    // Every entry is checked now, before anything is unpacked or shown.
    std::vector<ArchiveEntry> entries = listArchive(source);
    std::vector<bool> unpacked(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        unpacked[i] = unpackedOnOpening(entries[i].name);
    }
    extractEntries(source, folder, entries, [&](const ArchiveEntry& e) {
        return unpacked[static_cast<std::size_t>(&e - entries.data())];
    });

    // A manifest describes a million sessions in a few hundred MB; anything larger is no package.
    std::error_code sizeError;
    const auto manifestSize = fs::file_size(folder / layout::kManifestFile, sizeError);
    if (!sizeError && manifestSize > kMaxManifestBytes) {
        throw TransferError("manifest.json ist zu groß (" +
                            formatByteCount(static_cast<std::int64_t>(manifestSize)) + ", höchstens " +
                            formatByteCount(kMaxManifestBytes) + ").");
    }
    std::string bytes;
    try {
        bytes = readFile(folder / layout::kManifestFile);
    } catch (const std::exception&) {
        throw TransferError("Keine Export-Datei von Wanderkiste (manifest.json fehlt).");
    }

    Manifest manifest;
    try {
        manifest = decodeManifest(bytes);
    } catch (const ManifestDecodeError& e) {
        throw TransferError(std::string("manifest.json ist nicht lesbar: ") + e.what());
    }

    if (text::nfc(manifest.format) != kPackageFormat) {
        throw TransferError("Unbekanntes Format " + quoted(manifest.format) + ".");
    }
    if (manifest.version >= 2) {
        throw TransferError("Die Datei stammt von einer neueren Version (Format " +
                            std::to_string(manifest.version) + ").");
    }

    auto package = std::make_shared<ImportPackage>(zip, folder, std::move(manifest));
    package->cleanup = std::move(cleanup);
    package->ownerLock = std::exchange(ownerLock, -1);
    package->encrypted = encrypted;
    package->area = area;
    package->source = source;
    package->setEntries(std::move(entries), std::move(unpacked), ZipDirectory::open(source));
    guard.release();
    return package;
}

} // namespace

} // namespace wk
