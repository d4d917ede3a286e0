#pragma once

// Names of the package tree (root of the ZIP).
namespace wk::layout {

inline constexpr const char* kManifestFile = "manifest.json";
inline constexpr const char* kSessionsDir = "sessions";
inline constexpr const char* kProjectsDir = "projects";
inline constexpr const char* kFileHistoryDir = "file-history";
inline constexpr const char* kFoldersDir = "folders";
inline constexpr const char* kMemoryDir = "memory";

} // namespace wk::layout
