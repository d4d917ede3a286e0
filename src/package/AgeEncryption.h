#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "package/AgeKeys.h"

// Encrypted packages in the age v1 file format (age-encryption.org/v1), readable and writable by
// the `age` tool: to a passphrase (scrypt) or to one or more X25519 recipients, the payload in
// authenticated chunks of 64 KiB. Both directions stream with a few hundred KiB of memory,
// whatever the size of the package. Armored (PEM-like text) files, SSH keys and plugins are not
// supported.
namespace wk {

// scrypt work factor (log2 of N) for new passphrase files: what age itself uses, about a second
// and 256 MiB on a current computer.
inline constexpr int kAgeWorkFactor = 18;
// The highest work factor accepted when opening a file: a file is outside input, and each step up
// doubles the time and memory the passphrase costs (22: about 4 GiB).
inline constexpr int kAgeMaxWorkFactor = 22;

// Where a file can be opened: with a passphrase or with identities.
struct AgeEncryptTo {
    std::string passphrase;               // not empty: a passphrase file (scrypt)
    int workFactor = kAgeWorkFactor;      // its scrypt work factor, 1 to 30
    std::vector<AgeRecipient> recipients; // otherwise: any of these identities opens it
    AgeEncryptTo() = default;
    AgeEncryptTo(const AgeEncryptTo&) = default;
    AgeEncryptTo& operator=(const AgeEncryptTo&) = default;
    ~AgeEncryptTo(); // wipes the passphrase
};

// What the user offers to open a file. The file decides which is used: its passphrase stanza
// takes `passphrase`, its X25519 stanzas take `identities`.
struct AgeDecryptWith {
    std::string passphrase;
    std::vector<AgeIdentity> identities;
    int maxWorkFactor = kAgeMaxWorkFactor; // a passphrase file asking for more is refused unopened
    AgeDecryptWith() = default;
    AgeDecryptWith(const AgeDecryptWith&) = default;
    AgeDecryptWith& operator=(const AgeDecryptWith&) = default;
    ~AgeDecryptWith(); // wipes the passphrase
};

// Why a file could not be opened; the message says it in German.
enum class AgeFailure {
    notAgeFile,        // does not start with the age v1 header line
    badHeader,         // header malformed, incomplete or of a kind not supported
    workFactorTooHigh, // passphrase file over maxWorkFactor
    noMatch,           // wrong passphrase, no identity fits, or passphrase offered for a key file
    headerMac,         // the file key was found, but the header was changed
    badPayload,        // a chunk of the content failed authentication
    truncated,         // the content ends before its final chunk
    trailingData,      // bytes after the final chunk
};

struct AgeError : TransferError {
    AgeError(AgeFailure why, std::string text) : TransferError(std::move(text)), failure(why) {}
    AgeFailure failure;
};

// Reads up to `size` bytes into `buffer`; 0 only at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;
// Reading from and writing to a file descriptor; errors are file-system errors naming `name`.
ByteSource fileSource(int fd, std::filesystem::path name);
ByteSink fileSink(int fd, std::filesystem::path name);

// Encrypts everything `plaintext` delivers to its end into an age file written to `out`.
// Throws TransferError for an empty passphrase with no recipients, or both given, before anything
// is written; a failure later (reading, writing) leaves part of a file in `out`, so write into a
// temporary file that is renamed into place only on success, as writeFileAtomicallyStreamed does.
void ageEncrypt(const ByteSource& plaintext, const ByteSink& out, const AgeEncryptTo& to);
// The same, pushed: each write encrypts what it is given as it comes, and finish() ends the file.
// For writers that produce the plaintext as they go (a package written straight into an encrypted
// file, never on disk in the clear). The header is written by the constructor. Without finish()
// the file lacks its final chunk, which any reader refuses as cut off.
class AgeEncryptingSink {
  public:
    AgeEncryptingSink(ByteSink out, const AgeEncryptTo& to);
    ~AgeEncryptingSink(); // wipes the plaintext it still holds
    AgeEncryptingSink(const AgeEncryptingSink&) = delete;
    AgeEncryptingSink& operator=(const AgeEncryptingSink&) = delete;
    void write(std::string_view bytes);
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};
// The same for a file, e.g. the finished ZIP of an export, written straight into the destination:
//   writeFileAtomicallyStreamed(destination, [&](const ByteSink& s) { ageEncryptFile(zip, s, to); });
void ageEncryptFile(const std::filesystem::path& plaintext, const ByteSink& out, const AgeEncryptTo& to);

// Decrypts an age file from `encrypted` into `out`. The header is checked whole before anything
// is written, and each 64 KiB chunk is authenticated before it is written; a file that then turns
// out to be cut off or damaged throws AgeError after `out` has received the chunks before the fault.
// So decrypt into a place that is removed on failure: ageDecryptToNewFile does that.
void ageDecrypt(const ByteSource& encrypted, const ByteSink& out, const AgeDecryptWith& with);
// Decrypts the file `encrypted` into the new file `destination` (created 0600, never replacing
// anything). On any failure `destination` is removed before the error is thrown; while it is
// written it is registered for removal on interruption. Register it yourself too before calling if
// it must be removed on interruption after success as well.
void ageDecryptToNewFile(const std::filesystem::path& encrypted, const std::filesystem::path& destination,
                         const AgeDecryptWith& with);

// Whether the open file `fd` starts with the age v1 header line (read at offset 0 without moving
// the file position), or the file `file` does, whatever its name. False for anything unreadable
// and for pipes, which cannot be read without consuming them.
bool startsWithAgeHeader(int fd);
bool isAgeFile(const std::filesystem::path& file);

// Whether the age file `file` is opened with a passphrase (true) or with identities (false), from
// its header alone, so a caller knows what to ask the user for. Throws AgeError for a file that is
// not a well-formed age file, std::filesystem::filesystem_error when it cannot be read.
bool ageNeedsPassphrase(const std::filesystem::path& file, int maxWorkFactor = kAgeMaxWorkFactor);

} // namespace wk
