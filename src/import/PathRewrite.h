#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "import/PathMapper.h"

namespace wk {

// Rewrites every JSON string literal whose whole text maps under the mapper; every other byte
// stays as it was. Never fails.
std::string rewriteJsonPaths(std::string_view bytes, const PathMapper& mapper);

// Removes "bridgeSessionIds", "chromeTabGroupId", "terminalClaudeTabOrdinal" at the top level,
// writes compact JSON (key order kept, "/" unescaped) and rewrites its paths. Throws
// TransferError "Sitzungseintrag ist kein gültiges JSON.".
std::string rewriteSessionEntry(std::string_view bytes, const PathMapper& mapper);

// The copyTree transform for companion folders: ".json"/".jsonl" files are rewritten, others
// copied unchanged (nothing).
std::optional<std::string> rewriteCompanionFile(const std::filesystem::path& file, const std::string& bytes,
                                                const PathMapper& mapper);

// The text of one string literal's inside, or nothing.
std::optional<std::string> decodeJsonString(std::string_view inside, bool hasEscape);
// The inside of a string literal for a text; "/" and non-ASCII stay unescaped.
std::string escapeJsonString(std::string_view text);

} // namespace wk
