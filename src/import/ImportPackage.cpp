#include "import/ImportPackage.h"

#include <string>
#include <system_error>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"
#include "package/PackageLayout.h"
#include "package/ZipExtractor.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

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

} // namespace

ImportPackage::ImportPackage(fs::path zip, fs::path folder, Manifest manifest)
    : zip(std::move(zip)), folder(std::move(folder)), manifest(std::move(manifest)) {}

ImportPackage::~ImportPackage() {
    removeQuietly(folder);
}

ImportPackagePtr openPackage(const fs::path& zip) {
    const fs::path folder = fs::temp_directory_path() / ("wanderkiste-import-" + newUuid());
    // Also a failed or refused extraction must not leave a half-filled folder behind.
    FolderGuard guard(folder);
    extractArchive(zip, folder);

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

    auto package = std::make_shared<const ImportPackage>(zip, folder, std::move(manifest));
    guard.release();
    return package;
}

} // namespace wk
