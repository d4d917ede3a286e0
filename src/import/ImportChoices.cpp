#include "import/ImportChoices.h"

#include <algorithm>

#include "core/Display.h"
#include "core/FileUtil.h"
#include "core/UnicodeText.h"

namespace wk {

bool isWindowsPackage(const Manifest& manifest) {
    return manifest.sourceOS == "windows";
}

std::optional<AccountDir> defaultAccount(const Manifest& manifest, const std::vector<AccountDir>& accounts) {
    if (!manifest.sessions.empty()) {
        const auto& first = manifest.sessions.front();
        if (first.accountId && first.orgId) {
            for (const auto& account : accounts) {
                if (account.accountId == *first.accountId && account.orgId == *first.orgId) {
                    return account;
                }
            }
        }
    }
    if (accounts.empty()) {
        return std::nullopt;
    }
    return accounts.front();
}

PathRule defaultPathRule(const Manifest& manifest, const std::string& home) {
    return makePathRule(manifest.sourceHome, resolvedPath(home));
}

std::vector<PathRule> withDefaultRule(const Manifest& manifest, const std::string& home,
                                      std::vector<PathRule> userRules) {
    const bool windows = isWindowsPackage(manifest);
    const auto homeForms = ruleSourceForms(manifest.sourceHome, windows);
    const bool replaced = std::any_of(userRules.begin(), userRules.end(), [&](const PathRule& rule) {
        return !homeForms.empty() && ruleSourceForms(rule.from, windows) == homeForms;
    });
    if (!replaced) {
        userRules.insert(userRules.begin(), defaultPathRule(manifest, home));
    }
    return userRules;
}

std::vector<std::string> ruleConflicts(const Manifest& manifest, const std::vector<PathRule>& rules) {
    const bool windows = isWindowsPackage(manifest);
    std::vector<std::string> conflicts;
    struct Seen {
        std::vector<std::string> forms;
        std::string to;
        std::string spelling; // the source as the first rule writes it
    };
    std::vector<Seen> seen;
    for (const auto& rule : rules) {
        auto forms = ruleSourceForms(rule.from, windows);
        const std::string to = text::nfc(trimTrailingSeparators(text::trimBlanks(rule.to), false));
        if (forms.empty() || to.empty()) {
            continue; // incomplete rules change nothing yet
        }
        const auto earlier =
            std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.forms == forms; });
        if (earlier == seen.end()) {
            seen.push_back(
                {std::move(forms), to, trimTrailingSeparators(text::trimBlanks(rule.from), windows)});
        } else if (earlier->to != to &&
                   std::find(conflicts.begin(), conflicts.end(), earlier->spelling) == conflicts.end()) {
            conflicts.push_back(earlier->spelling);
        }
    }
    return conflicts;
}

std::string ruleConflictText(const std::string& source) {
    return "Zwei Regeln für „" + source + "“ mit verschiedenen Zielen: bitte eine ändern oder entfernen.";
}

std::string expandHome(const std::string& target, const std::string& home) {
    const std::string typed = text::trimBlanks(target);
    return typed == "~" || typed.starts_with("~/") ? home + typed.substr(1) : target;
}

std::vector<PathRule> withHomeExpanded(std::vector<PathRule> rules, const std::string& home) {
    for (auto& rule : rules) {
        rule.to = expandHome(rule.to, home);
    }
    return rules;
}

std::vector<PathRule> relativeTargetRules(const std::vector<PathRule>& rules, const std::string& home) {
    std::vector<PathRule> relative;
    for (const auto& rule : rules) {
        const std::string to = text::trimBlanks(expandHome(rule.to, home));
        if (!text::trimBlanks(rule.from).empty() && !to.empty() && !to.starts_with('/')) {
            relative.push_back(rule);
        }
    }
    return relative;
}

std::string relativeTargetText(const std::string& target) {
    return "Das Ziel „" + target + "“ ist kein absoluter Pfad: bitte mit „/“ oder „~/“ beginnen.";
}

