#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace wk {

// The export's texts that the export screen and the command line share.

// "Keine Sitzungen in <appDir>/claude-code-sessions gefunden.": the scan found nothing to export.
std::string noSessionsText(const std::filesystem::path& appDir);

// "2 Sitzungen exportiert: Datei.zip". "Sitzungen" also for one: the line reads as a tally. With
// files left out: "… – 3 Dateien nicht exportiert (Name nicht übertragbar)".
std::string exportDoneText(std::size_t count, const std::filesystem::path& destination,
                           std::size_t leftOutCount = 0);

// One line per file the package could not take: "Nicht exportiert (Name nicht übertragbar): „…“".
std::string leftOutText(const std::filesystem::path& file);

} // namespace wk
