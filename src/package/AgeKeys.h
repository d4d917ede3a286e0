#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The X25519 keys of the age v1 format: a recipient ("age1…", the public key a package is
// encrypted to) and an identity ("AGE-SECRET-KEY-1…", the private key that opens it), both
// Bech32-encoded with their checksum.
namespace wk {

struct AgeRecipient {
    std::array<std::uint8_t, 32> publicKey{};
    bool operator==(const AgeRecipient&) const = default;
};

// A private key; its bytes are wiped when the object goes.
struct AgeIdentity {
    std::array<std::uint8_t, 32> secretKey{};
    AgeIdentity() = default;
    AgeIdentity(const AgeIdentity&) = default;
    AgeIdentity& operator=(const AgeIdentity&) = default;
    ~AgeIdentity();
};

// A new identity from the system's random generator.
AgeIdentity generateAgeIdentity();
// The recipient that an identity opens files for.
AgeRecipient ageRecipientOf(const AgeIdentity& identity);

// "age1…" (lower case, as age-keygen writes it).
std::string formatAgeRecipient(const AgeRecipient& recipient);
// "AGE-SECRET-KEY-1…" (upper case). The text is a secret: the caller wipes it when done.
std::string formatAgeIdentity(const AgeIdentity& identity);

// Parses "age1…" (surrounding spaces allowed). Throws TransferError naming the text when it is
// not a recipient (wrong prefix or length, a typo the checksum catches, an SSH key).
AgeRecipient parseAgeRecipient(std::string_view text);

// Parses a recipients file as age reads it: one "age1…" per line, comment lines starting with "#",
// blank lines. Throws TransferError naming the line number of the first line that is not a
// recipient, or when the file holds none.
std::vector<AgeRecipient> parseAgeRecipients(std::string_view text);

// Parses an identity file as age-keygen writes it: lines "AGE-SECRET-KEY-1…", comment lines
// starting with "#", blank lines; CRLF line ends are taken too. Throws TransferError naming the
// line number (never the line, which may be a secret) of the first line that is not an identity,
// or when the file holds none.
std::vector<AgeIdentity> parseAgeIdentities(std::string_view text);
// Reads and parses an identity file (at most 1 MiB); the bytes read are wiped afterwards.
// Throws std::filesystem::filesystem_error when it cannot be read, TransferError as above.
std::vector<AgeIdentity> loadAgeIdentityFile(const std::filesystem::path& file);

} // namespace wk
