#include "import/ImportUndo.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/Display.h"
#include "core/FileUtil.h"
#include "import/FileDigest.h"
#include "import/FolderSafety.h"
#include "import/StoreLock.h"
#include "store/StoreLayout.h"

namespace wk {

namespace {

// Beside a project folder being undone: what goes is first moved to this hidden name, so a crash
// never leaves a half-removed project under its own name, and a second run finds the rest.
constexpr const char* kUndoSuffix = ".wanderkiste-undo";
// What the file manager of macOS leaves in every folder it shows.
constexpr const char* kFinderFile = ".DS_Store";

fs::path undoName(const fs::path& project) {
    return project.parent_path() / ("." + project.filename().string() + kUndoSuffix);
}

// Whether `folder` is `other` or one of the folders above it.
bool isAtOrAbove(const fs::path& folder, const fs::path& other) {
    const fs::path rest = other.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rest.empty() && *rest.begin() != "..";
}

} // namespace

std::optional<LastImport> findLastImport(const ClaudeLocations& locations) {
    const fs::path backups = locations.configDir / store::kBackupsDir;
    std::optional<LastImport> last;
    std::string lastName;
    for (const auto& name : listFolderNames(backups)) {
        const fs::path folder = backups / name;
        if (!name.starts_with(store::kImportBackupPrefix) || !isPlainFolder(folder) ||
            !isPlainFile(folder / store::kImportJournalFile)) {
            continue;
        }
        ImportJournal journal;
        try {
            journal = decodeJournal(readFile(folder / store::kImportJournalFile));
        } catch (const std::exception&) {
            continue;
        }
        if (journal.undone) {
            continue;
        }
        // Folders of the same second are told apart by a suffix "-2", "-3" …: the longer name is later.
        const auto later = [&] {
            if (journal.createdAt != last->journal.createdAt) {
                return journal.createdAt > last->journal.createdAt;
            }
            return name.size() != lastName.size() ? name.size() > lastName.size() : name > lastName;
        };
        if (!last || later()) {
            last = LastImport{folder, std::move(journal)};
            lastName = name;
        }
    }
    return last;
}

namespace {

// Takes away a project folder the import made: whole, when it holds just what the import left
// there (renamed aside first).
void undoCreatedProject(const JournalProject& project, bool dryRun, UndoReport& report) {
    const fs::path folder = project.path;
    const fs::path renamed = undoName(folder);
    if (entryExists(folder)) {
        // A folder whose restore was cut short is taken away whole: it did not exist before.
        if (project.complete &&
            (project.fingerprint.empty() || folderFingerprint(folder) != project.fingerprint)) {
            report.kept.push_back(folder);
            return;
        }
        if (!dryRun) {
            fs::rename(folder, renamed);
        }
    } else if (!isPlainFolder(renamed)) {
        return; // removed already
    }
    if (!dryRun) {
        fs::remove_all(renamed);
    }
    report.removed.push_back(folder);
}

// Takes what the import wrote out of a project folder that was (or may have been) there before it,
// and leaves the folder. Folders that were there were restored into only when empty or holding
// nothing but a ".DS_Store", which no package carries (the export leaves them out): so all else in
// it is the import's, and goes when the folder is as the import left it. The entries are moved to
// the hidden folder beside it and removed from there; a second run after a crash compares the two
// together and finishes the job.
void undoRestoreInto(const JournalProject& project, bool dryRun, UndoReport& report) {
    const fs::path folder = project.path;
    const fs::path aside = undoName(folder);
    const bool begun = isPlainFolder(aside);
    std::vector<std::string> left;
    if (isPlainFolder(folder)) {
        for (auto& name : listFolderNames(folder)) {
            if (name != kFinderFile) {
                left.push_back(std::move(name));
            }
        }
    }
    if (!left.empty()) {
        const std::string now = begun ? folderFingerprint({folder, aside}) : folderFingerprint(folder);
        if (project.fingerprint.empty() || now.empty() || now != project.fingerprint) {
            report.kept.push_back(folder);
            return;
        }
    }
    std::vector<std::string> removed = begun ? listFolderNames(aside) : std::vector<std::string>{};
    removed.insert(removed.end(), left.begin(), left.end());
    if (!dryRun) {
        if (!left.empty()) {
            fs::create_directory(aside);
            for (const auto& name : left) {
                fs::rename(folder / name, aside / name);
            }
        }
        if (begun || !left.empty()) {
            fs::remove_all(aside);
        }
    }
    std::sort(removed.begin(), removed.end());
    for (const auto& name : removed) {
        report.removed.push_back(folder / name);
    }
}

} // namespace

std::optional<UndoReport> undoLastImport(const ClaudeLocations& locations, bool dryRun) {
    std::optional<StoreLock> lock;
    if (!dryRun) {
        lock.emplace(locations.configDir, kDefaultStoreLockWait);
    }
    auto last = findLastImport(locations);
    if (!last) {
        return std::nullopt;
    }
    ImportJournal& journal = last->journal;
    UndoReport report;
    report.importedAt = journal.createdAt;
    report.sessions = journal.sessions;

    const auto full = [&](bool inAppDir, const std::string& path) {
        return (inAppDir ? locations.appDir : locations.configDir) / path;
    };
    // Restores what the import replaced or removed; each copy is atomic, so a crash leaves the old
    // or the restored file, and a file that already holds its backup is recognised as done.
    for (const auto& file : journal.files) {
        const fs::path target = full(file.inAppDir, file.path);
        const fs::path backup = last->backupFolder / file.path;
        const bool present = entryExists(target);
        const std::string now = present ? fileDigest(target) : std::string();
        switch (file.change) {
        case JournalFile::Change::created:
            if (!present) {
                break; // removed already
            }
            if (holdsDigest(target, now, file.digest)) {
                if (!dryRun) {
                    fs::remove(target);
                }
                report.removed.push_back(target);
            } else {
                report.kept.push_back(target);
            }
            break;
        case JournalFile::Change::replaced:
        case JournalFile::Change::removed: {
            const bool untouched = file.change == JournalFile::Change::removed
                                       ? !present
                                       : holdsDigest(target, now, file.digest);
            if (untouched && isPlainFile(backup)) {
                if (!dryRun) {
                    fs::create_directories(target.parent_path());
                    copyFileAtomically(backup, target);
                }
                report.restored.push_back(target);
            } else if (!(present && !now.empty() && now == fileDigest(backup))) {
                report.kept.push_back(target);
            }
            break;
        }
        }
    }
    // A journal is a file anyone with access to the backups could have written: a project folder is
    // taken away only where the import could have made one.
    const ProjectPlaces places = projectPlaces(locations, journal.ruleTargets);
    std::vector<fs::path> parentsCreated;
    for (const auto& project : journal.projects) {
        if (folderRefusal(project.path, places)) {
            report.kept.push_back(project.path);
        } else if (project.existed == false) {
            undoCreatedProject(project, dryRun, report);
            parentsCreated.insert(parentsCreated.end(), project.parentsCreated.begin(),
                                  project.parentsCreated.end());
        } else {
            undoRestoreInto(project, dryRun, report);
        }
    }
    if (!dryRun) {
        // Temporary files a killed import left beside the files it wrote go too: undo holds the
        // store's lock, so no import is writing them now.
        std::set<fs::path> written;
        for (const auto& file : journal.files) {
            written.insert(full(file.inAppDir, file.path).parent_path());
        }
        for (const auto& folder : written) {
            removeStaleTemporaryFiles(folder, std::chrono::seconds(0), false);
        }
        // Folders the import made, deepest first, once nothing is left in them.
        std::vector<fs::path> folders;
        for (const auto& folder : journal.folders) {
            folders.push_back(full(folder.inAppDir, folder.path));
        }
        std::sort(folders.begin(), folders.end(),
                  [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
        for (const auto& folder : folders) {
            if (isPlainFolder(folder) && listFolderNames(folder).empty()) {
                std::error_code ignored;
                fs::remove(folder, ignored);
            }
        }
        // The same for the folders made above project folders; never a home folder or one above it,
        // whatever the journal says.
        std::sort(parentsCreated.begin(), parentsCreated.end(),
                  [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
        for (const auto& folder : parentsCreated) {
            if (std::none_of(places.homes.begin(), places.homes.end(),
                             [&](const std::string& home) { return isAtOrAbove(folder, home); }) &&
                isPlainFolder(folder) && listFolderNames(folder).empty()) {
                std::error_code ignored;
                fs::remove(folder, ignored);
            }
        }
        journal.undone = true;
        writeFileAtomically(last->backupFolder / store::kImportJournalFile, encodeJournal(journal));
    }
    return report;
}

std::string undoSummaryText(const UndoReport& report, bool dryRun) {
    const std::string date = displayDate(report.importedAt) + " (" +
                             countOf(static_cast<std::size_t>(report.sessions), "Sitzung", "Sitzungen") + ")";
    const std::string counts = countOf(report.restored.size(), "Datei", "Dateien") + " wiederhergestellt, " +
                               std::to_string(report.removed.size()) + " entfernt.";
    std::string text;
    if (dryRun) {
        text = "Import vom " + date + " würde rückgängig gemacht: " + counts;
        for (const auto& path : report.restored) {
            text += "\nwiederherstellen: " + path.string();
        }
        for (const auto& path : report.removed) {
            text += "\nentfernen: " + path.string();
        }
    } else {
        text = "Import vom " + date + " rückgängig gemacht: " + counts;
    }
    if (!report.kept.empty()) {
        text += "\nSeit dem Import geändert, daher belassen:";
        for (const auto& path : report.kept) {
            text += "\n  " + path.string();
        }
    }
    return text;
}

} // namespace wk
