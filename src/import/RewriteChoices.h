#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "import/PathMapper.h"

namespace wk {

// What the import rewrites of a session besides its transcripts: the session entry, cleaned of
// the source machine's desktop ties, and the JSON files of a transcript's companion folder.

// A session entry is a few kilobytes; one beyond this is refused before it is read.
inline constexpr std::size_t kLongestSessionEntry = 4u << 20;
inline constexpr const char* kSessionEntryTooLargeText = "Sitzungseintrag ist zu groß (über 4 MB).";

// Removes "bridgeSessionIds", "chromeTabGroupId", "terminalClaudeTabOrdinal" at the top level,
// writes compact JSON (key order kept, "/" unescaped) and rewrites its paths. Throws
// TransferError "Sitzungseintrag ist kein gültiges JSON." (or kSessionEntryTooLargeText).
std::string rewriteSessionEntry(std::string_view bytes, const PathMapper& mapper);

// The copyTree transform for companion folders: a ".json"/".jsonl" file is rewritten into `to`
// (streamed, like a transcript) and true returned; for others false, to copy them unchanged.
bool rewriteCompanionFile(const std::filesystem::path& from, const std::filesystem::path& to,
                          const PathMapper& mapper);

} // namespace wk
