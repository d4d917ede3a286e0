#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/ClaudeLocations.h"

namespace wk {

// The export's texts that the export screen and the command line share.

// "Keine Sitzungen in <appDir>/claude-code-sessions oder <configDir>/projects gefunden.": the scan
// found nothing to export, neither entries of the desktop app nor transcripts of the terminal.
std::string noSessionsText(const ClaudeLocations& locations);

// "2 Sitzungen exportiert: Datei.zip". "Sitzungen" also for one: the line reads as a tally. With
// files left out: "… – 3 Dateien nicht exportiert (Name nicht übertragbar)".
std::string exportDoneText(std::size_t count, const std::filesystem::path& destination,
                           std::size_t leftOutCount = 0);

// One line per file the package could not take: "Nicht exportiert (Name nicht übertragbar): „…“".
std::string leftOutText(const std::filesystem::path& file);

// Shown when a stopped export ended: nothing was written.
inline constexpr const char* kExportStoppedText = "Export gestoppt – keine Datei geschrieben.";

// Two ticked rows are the same session in two accounts; a package holds a session once.
// "„Titel“ ist in zwei Konten angekreuzt (A und B). Bitte nur eine der beiden ankreuzen."
std::string sameSessionTwiceText(const std::string& title, const std::string& firstAccount,
                                 const std::string& secondAccount);

// How hard a passphrase is to guess, from its length and the kinds of characters in it (a rough
// estimate: no dictionary). Spaces between words count, so a sentence of ordinary words is strong.
enum class PassphraseStrength { weak, fair, strong };
PassphraseStrength passphraseStrength(std::string_view passphrase);
// The hint shown while a passphrase is chosen: "Schwach: …", "Mittel: …", "Stark.".
std::string passphraseHint(PassphraseStrength strength);

} // namespace wk
