#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace wk {

// The export's texts that the export screen and the command line share.

// "Keine Sitzungen in <appDir>/claude-code-sessions gefunden.": the scan found nothing to export.
std::string noSessionsText(const std::filesystem::path& appDir);

// "2 Sitzungen exportiert: Datei.zip". "Sitzungen" also for one: the line reads as a tally.
std::string exportDoneText(std::size_t count, const std::filesystem::path& destination);

} // namespace wk
