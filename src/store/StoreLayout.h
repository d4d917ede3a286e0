#pragma once

// Names of the desktop app's folders and files, and of the program's own backups among them.
namespace wk::store {

// Below the application folder (ClaudeLocations::appDir): the session index, one folder per account
// and organisation, with one entry "local_<id>.json" per session.
inline constexpr const char* kSessionIndexDir = "claude-code-sessions";
inline constexpr const char* kSessionEntryPrefix = "local_";
inline constexpr const char* kSessionEntrySuffix = ".json";
// Beside the entries: "deleted_<id without local_>" hides a session the user deleted.
inline constexpr const char* kDeletionMarkerPrefix = "deleted_";

// Below the configuration folder (ClaudeLocations::configDir).
inline constexpr const char* kProjectsDir = "projects";                   // one folder per project key
inline constexpr const char* kFileHistoryDir = "file-history";            // one folder per CLI session
inline constexpr const char* kBackupsDir = "backups";                     // the import's backups
inline constexpr const char* kMemoryDir = "memory";                       // inside a project key folder
inline constexpr const char* kImportLockFile = "wanderkiste-import.lock"; // held while an import runs
// An import's backup folder: this prefix and the local time of the run ("yyyyMMdd-HHmmss", with "-2",
// "-3" … for later runs of the same second).
inline constexpr const char* kImportBackupPrefix = "wanderkiste-";
// In an import's backup folder: what the import changed, read back to undo it.
inline constexpr const char* kImportJournalFile = "wanderkiste-journal.json";
// In a project key folder: "<cli session id>.jsonl" and, once released to the desktop app,
// "<cli session id>.desktop-released.json".
inline constexpr const char* kTranscriptSuffix = ".jsonl";
// Subagent transcripts beside the main ones, as older versions of the assistant kept them.
inline constexpr const char* kSideAgentPrefix = "agent-";
inline constexpr const char* kReleaseMarkerSuffix = ".desktop-released.json";

} // namespace wk::store
