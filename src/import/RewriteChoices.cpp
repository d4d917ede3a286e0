#include "import/RewriteChoices.h"

#include <string>

#include <nlohmann/json.hpp>

#include "core/JsonLimits.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"
#include "import/PathRewrite.h"
#include "import/RewriteFiles.h"

namespace wk {

std::string rewriteSessionEntry(std::string_view bytes, const PathMapper& mapper) {
    if (bytes.size() > kLongestSessionEntry) {
        throw TransferError(kSessionEntryTooLargeText);
    }
    nlohmann::ordered_json entry;
    try {
        entry = json::parseWithinLimits<nlohmann::ordered_json>(bytes, json::memoryBudgetFor(bytes.size()));
    } catch (const nlohmann::json::exception&) {
        throw TransferError("Sitzungseintrag ist kein gültiges JSON.");
    } catch (const json::LimitExceeded&) {
        throw TransferError("Sitzungseintrag ist kein gültiges JSON.");
    }
    if (!entry.is_object()) {
        throw TransferError("Sitzungseintrag ist kein gültiges JSON.");
    }
    // Ties to windows and tabs of the source machine's desktop app mean nothing here.
    for (const char* key : {"bridgeSessionIds", "chromeTabGroupId", "terminalClaudeTabOrdinal"}) {
        entry.erase(key);
    }
    // The parser accepts only valid UTF-8, so the replacing error handler is a safety net that
    // never changes a text read above.
    const std::string compact = entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return rewriteJsonPaths(compact, mapper);
}

bool rewriteCompanionFile(const std::filesystem::path& from, const std::filesystem::path& to,
                          const PathMapper& mapper) {
    const std::string name = from.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string extension = text::toLower(std::string_view(name).substr(dot + 1));
    if (extension != "jsonl" && extension != "json") {
        return false;
    }
    rewriteJsonPathsFile(from, to, mapper);
    return true;
}

} // namespace wk