std::set<std::string> preselectedSessions(const std::vector<ImportPreview>& rows,
                                          std::optional<DivergedChoice> diverged) {
    std::set<std::string> selected;
    for (const auto& row : rows) {
        // Without --overwrite: only what comes new or continues, so nothing here is replaced unasked.
        const bool written =
            !row.alreadyPresent ||
            (row.history && presentAction(row.history, false, diverged) != PresentAction::skip);
        if (written && !row.needsAccount && !row.session.transcripts.empty()) {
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

std::optional<std::string> mayRunCodeText(const ImportPreview& row, bool includeFolders) {
    if (row.mayRunCode.empty() || folderStatus(row, includeFolders) != FolderStatus::willBeCreated) {
        return std::nullopt;
    }
    constexpr std::size_t kNamed = 5;
    std::string text = "Kann beim Öffnen Code starten: ";
    for (std::size_t i = 0; i < row.mayRunCode.size() && i < kNamed; ++i) {
        text += (i == 0 ? "" : ", ") + row.mayRunCode[i];
    }
    if (row.mayRunCode.size() > kNamed) {
        text += " … und " + std::to_string(row.mayRunCode.size() - kNamed) + " weitere";
    }
    return text;
}

std::string sharedKeyText(const std::string& other) {
    return "Teilt den Datenordner mit „" + other + "“.";
}

std::string importStatusText(const ImportPreview& row, bool overwrite, std::optional<DivergedChoice> diverged,
                             bool chosen) {
    std::string status;
    if (row.needsAccount) {
        status = kNeedsAccountText;
    } else if (!row.alreadyPresent) {
        status = "neu";
    } else if (!chosen) {
        // Not chosen, nothing happens to it: what it is, not what the import would do.
        status = row.history ? sessionHistoryText(*row.history) : "vorhanden";
    } else if (!row.history || (row.history->history == SessionHistory::unchanged && overwrite)) {
        status = overwrite ? "wird überschrieben" : "vorhanden, wird übersprungen";
    } else {
        status = sessionHistoryText(*row.history);
        const PresentAction action = presentAction(row.history, overwrite, diverged);
        if (row.history->history == SessionHistory::continuedHere && overwrite) {
            status += " – wird nicht überschrieben";
        } else if (row.history->history == SessionHistory::diverged) {
            status += action == PresentAction::copy    ? " – wird als Kopie importiert"
                      : action == PresentAction::write ? " – wird ersetzt"
                                                       : " – wird übersprungen";
        }
    }
    return row.session.transcripts.empty() ? status + " – " + kTranscriptMissingText : status;
}

std::string importStatusWord(const ImportPreview& row, bool overwrite,
                             std::optional<DivergedChoice> diverged) {
    if (row.needsAccount) {
        return "ohne Konto";
    }
    if (!row.alreadyPresent) {
        return "neu";
    }
    if (!row.history || (row.history->history == SessionHistory::unchanged && overwrite)) {
        return overwrite ? "ersetzen" : "vorhanden";
    }
    switch (row.history->history) {
    case SessionHistory::unchanged:
        return "unverändert";
    case SessionHistory::continuedInPackage:
        return "fortsetzen";
    case SessionHistory::continuedHere:
        return "hier neuer";
    case SessionHistory::diverged:
        break;
    }
    const PresentAction action = presentAction(row.history, overwrite, diverged);
    return action == PresentAction::copy    ? "als Kopie"
           : action == PresentAction::write ? "ersetzen"
                                            : "auseinander";
}

const char* folderStatusWord(FolderStatus status) {
    switch (status) {
    case FolderStatus::exists:
        return "vorhanden";
    case FolderStatus::willBeCreated:
        return "wird angelegt";
    case FolderStatus::missing:
        break;
    }
    return "fehlt";
}

std::string targetFolderHeading() {
    return std::string("Ordner auf diesem ") + kThisMachine;
}

std::string targetPathPlaceholder() {
    return std::string("Pfad auf diesem ") + kThisMachine;
}

std::string importStoppedText(std::size_t handled, std::size_t notReached) {
    return "Import gestoppt: " + countOf(handled, "Sitzung", "Sitzungen") + " bearbeitet, " +
           std::to_string(notReached) + " nicht begonnen.";
}

} // namespace wk
