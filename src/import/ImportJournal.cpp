#include "import/ImportJournal.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/JsonLimits.h"
#include "core/Parallel.h"
#include "core/TransferError.h"
#include "import/FileDigest.h"
#include "package/SafeNames.h"
#include "store/StoreLayout.h"

namespace wk {

namespace {

using Json = nlohmann::json;

constexpr const char* kJournalFormat = "wanderkiste-import-journal";

const char* changeName(JournalFile::Change change) {
    switch (change) {
    case JournalFile::Change::created:
        return "created";
    case JournalFile::Change::replaced:
        return "replaced";
    case JournalFile::Change::removed:
        break;
    }
    return "removed";
}

[[noreturn]] void badJournal(const std::string& why) {
    throw TransferError("Das Protokoll des Imports ist nicht lesbar: " + why + ".");
}

// The store folders an import writes below, by data folder; the journal may name nothing else.
bool isStorePath(bool inAppDir, std::string_view path) {
    if (!names::isSafeRelativePath(path) || path.find('/') == std::string_view::npos) {
        return false;
    }
    const std::string_view top = path.substr(0, path.find('/'));
    if (inAppDir) {
        return top == store::kSessionIndexDir;
    }
    return top == store::kProjectsDir || top == store::kFileHistoryDir;
}

// A plain absolute project folder: at least two levels below the root, every component a plain
// name, nothing to resolve.
bool isPlainProjectPath(const std::string& path) {
    if (!path.starts_with('/') || path.size() < 2 || path.ends_with('/')) {
        return false;
    }
    int levels = 0;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (!names::isSafeComponent(path.substr(start, end - start))) {
            return false;
        }
        ++levels;
        start = end + 1;
    }
    return levels >= 2;
}

std::string stringField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        badJournal(std::string("„") + key + "“ fehlt");
    }
    return it->get<std::string>();
}

} // namespace

std::string encodeJournal(const ImportJournal& journal) {
    Json files = Json::array();
    for (const auto& f : journal.files) {
        files.push_back(Json{{"change", changeName(f.change)},
                             {"root", f.inAppDir ? "app" : "config"},
                             {"path", f.path},
                             {"digest", f.digest}});
    }
    Json folders = Json::array();
    for (const auto& f : journal.folders) {
        folders.push_back(Json{{"root", f.inAppDir ? "app" : "config"}, {"path", f.path}});
    }
    Json projects = Json::array();
    for (const auto& p : journal.projects) {
        Json project{{"path", p.path}, {"fingerprint", p.fingerprint}};
        if (!p.complete) {
            project["complete"] = false;
        }
        if (p.existed) {
            project["existed"] = *p.existed;
        }
        if (!p.parentsCreated.empty()) {
            project["parentsCreated"] = p.parentsCreated;
        }
        projects.push_back(std::move(project));
    }
    Json root{{"format", kJournalFormat},
              {"createdAt", journal.createdAt},
              {"sessions", journal.sessions},
              {"undone", journal.undone},
              {"files", files},
              {"folders", folders},
              {"projects", projects}};
    if (!journal.ruleTargets.empty()) {
        root["ruleTargets"] = journal.ruleTargets;
    }
    return root.dump(1) + "\n";
}

