#pragma once

#include <filesystem>
#include <memory>

#include "core/Interruption.h"
#include "package/Manifest.h"

namespace wk {

// An opened package: the extracted tree in `folder` and its checked manifest. The last holder's
// release removes `folder`.
struct ImportPackage {
    std::filesystem::path zip;
    std::filesystem::path folder;
    Manifest manifest;
    // Keeps `folder` registered for removal should the program be interrupted meanwhile.
    std::unique_ptr<interruption::CleanupGuard> cleanup;

    ImportPackage(std::filesystem::path zip, std::filesystem::path folder, Manifest manifest);
    ~ImportPackage();
    ImportPackage(const ImportPackage&) = delete;
    ImportPackage& operator=(const ImportPackage&) = delete;
};

using ImportPackagePtr = std::shared_ptr<const ImportPackage>;

// Extracts `zip` into a new private "wanderkiste-import-<UUID>" folder in the temporary folder and
// checks the manifest. Throws TransferError with the German message of the first failing check; a
// `zip` that is not a regular file (a pipe, a device) is refused before anything is read. Extraction
// folders of this user that an interrupted or crashed run left behind over a day ago are removed
// first.
ImportPackagePtr openPackage(const std::filesystem::path& zip);

// The same for a package arriving on `fd` (standard input of a pipe): it is first copied into a
// private file in the temporary folder, which is removed again once the package is unpacked (or
// the program is interrupted). The copy stops when it would leave less than the extraction's
// reserve of free space; a terminal on `fd` is refused before anything is read.
ImportPackagePtr openPackageFromStream(int fd);

// Removes this user's "wanderkiste-import-…" folders in `temporaryFolder` last changed before
// `before` (no package opened since can still use them). Never fails.
void removeStaleExtractionFolders(const std::filesystem::path& temporaryFolder,
                                  std::filesystem::file_time_type before);

} // namespace wk
