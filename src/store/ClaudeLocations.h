#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wk {

// Where the desktop app keeps its data on this machine.
struct ClaudeLocations {
    std::filesystem::path appDir;    // holds the session index "claude-code-sessions"
    std::filesystem::path configDir; // holds "projects", "file-history" and our "backups"
    std::string home;                // this machine's home folder as a plain path text
    // The folders programs are looked up in (PATH): no package may put files there.
    std::vector<std::string> programFolders = {};
};

// Builds the locations from the environment: WANDERKISTE_HOME, WANDERKISTE_APPDIR,
// WANDERKISTE_CONFIGDIR and CLAUDE_CONFIG_DIR override the platform defaults (set, even empty,
// means set). Never fails.
ClaudeLocations fromEnvironment();

// The user's home folder from the user database, falling back to HOME.
std::string userHomeFolder();

// Whether an environment variable is present (an empty value counts).
bool environmentHas(const char* name);

} // namespace wk
