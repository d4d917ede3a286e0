#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "import/ImportPackage.h"
#include "package/AgeEncryption.h"

// Passphrases and keys on the command line: from a file, the environment or the terminal, never
// from an argument (other users see a process's arguments).
namespace wk::cli {

struct CliArguments;

// The environment variable that may hold the passphrase for scripts.
inline constexpr const char* kPassphraseVariable = "WANDERKISTE_PASSPHRASE";

// What export --encrypt / --recipient ask for, nothing without them. A passphrase comes from
// --passphrase-file, else the environment, else the terminal (asked twice). Throws TransferError
// (no terminal, an empty passphrase, the two entries differ, a recipient that is none) before
// anything is written.
std::optional<AgeEncryptTo> encryptionOf(const CliArguments& args);

// How inspect and import open an encrypted package: the passphrase from --passphrase-file, the
// environment or the terminal (asked once), or the keys of --identity.
PackageKeyRequest packageKeyOf(const CliArguments& args);

} // namespace wk::cli
