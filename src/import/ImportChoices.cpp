#include "import/ImportChoices.h"

#include <algorithm>

#include "core/UnicodeText.h"

namespace wk {

bool isWindowsPackage(const Manifest& manifest) {
    return manifest.sourceOS == "windows";
}

PathRule defaultPathRule(const Manifest& manifest, const std::string& home) {
    return makePathRule(manifest.sourceHome, home);
}

PathMapper packagePathMapper(const Manifest& manifest, const std::vector<PathRule>& rules) {
    const bool windows = isWindowsPackage(manifest);
    // Of two equally long rules the earlier wins, and the default rule comes first; a rule the user
    // adds for the package's home folder is meant to send it elsewhere, so only the last rule with
    // that source is kept.
    const auto homeForms = ruleSourceForms(manifest.sourceHome, windows);
    std::vector<PathRule> kept;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const bool forHome = !homeForms.empty() && ruleSourceForms(rules[i].from, windows) == homeForms;
        const bool replacedLater =
            forHome && std::any_of(rules.begin() + static_cast<std::ptrdiff_t>(i) + 1, rules.end(),
                                   [&](const PathRule& later) {
                                       return !text::trimBlanks(later.to).empty() &&
                                              ruleSourceForms(later.from, windows) == homeForms;
                                   });
        if (!replacedLater) {
            kept.push_back(rules[i]);
        }
    }
    return buildPathMapper(kept, windows, false);
}

std::set<std::string> preselectedSessions(const std::vector<ImportPreview>& rows) {
    std::set<std::string> selected;
    for (const auto& row : rows) {
        if (!row.alreadyPresent) {
            selected.insert(row.session.sessionId);
        }
    }
    return selected;
}

FolderStatus folderStatus(const ImportPreview& row, bool includeFolders) {
    if (row.cwdExists) {
        return FolderStatus::exists;
    }
    // Only an absolute POSIX path can be created here; an unmapped Windows path cannot, nor one
    // outside the plain project places.
    if (row.folderInPackage && includeFolders && row.newCwd.starts_with('/') && !row.folderRefusal) {
        return FolderStatus::willBeCreated;
    }
    return FolderStatus::missing;
}

const char* folderStatusText(FolderStatus status) {
    switch (status) {
    case FolderStatus::exists:
        return "Ordner vorhanden";
    case FolderStatus::willBeCreated:
        return "Ordner fehlt und wird aus der Export-Datei angelegt.";
    case FolderStatus::missing:
        break;
    }
    return "Ordner fehlt – Sitzung erscheint, Claude kann dort aber nicht weiterarbeiten.";
}

std::string folderStatusText(const ImportPreview& row, bool includeFolders) {
    const FolderStatus status = folderStatus(row, includeFolders);
    if (status == FolderStatus::missing && row.folderInPackage && includeFolders && row.folderRefusal) {
        return folderRefusalText(*row.folderRefusal);
    }
    return folderStatusText(status);
}

std::string sharedKeyText(const std::string& other) {
    return "Teilt den Datenordner mit „" + other + "“.";
}

std::string importStatusText(const ImportPreview& row, bool overwrite) {
    if (!row.alreadyPresent) {
        return "neu";
    }
    return overwrite ? "wird überschrieben" : "vorhanden, wird übersprungen";
}

std::string targetFolderHeading() {
    return std::string("Ordner auf diesem ") + kThisMachine;
}

std::string targetPathPlaceholder() {
    return std::string("Pfad auf diesem ") + kThisMachine;
}

std::string importStoppedText(std::size_t handled, std::size_t notReached) {
    return "Import gestoppt: " + std::to_string(handled) + (handled == 1 ? " Sitzung" : " Sitzungen") +
           " bearbeitet, " + std::to_string(notReached) + " nicht mehr.";
}

} // namespace wk
