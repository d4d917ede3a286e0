#include "export/ExportChoices.h"

namespace wk {

std::string noSessionsText(const std::filesystem::path& appDir) {
    return "Keine Sitzungen in " + (appDir / "claude-code-sessions").string() + " gefunden.";
}

std::string exportDoneText(std::size_t count, const std::filesystem::path& destination) {
    return std::to_string(count) + " Sitzungen exportiert: " + destination.filename().string();
}

} // namespace wk
