#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace wk::test {

// The desktop app's folder of session entries for one account and organisation.
inline fs::path accountFolder(const fs::path& appDir, const std::string& accountId,
                              const std::string& orgId) {
    return appDir / "claude-code-sessions" / accountId / orgId;
}

// Writes a session entry as the desktop app keeps it: <folder>/<sessionId>.json, the id first, then
// `fields` (title, cwd, cliSessionId, lastActivityAt, …) in their order. Returns the file.
inline fs::path putSessionEntry(const fs::path& folder, const std::string& sessionId,
                                const nlohmann::ordered_json& fields) {
    nlohmann::ordered_json entry{{"sessionId", sessionId}};
    entry.update(fields);
    const fs::path file = folder / (sessionId + ".json");
    put(file, entry.dump());
    return file;
}

// Writes the transcript <configDir>/projects/<projectKey>/<cliSessionId>.jsonl. Returns the file.
inline fs::path putTranscript(const fs::path& configDir, const std::string& projectKey,
                              const std::string& cliSessionId, std::string_view lines) {
    const fs::path file = configDir / "projects" / projectKey / (cliSessionId + ".jsonl");
    put(file, lines);
    return file;
}

// A transcript line of the user at work in `cwd`.
inline std::string userLine(const std::string& cwd) {
    return nlohmann::ordered_json{{"type", "user"}, {"cwd", cwd}}.dump() + "\n";
}

} // namespace wk::test
