#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/Version.h"

namespace wk {

inline constexpr const char* kPackageFormat = "claude-wanderkiste";
inline constexpr std::int64_t kPackageVersion = 1;

#if defined(__APPLE__)
inline constexpr const char* kSourceOS = "macos";
inline const std::string kCreatedBy = std::string("Wanderkiste macOS ") + kVersion;
#else
inline constexpr const char* kSourceOS = "linux";
inline const std::string kCreatedBy = std::string("Wanderkiste Linux ") + kVersion;
#endif

inline constexpr const char* kTerminalKind = "terminal";

struct ManifestTranscript {
    std::string cliSessionId;
    std::string projectKey;
    std::string projectPath;
    std::optional<bool> hasFolder;
    friend bool operator==(const ManifestTranscript&, const ManifestTranscript&) = default;
};

struct ManifestSession {
    std::string sessionId;
    std::optional<std::string> accountId;
    std::optional<std::string> orgId;
    std::string title;
    std::string cwd;
    std::optional<double> lastActivityAt; // milliseconds since 1970
    std::optional<bool> isArchived;
    std::vector<ManifestTranscript> transcripts;
    std::optional<std::vector<std::string>> fileHistory;
    // kTerminalKind for a session the assistant's command-line program wrote without a desktop
    // entry; its entry in the package was made by the export. Readers that do not know the key
    // import it as a desktop session.
    std::optional<std::string> kind = {};
    bool isTerminal() const { return kind == kTerminalKind; }
    friend bool operator==(const ManifestSession&, const ManifestSession&) = default;
};

struct ManifestProject {
    std::string projectKey;
    std::string projectPath;
    friend bool operator==(const ManifestProject&, const ManifestProject&) = default;
};

struct ManifestFolder {
    std::string projectKey;
    std::string projectPath;
    std::optional<std::int64_t> fileCount;
    std::optional<bool> isGit;
    friend bool operator==(const ManifestFolder&, const ManifestFolder&) = default;
};

struct Manifest {
    std::string format = kPackageFormat;
    std::int64_t version = kPackageVersion;
    std::string createdAt;
    std::string createdBy;
    std::string sourceOS;
    std::string sourceHome;
    // The source's configuration folder, where it is not `<sourceHome>/.claude` (readers that do not
    // know the key ignore it).
    std::optional<std::string> sourceConfigDir;
    // The name of the computer the package was made on, for the titles of copies.
    std::optional<std::string> sourceHost = {};
    std::vector<ManifestSession> sessions;
    std::vector<ManifestProject> memories;
    std::optional<std::vector<ManifestFolder>> folders;
};

// A manifest that cannot be decoded; what() is a German description naming the key path,
// e.g. "Schlüssel „sessions[0].title“ fehlt".
struct ManifestDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Pretty-printed UTF-8 JSON with sorted keys, "/" unescaped, absent optionals left out.
std::string encodeManifest(const Manifest& manifest);
// Strict reading: required keys present with their JSON types; optionals may be missing or null;
// unknown keys ignored. Throws ManifestDecodeError.
Manifest decodeManifest(std::string_view bytes);

} // namespace wk
