/*
 * Turns the outcome of an import, and the manifest of a package, into German text for the user.
 * The import summary is one string grown from top to bottom: the count of imported sessions comes
 * first, then a line or block for each part of the result that has something to report, and last
 * the hints on how to go on. Both functions only read their argument and return the text, so the
 * order of the appends is the order on screen.
 */
#include "import/ImportSummary.h"

#include "core/Display.h"
#include "import/ImportVerify.h"

namespace wk {

std::string importSummaryText(const ImportResult& result) {
    std::string text = countOf(result.imported.size(), "Sitzung", "Sitzungen") + " importiert.";
    // Appends only the number of entries, never the ids, and nothing for an empty list; `what`
    // brings its own leading space.
    const auto line = [&text](const std::vector<std::string>& titles, const char* what) {
        if (!titles.empty()) {
            text += "\n" + std::to_string(titles.size()) + what;
        }
    };
    line(result.continued, " davon in der Datei weitergeführt (alte Fassung gesichert).");
    line(result.copies, " davon als Kopie neben der hier weitergeführten.");
    // These three lists are parts of `skipped` and get their own lines below, so only the rest is
    // reported as already present. With 5 skipped, 2 unchanged and 1 continued here, the line says
    // 2. The comparison also keeps the unsigned subtraction from wrapping.
    const std::size_t compared =
        result.unchanged.size() + result.continuedHere.size() + result.divergedKept.size();
    if (result.skipped.size() > compared) {
        text +=
            "\n" + std::to_string(result.skipped.size() - compared) + " übersprungen (bereits vorhanden).";
    }
    line(result.unchanged, " unverändert.");
    line(result.continuedHere, " hier weitergeführt, nicht überschrieben.");
    line(result.divergedKept, " auseinandergelaufen, übersprungen.");
    if (result.memoryFiles + result.memoryKept > 0) {
        text += "\nMemory: " + countOf(static_cast<std::size_t>(result.memoryFiles), "Datei", "Dateien") +
                " neu, " + std::to_string(result.memoryKept) + " vorhandene belassen.";
    }
    if (!result.foldersCreated.empty()) {
        text += "\n" + std::to_string(result.foldersCreated.size()) + " Projektordner angelegt.";
    }
    if (!result.foldersKept.empty()) {
        // Named, so that the user can look at them; a long list is cut, the JSON output has all.
        constexpr std::size_t kNamed = 5;
        text += "\n" + std::to_string(result.foldersKept.size()) +
                " Projektordner belassen (vorhanden oder nicht anzulegen):";
        for (std::size_t i = 0; i < result.foldersKept.size() && i < kNamed; ++i) {
            text += "\n  " + result.foldersKept[i];
        }
        // With 7 folders, five are named and this line says "2 weitere".
        if (result.foldersKept.size() > kNamed) {
            text += "\n  … und " + std::to_string(result.foldersKept.size() - kNamed) + " weitere";
        }
    }
    if (!result.gitSettingsDropped.empty()) {
        text += "\nGit-Einstellungen, die Befehle starten könnten, nicht übernommen:";
        for (const auto& setting : result.gitSettingsDropped) {
            text += "\n  " + setting;
        }
    }
    if (result.backup) {
        text += "\nSicherung der alten Dateien: " + result.backup->string();
    }
    // Without a check (neither passed nor any problem), or with nothing written, there is nothing to
    // report.
    if ((result.verified && !result.imported.empty()) || !result.problems.empty()) {
        text += "\n" + verificationText(result.imported.size(), result.problems, result.withoutEntry > 0);
    }
    // Shown only if at least one imported session has an entry: with 3 imported and 3 without
    // entry it is left out.
    if (!result.imported.empty() && result.withoutEntry < result.imported.size()) {
        text += "\n\nClaude jetzt (neu) öffnen, die Sitzungen erscheinen in der Seitenleiste.";
    }
    if (result.withoutEntry > 0) {
        // Directly below the hint above when that was written, else set off by a blank line of its
        // own; the comparison must match the one above.
        text += std::string(result.withoutEntry < result.imported.size() ? "\n" : "\n\n") +
                "Terminal-Sitzungen setzt „claude --resume“ im Terminal fort.";
    }
    return text;
}

std::string packageSummaryLine(const Manifest& manifest) {
    // Stays for every `sourceOS` other than the two tested, an empty one included.
    std::string system = "macOS";
    if (manifest.sourceOS == "windows") {
        system = "Windows";
    } else if (manifest.sourceOS == "linux") {
        system = "Linux";
    }
    const auto created = parseIso8601(manifest.createdAt);
    const std::string date = created ? displayDate(*created) : manifest.createdAt;
    return countOf(manifest.sessions.size(), "Sitzung", "Sitzungen") + " von " + system + " (" +
           manifest.sourceHome + "), erstellt " + date;
}

} // namespace wk
