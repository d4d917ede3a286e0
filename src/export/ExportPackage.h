#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/RunControl.h"
#include "package/AgeEncryption.h"
#include "store/ClaudeLocations.h"
#include "store/LocalSession.h"

namespace wk {

struct ExportOptions {
    bool includeMemory = true;
    bool includeFileHistory = true;
    bool includeFolders = false;
    // Session entries and titles, transcripts, companion and memory files go into the package with
    // possible secrets replaced by a marker (maskSecrets, maskTextSecrets); binary companion files
    // stay as they are, and so do the files on this machine.
    bool maskSecrets = false;
    // Set: the package is written as an age file for this passphrase or these recipients.
    std::optional<AgeEncryptTo> encryptTo = {};
};

// The export was stopped on request; the temporary file is gone and `destination` untouched.
struct ExportStopped : std::runtime_error {
    ExportStopped() : std::runtime_error("Export gestoppt.") {}
};

struct ExportResult {
    // Files and folders that stayed behind because their names cannot travel in a package (not
    // UTF-8, a control character or "\\"), as paths on this machine; everything else was packed.
    std::vector<std::filesystem::path> leftOut;
};

// The files of the package that hold what was said and done in the sessions (session entries,
// transcripts, their companion files, project memory), as exportPackage would pack the sessions
// with these options. Throws what the export throws for sessions it cannot pack.
std::vector<std::filesystem::path> conversationFiles(const std::vector<LocalSession>& sessions,
                                                     const ExportOptions& options,
                                                     const ClaudeLocations& locations);

// Writes the chosen sessions into one package at `destination`, replaced atomically. Progress
// texts: "i/n: Titel", "Ordner j/m: name", "ZIP wird geschrieben …". Throws TransferError or a
// file-system error; a failed export leaves an older file at `destination` untouched, and an
// existing destination that is not a regular file is refused before any work. The stop request is
// asked between sessions, folders and package entries; when it says yes, ExportStopped is thrown.
ExportResult exportPackage(const std::vector<LocalSession>& sessions, const ExportOptions& options,
                           const ClaudeLocations& locations, const std::filesystem::path& destination,
                           const RunControl& control = {});

} // namespace wk
