#include "export/ExportChoices.h"

#include "core/Display.h"
#include "core/ErrorText.h"
#include "store/StoreLayout.h"

namespace wk {

std::string noSessionsText(const ClaudeLocations& locations) {
    return "Keine Sitzungen in " + (locations.appDir / store::kSessionIndexDir).string() + " oder " +
           (locations.configDir / store::kProjectsDir).string() + " gefunden.";
}

std::string exportDoneText(std::size_t count, const std::filesystem::path& destination,
                           std::size_t leftOutCount) {
    std::string text =
        countOf(count, "Sitzung", "Sitzungen") + " exportiert: " + destination.filename().string();
    if (leftOutCount == 1)
        text += " – 1 Datei nicht exportiert (Name nicht übertragbar)";
    else if (leftOutCount > 1)
        text += " – " + std::to_string(leftOutCount) + " Dateien nicht exportiert (Name nicht übertragbar)";
    return text;
}

std::string leftOutText(const std::filesystem::path& file) {
    return "Nicht exportiert (Name nicht übertragbar): " + quoted(file.string());
}

std::string sameSessionTwiceText(const std::string& title, const std::string& firstAccount,
                                 const std::string& secondAccount) {
    return quoted(title) + " ist in zwei Konten angekreuzt:\n" + firstAccount + "\n" + secondAccount +
           "\nEine Export-Datei nimmt jede Sitzung nur einmal auf. Bitte nur eine der beiden ankreuzen.";
}

} // namespace wk
