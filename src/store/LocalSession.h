#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/AccountDir.h"
#include "store/ClaudeLocations.h"
// How the folders below "projects" that LocalTranscript::projectKey names are named.
#include "store/ProjectKey.h"

namespace wk {

struct LocalTranscript {
    std::string cliSessionId;
    std::string projectKey; // the real folder name below configDir/projects
    std::filesystem::path file;
    std::optional<std::filesystem::path> folder; // companion folder, when it is a folder
};

// Where a session comes from: an entry of the desktop app's session index, or only a transcript
// that the assistant's command-line program wrote (no entry names it).
enum class SessionKind { desktop, terminal };

struct LocalSession {
    SessionKind kind = SessionKind::desktop;
    std::string sessionId;
    AccountDir account;                // empty for a terminal session
    std::filesystem::path metadataURL; // the session entry file; empty for a terminal session
    std::string title;                 // never empty
    std::string cwd;
    std::optional<double> lastActivity; // milliseconds since 1970-01-01T00:00:00Z, may have a fraction
    std::optional<double> started;      // a terminal session's first record, same unit
    bool isArchived = false;
    bool transcriptUnavailable = false; // the app marked the entry's transcript as gone
    std::vector<std::string> cliSessionIds;
    std::vector<LocalTranscript> transcripts;
    std::int64_t size = 0;
};

// Every session of the session index with its transcripts and size, and every terminal session
// (a transcript no entry names, except the transcripts of subagents, which travel with the session
// they name), newest first; with `only`, the sessions of that kind. Never fails.
std::vector<LocalSession> loadSessions(const ClaudeLocations& locations,
                                       std::optional<SessionKind> only = std::nullopt);

// Every transcript below the projects folder: its identifier → the first project folder (in listing
// order) that holds it. Never fails.
std::unordered_map<std::string, std::string> findTranscripts(const std::filesystem::path& projectsDir);

// The session identifier a terminal session gets, the same on every export: its transcript's in the
// form of the desktop app's identifiers.
std::string terminalSessionId(const std::string& cliSessionId);

// Size in bytes of a file, or of everything below a folder; 0 when nothing can be measured.
std::int64_t itemSize(const std::filesystem::path& location);

// The project name shown for a session: the last "/"-separated component of its working folder
// ("/" stays "/", a trailing "/" is ignored, an empty cwd gives an empty name).
std::string projectName(std::string_view cwd);

// The first non-empty text recorded under `key` ("cwd", "sessionId") in the first 4 MiB of a
// transcript, or nothing.
std::optional<std::string> readTranscriptText(const std::filesystem::path& file, const char* key);
std::optional<std::string> readTranscriptCwd(const std::filesystem::path& file);

// The subagent transcripts that older versions of the assistant kept beside the main ones in a
// project folder ("agent-<id>.jsonl", whose records carry the main session's id): by that id, their
// names without ".jsonl". They are not sessions of their own and travel with theirs.
std::map<std::string, std::vector<std::string>> sideAgentTranscripts(const std::filesystem::path& projectDir);

} // namespace wk