ImportJournal decodeJournal(const std::string& text) {
    Json root;
    try {
        root = json::parseWithinLimits<Json>(text);
    } catch (const json::LimitExceeded& e) {
        badJournal(e.what());
    } catch (const Json::exception&) {
        badJournal("kein gültiges JSON");
    }
    if (!root.is_object() || root.value("format", "") != kJournalFormat) {
        badJournal("unbekanntes Format");
    }
    ImportJournal journal;
    const auto createdAt = root.find("createdAt");
    const auto sessions = root.find("sessions");
    const auto undone = root.find("undone");
    if (createdAt == root.end() || !createdAt->is_number() || sessions == root.end() ||
        !sessions->is_number_integer() || undone == root.end() || !undone->is_boolean()) {
        badJournal("Kopfdaten fehlen");
    }
    journal.createdAt = createdAt->get<double>();
    journal.sessions = sessions->get<std::int64_t>();
    journal.undone = undone->get<bool>();

    const auto list = [&](const char* key) -> const Json& {
        const auto it = root.find(key);
        if (it == root.end() || !it->is_array()) {
            badJournal(std::string("„") + key + "“ fehlt");
        }
        for (const auto& item : *it) {
            if (!item.is_object()) {
                badJournal(std::string("ein Eintrag in „") + key + "“ ist kein Objekt");
            }
        }
        return *it;
    };
    const auto rootField = [](const Json& item) {
        const std::string name = stringField(item, "root");
        if (name != "app" && name != "config") {
            badJournal("unbekannter Datenordner " + quoted(name));
        }
        return name == "app";
    };
    for (const auto& item : list("files")) {
        JournalFile file;
        const std::string change = stringField(item, "change");
        if (change == "created") {
            file.change = JournalFile::Change::created;
        } else if (change == "replaced") {
            file.change = JournalFile::Change::replaced;
        } else if (change == "removed") {
            file.change = JournalFile::Change::removed;
        } else {
            badJournal("unbekannte Änderung " + quoted(change));
        }
        file.inAppDir = rootField(item);
        file.path = stringField(item, "path");
        file.digest = stringField(item, "digest");
        if (!isStorePath(file.inAppDir, file.path)) {
            badJournal("der Pfad " + quoted(file.path) + " liegt nicht in den Daten von Claude");
        }
        journal.files.push_back(std::move(file));
    }
    for (const auto& item : list("folders")) {
        JournalFolder folder;
        folder.inAppDir = rootField(item);
        folder.path = stringField(item, "path");
        if (!isStorePath(folder.inAppDir, folder.path)) {
            badJournal("der Ordner " + quoted(folder.path) + " liegt nicht in den Daten von Claude");
        }
        journal.folders.push_back(std::move(folder));
    }
    for (const auto& item : list("projects")) {
        JournalProject project{stringField(item, "path"), stringField(item, "fingerprint")};
        if (const auto complete = item.find("complete"); complete != item.end()) {
            if (!complete->is_boolean()) {
                badJournal("„complete“ ist kein Wahrheitswert");
            }
            project.complete = complete->get<bool>();
        }
        if (!isPlainProjectPath(project.path)) {
            badJournal("der Projektordner " + quoted(project.path) + " ist kein einfacher Pfad");
        }
        if (const auto existed = item.find("existed"); existed != item.end()) {
            if (!existed->is_boolean()) {
                badJournal("„existed“ ist kein Wahrheitswert");
            }
            project.existed = existed->get<bool>();
        } else if (item.contains("complete") || root.contains("ruleTargets")) {
            // Versions that wrote "complete" or "ruleTargets" but not "existed" restored a project
            // folder only where nothing was: their folders are the import's own.
            project.existed = false;
        } else {
            // Older versions also restored into a folder that was there, empty or holding only a
            // ".DS_Store", and their journals do not say which. Such a folder is never taken away
            // (see undoLastImport): an empty folder left over costs nothing, while one the user made
            // (a mount point, a place a sync program or a script expects) cannot be told from one
            // the import made, nor brought back once removed.
            project.existed = std::nullopt;
        }
        if (const auto parents = item.find("parentsCreated"); parents != item.end()) {
            if (!parents->is_array() ||
                !std::all_of(parents->begin(), parents->end(), [](const Json& p) { return p.is_string(); })) {
                badJournal("„parentsCreated“ ist keine Liste von Pfaden");
            }
            project.parentsCreated = parents->get<std::vector<std::string>>();
        }
        for (const auto& parent : project.parentsCreated) {
            // Undo removes these folders (once empty): only folders on the way to the project folder.
            if (!isPlainProjectPath(parent) || !project.path.starts_with(parent + "/")) {
                badJournal("der Ordner " + quoted(parent) + " liegt nicht über " + quoted(project.path));
            }
        }
        journal.projects.push_back(std::move(project));
    }
    if (const auto targets = root.find("ruleTargets"); targets != root.end()) {
        if (!targets->is_array() ||
            !std::all_of(targets->begin(), targets->end(), [](const Json& t) { return t.is_string(); })) {
            badJournal("„ruleTargets“ ist keine Liste von Pfaden");
        }
        journal.ruleTargets = targets->get<std::vector<std::string>>();
    }
    return journal;
}

JournalRecorder::JournalRecorder(const ClaudeLocations& locations) : locations_(locations) {
    journal_.createdAt = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
}

std::optional<JournalFolder> JournalRecorder::relative(const fs::path& path) const {
    for (const bool inAppDir : {true, false}) {
        const fs::path base = inAppDir ? locations_.appDir : locations_.configDir;
        const std::string rest = path.lexically_normal().lexically_relative(base.lexically_normal()).string();
        if (isStorePath(inAppDir, rest)) {
            return JournalFolder{inAppDir, rest};
        }
    }
    return std::nullopt;
}

void JournalRecorder::beforeFolder(const fs::path& folder) {
    std::vector<JournalFolder> missing;
    for (fs::path p = folder; !entryExists(p); p = p.parent_path()) {
        const auto rel = relative(p);
        if (!rel || p == p.parent_path()) {
            break;
        }
        missing.push_back(*rel);
    }
    // Outermost first, as they are created.
    journal_.folders.insert(journal_.folders.end(), missing.rbegin(), missing.rend());
}

