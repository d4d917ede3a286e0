#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace wk {

// Writes a ZIP file entry by entry (deflate, UTF-8 names with the UTF-8 flag, Zip64 when needed,
// real modification times, no platform metadata). Entry names are relative with "/" separators;
// a name twice, or as both file and folder, is refused. The ZIP grows in a temporary file next to
// `zipFile` and replaces it only in finish(); without finish() (a failure) the temporary file is
// removed and an older `zipFile` stays as it was.
// Failures of the ZIP are TransferError "ZIP fehlgeschlagen: " + reason; a source file that cannot
// be read gives its file-system error.
class ZipWriter {
  public:
    explicit ZipWriter(const std::filesystem::path& zipFile);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void addDirectory(std::string_view entryName);
    // Streams the file's content (a link is followed: its target's content is stored).
    void addFile(std::string_view entryName, const std::filesystem::path& source);
    void addBytes(std::string_view entryName, std::string_view bytes);
    // Writes the central directory, flushes the file to disk and renames it over `zipFile`.
    void finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Packs the files and folders inside `sourceFolder` (not the folder's own name; links and special
// files are left out) into `destinationZip`, replacing it atomically once the ZIP is complete.
void createArchive(const std::filesystem::path& sourceFolder, const std::filesystem::path& destinationZip);

// Creates `destinationFolder` and unpacks the ZIP into it. Refuses unsafe entries (absolute,
// "..", links, devices, duplicates, control characters, more data than declared or than the free
// space) and never writes outside the destination. A refused or broken ZIP leaves no
// `destinationFolder` behind; one that exists and is not empty is refused untouched.
// Failures: TransferError "ZIP fehlgeschlagen: …".
void extractArchive(const std::filesystem::path& zip, const std::filesystem::path& destinationFolder);

} // namespace wk
