#pragma once

#include <filesystem>
#include <memory>

#include "package/Manifest.h"

namespace wk {

// An opened package: the extracted tree in `folder` and its checked manifest. The last holder's
// release removes `folder`.
struct ImportPackage {
    std::filesystem::path zip;
    std::filesystem::path folder;
    Manifest manifest;

    ImportPackage(std::filesystem::path zip, std::filesystem::path folder, Manifest manifest);
    ~ImportPackage();
    ImportPackage(const ImportPackage&) = delete;
    ImportPackage& operator=(const ImportPackage&) = delete;
};

using ImportPackagePtr = std::shared_ptr<const ImportPackage>;

// Extracts `zip` into a new "wanderkiste-import-<UUID>" folder in the temporary folder and checks
// the manifest. Throws TransferError with the German message of the first failing check.
ImportPackagePtr openPackage(const std::filesystem::path& zip);

} // namespace wk
