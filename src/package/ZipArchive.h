#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace wk {

// Writes a ZIP file entry by entry (deflate, UTF-8 names with the UTF-8 flag, Zip64 when needed,
// real modification times, no platform metadata). Entry names are relative with "/" separators.
// All failures are TransferError "ZIP fehlgeschlagen: " + reason.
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
    // Writes the central directory and closes the file. Must be called for a complete ZIP.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Packs everything inside `sourceFolder` (not the folder's own name) into `destinationZip`,
// replacing it atomically once the ZIP is complete.
void createArchive(const std::filesystem::path& sourceFolder, const std::filesystem::path& destinationZip);

// Creates `destinationFolder` and unpacks the ZIP into it. Refuses unsafe entries (absolute,
// "..", links, devices, duplicates, control characters, more data than declared or than the free
// space) and never writes outside the destination. Failures: TransferError "ZIP fehlgeschlagen: …".
void extractArchive(const std::filesystem::path& zip, const std::filesystem::path& destinationFolder);

} // namespace wk
