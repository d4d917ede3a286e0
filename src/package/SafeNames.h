#pragma once

#include <cstddef>
#include <string_view>

// What a safe name is, for every name that becomes a file, a folder or a ZIP entry: identifiers from
// a manifest, entry names of a package, and the names of files the export takes along.
namespace wk::names {

// The longest name that one of the store's files adds to a session id (".json") and to a CLI
// session id (its release marker ".desktop-released.json").
inline constexpr std::size_t kSessionIdSuffix = sizeof(".json") - 1;
inline constexpr std::size_t kCliSessionIdSuffix = sizeof(".desktop-released.json") - 1;

// Names the store gives a meaning of its own, which an identifier from a package must not take: a CLI
// session id "memory" would make its companion folder the project's memory folder, a session id
// "deleted_…" names the app's deletion markers, and a leading "." is a hidden file or one of this
// program's temporary files.
inline constexpr const char* kMemoryFolderName = "memory";
inline constexpr const char* kDeletionMarkerPrefix = "deleted_";
enum class IdKind { session, cliSession, other };
bool isReservedName(std::string_view name, IdKind kind);

// Whether `name` can be used as one file or folder name: not empty, not "." or "..", no "/", "\\",
// NUL or other control character, and at most 255 bytes once `suffixBytes` more are appended.
bool isSafeComponent(std::string_view name, std::size_t suffixBytes = 0);

// Whether `name` is a relative path this program may put into or take out of a ZIP: portable (see
// below), "/" separators, no leading or trailing "/", no component empty, "." or "..", at most
// kDeepestPath components and kLongestPath bytes (a deeper tree could not be removed again with the
// system's path length).
inline constexpr std::size_t kDeepestPath = 128;
inline constexpr std::size_t kLongestPath = 3072;
bool isSafeRelativePath(std::string_view name);

// Whether a file's name (or relative path) can travel in a package and come out as the same name
// in every reader, Windows ones included: valid UTF-8, no control characters, no "\\".
bool isPortableName(std::string_view name);

// Whether the text holds a control character (below U+0020, or DEL).
bool hasControlCharacters(std::string_view text);

} // namespace wk::names
