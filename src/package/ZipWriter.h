#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wk {

struct AgeEncryptTo;

// Writes a ZIP file entry by entry (deflate, UTF-8 names with the UTF-8 flag, Zip64 when needed,
// real modification times, no platform metadata). Entry names are relative with "/" separators;
// a name twice, or as both file and folder, is refused. The ZIP grows in a temporary file next to
// `zipFile` and replaces it only in finish(); without finish() (a failure) the temporary file is
// removed and an older `zipFile` stays as it was.
// Failures of the ZIP are TransferError "ZIP fehlgeschlagen: " + reason; a source file that cannot
// be read gives its file-system error.
class ZipWriter {
  public:
    // With `encryptTo`, the package is written as an age file that opens with its passphrase or
    // recipients' keys; the ZIP inside never lands on disk in the clear.
    explicit ZipWriter(const std::filesystem::path& zipFile, const AgeEncryptTo* encryptTo = nullptr);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Makes an entry's content from a file's: appends to `out` what `in` becomes and returns
    // true, or returns false when `in` stays as it is (most content: no copy is made of it).
    using Filter = std::function<bool(std::string_view in, std::string& out)>;

    void addDirectory(std::string_view entryName);
    // Streams the file's content (a link is followed: its target's content is stored). With a
    // filter, the entry holds what the filter makes of the content, on the compressing threads:
    // a file up to 16 MiB is filtered whole, a larger one in pieces of whole lines (each piece ends
    // after a line feed or at the end), so the filter must work line by line.
    void addFile(std::string_view entryName, const std::filesystem::path& source, Filter filter = {});
    void addBytes(std::string_view entryName, std::string_view bytes);
    // Writes the central directory, flushes the file to disk and renames it over `zipFile`.
    void finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wk
