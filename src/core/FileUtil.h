#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wk {

namespace fs = std::filesystem;

// Throws the std::filesystem::filesystem_error of a failed system call: `operation` names the call
// ("read", "write", "rename" …, which the German message translates), `errorNumber` is its errno.
[[noreturn]] void throwFileError(const char* operation, const fs::path& path, int errorNumber);

// An open file descriptor, closed when the handle goes.
class FileHandle {
  public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileHandle();
    int get() const { return fd_; }

  private:
    int fd_;
};

// A regular file opened for reading, with its size and permission bits.
struct OpenedFile {
    FileHandle handle;
    std::uint64_t size = 0;
    unsigned permissions = 0;
    std::int64_t modifiedMillis = 0; // last modification, milliseconds since 1970
};
// Opens `file` for reading; anything but a regular file (a folder, a named pipe, which would make
// the caller wait for a writer) is refused. Throws std::filesystem::filesystem_error ("read").
OpenedFile openRegularFile(const fs::path& file);
// The same for `name` in the folder open as `folder` (no walk of the whole path for each file of a
// large folder); `file` is what failures name.
OpenedFile openRegularFileAt(int folder, const char* name, const fs::path& file);
// Reads up to `size` bytes, again after a signal interrupted the call; 0 at the end. Throws
// std::filesystem::filesystem_error ("read", naming `name`).
std::size_t readSome(int fd, char* buffer, std::size_t size, const fs::path& name);
// Reads until `size` bytes are in `buffer` or the file ends: how many. Throws like readSome.
std::size_t readFully(int fd, char* buffer, std::size_t size, const fs::path& name);
// Writes all of `bytes`, again after a signal interrupted the call. Throws
// std::filesystem::filesystem_error ("write", naming `name`); leaves `fd` open either way.
void writeAll(int fd, std::string_view bytes, const fs::path& name);

// Reads a whole file; throws std::filesystem::filesystem_error on failure.
std::string readFile(const fs::path& file);
// The same for `name` in the folder open as `folder` (see openRegularFileAt).
std::string readFileAt(int folder, const char* name, const fs::path& file);
// Writes a whole file in place (truncating); throws std::filesystem::filesystem_error on failure.
void writeFile(const fs::path& file, std::string_view bytes);
// Writes a whole file atomically: a temporary file in the same folder, flushed to disk, then
// renamed over the target. On failure the old file is left as it was.
void writeFileAtomically(const fs::path& file, std::string_view bytes);
// The same for content made piece by piece: `produce` hands each piece to the sink it is given,
// so a large file never has to be held in memory. A failure in `produce` removes the temporary file.
using ByteSink = std::function<void(std::string_view)>;
// Gives up to `size` bytes into `buffer`, how many it gave; 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;
void writeFileAtomicallyStreamed(const fs::path& file, const std::function<void(const ByteSink&)>& produce);

// Copies the regular file `source` to `file` the same way: a temporary file beside `file`, flushed,
// then renamed over it. The copy keeps the permission bits, never set-user-ID, set-group-ID or
// sticky. Errors in writing name `file`.
void copyFileAtomically(const fs::path& source, const fs::path& file);

// Makes the atomic writes above durable together instead of one by one. While a batch is alive,
// those writes made on the same thread leave their complete temporary file beside the target
// without flushing or renaming it. commit() flushes the file systems once, renames every file into
// place in the order written and flushes again, so each target is the old or the complete new
// file after a crash, and all are on disk when commit() returns. A flush per file costs a journal
// commit each; thousands of small files spent most of an import waiting for them. A batch
// destroyed without commit() removes its temporary files and leaves every target as it was.
// Within a batch, a target written earlier still shows its old content until commit(). Batches
// nest: an inner one takes the writes while it lives.
class DurableBatch {
  public:
    DurableBatch();
    ~DurableBatch();
    DurableBatch(const DurableBatch&) = delete;
    DurableBatch& operator=(const DurableBatch&) = delete;

    // Throws the first failure (naming its target); the files not yet renamed are then removed.
    // After commit() the batch takes no more writes: they are flushed one by one again.
    void commit();
    // How many files are staged, and dropping those staged after the first `count` (the part of
    // a run that failed, while what came before is still committed).
    std::size_t size() const { return staged_.size(); }
    void discardFrom(std::size_t count);

    struct Staged;

  private:
    std::vector<std::unique_ptr<Staged>> staged_;
    std::set<fs::path> temps_; // the staged temporary files, which no clean-up may take
    DurableBatch* outer_;
    bool taking_ = true;
    friend void stageInBatch(std::unique_ptr<Staged>);
    friend bool isStagedInBatch(const fs::path&);
};

// Whether `name` is one of the temporary names the two functions above use (".wk-" and 16 upper-case
// hex digits, or 8 from older versions, and ".tmp").
bool isAtomicWriteTempName(std::string_view name);
// For tests: the ids of temporary names come from `source` (upper-case hex, 16 digits); an empty
// function restores the random ones.
void setTempIdSourceForTesting(std::function<std::string()> source);
// Removes the temporary files of this program's atomic writes in `folder` (and its subfolders when
// `recursive`, without following links) that were last written at least `minimumAge` ago; such a
// file is what a killed run left behind. Files staged in a live DurableBatch are this run's own
// and stay. Returns how many were removed. Never throws.
int removeStaleTemporaryFiles(const fs::path& folder, std::chrono::seconds minimumAge, bool recursive);

// Existence tests that follow symbolic links and never throw.
bool existsFollowing(const fs::path& p);
bool isFolderFollowing(const fs::path& p);
// An absolute path as the system reaches it: the longest existing head with its links resolved,
// the rest appended (what getcwd reports once the folder exists). Other texts, and paths that
// cannot be resolved, come back as they are.
std::string resolvedPath(const std::string& path);
// Whether anything is at the path, a dangling link included. Never throws.
bool entryExists(const fs::path& p);
// Whether a regular file, or a folder, is at the path itself: a link to one does not count. Never
// throws.
bool isPlainFile(const fs::path& p);
bool isPlainFolder(const fs::path& p);

// Names of a folder's direct entries (hidden ones included) in the file system's order; empty when
// the folder cannot be listed. Never throws.
std::vector<std::string> listFolderNames(const fs::path& folder);

// What may still be written into `folder`'s file system: the free space minus a reserve of 5 % of
// the file system (at most 256 MiB), so that unpacking a package never takes the last bytes others
// still need; nothing when it cannot be asked.
std::optional<std::uint64_t> usableSpace(const fs::path& folder);

// A new random UUID in its canonical 36-character upper-case form.
std::string newUuid();

} // namespace wk