void JournalRecorder::wroteFile(const fs::path& file, bool existed) {
    const auto rel = relative(file);
    if (!rel) {
        return;
    }
    // A file written twice in one run keeps its first change (what was there before the run) and
    // the digest of what it holds now.
    for (const auto& recorded : journal_.files) {
        if (recorded.inAppDir == rel->inAppDir && recorded.path == rel->path) {
            return;
        }
    }
    // The digest is taken when the journal is saved: writes are renamed into place together at the
    // end of a run, so the file may still hold its old content here.
    journal_.files.push_back(
        JournalFile{existed ? JournalFile::Change::replaced : JournalFile::Change::created,
                    rel->inAppDir,
                    rel->path,
                    {}});
}

void JournalRecorder::removedFile(const fs::path& file) {
    if (const auto rel = relative(file)) {
        journal_.files.push_back(JournalFile{JournalFile::Change::removed, rel->inAppDir, rel->path, {}});
    }
}

JournalRecorder::TreeBefore JournalRecorder::beforeTree(const fs::path& source, const fs::path& target) {
    beforeFolder(target);
    TreeBefore before;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(source, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path rel = it->path().lexically_relative(source);
        if (it->is_directory(error)) {
            if (!entryExists(target / rel)) {
                before.folders.push_back(rel.string());
            }
        } else if (entryExists(target / rel)) {
            before.files.push_back(rel.string());
        }
    }
    return before;
}

void JournalRecorder::wroteTree(const fs::path& source, const fs::path& target, const TreeBefore& before,
                                bool overwrite) {
    for (const auto& folder : before.folders) {
        if (const auto rel = relative(target / folder)) {
            journal_.folders.push_back(*rel);
        }
    }
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(source, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) {
            continue;
        }
        const std::string rel = it->path().lexically_relative(source).string();
        const bool existed = std::find(before.files.begin(), before.files.end(), rel) != before.files.end();
        if (existed && !overwrite) {
            continue; // left alone by the copy
        }
        wroteFile(target / rel, existed);
    }
}

void JournalRecorder::startedProject(const fs::path& folder, const std::vector<fs::path>& parentsCreated) {
    JournalProject project{.path = folder.lexically_normal().string(),
                           .fingerprint = {},
                           .complete = false,
                           .existed = false,
                           .parentsCreated = {}};
    for (const auto& parent : parentsCreated) {
        // A folder right below the root is not one undo would remove, nor one a journal may name.
        if (std::string path = parent.lexically_normal().string(); isPlainProjectPath(path)) {
            project.parentsCreated.push_back(std::move(path));
        }
    }
    journal_.projects.push_back(std::move(project));
}

void JournalRecorder::createdProject(const fs::path& folder) {
    for (auto& project : journal_.projects) {
        if (project.path == folder.lexically_normal().string()) {
            project.complete = true;
        }
    }
}

bool JournalRecorder::empty() const {
    return journal_.files.empty() && journal_.folders.empty() && journal_.projects.empty();
}

void JournalRecorder::save(const fs::path& backupFolder, std::int64_t sessions) {
    journal_.sessions = sessions;
    // What the run left in place, now that its writes are renamed in (or dropped with a failed
    // session): a file it meant to create but never did is no change.
    const auto base = [&](bool inAppDir) { return inAppDir ? locations_.appDir : locations_.configDir; };
    std::erase_if(journal_.files, [&](const JournalFile& file) {
        return file.change == JournalFile::Change::created && !isPlainFile(base(file.inAppDir) / file.path);
    });
    // Digests of the files whose state (inode, size, change time) differs from the one their
    // recorded digest was taken in, on every core: the transcripts make up most of a run's bytes.
    std::vector<JournalFile*> stale;
    std::vector<std::string> states;
    for (auto& file : journal_.files) {
        if (file.change == JournalFile::Change::removed) {
            continue;
        }
        const fs::path path = base(file.inAppDir) / file.path;
        struct stat st {};
        std::string state = ::stat(path.c_str(), &st) == 0
                                ? std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                                      std::to_string(st.st_ctim.tv_sec) + "." +
                                      std::to_string(st.st_ctim.tv_nsec)
                                : std::string();
        auto& digestedIn = digestedIn_[path];
        if (file.digest.empty() || state.empty() || digestedIn != state) {
            digestedIn = std::move(state);
            stale.push_back(&file);
        }
    }
    forEachOnThreads(stale.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
        stale[i]->digest = fileDigest(base(stale[i]->inAppDir) / stale[i]->path);
    });
    // Taken once, when the folder is complete: the import never touches it again, and the journal
    // is saved after each folder.
    for (auto& project : journal_.projects) {
        if (project.complete && project.fingerprint.empty()) {
            project.fingerprint = folderFingerprint(project.path);
        }
    }
    writeFileAtomically(backupFolder / store::kImportJournalFile, encodeJournal(journal_));
}

} // namespace wk
