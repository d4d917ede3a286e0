#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/ClaudeLocations.h"

namespace wk {

// What one import changed, kept as "wanderkiste-journal.json" in the run's backup folder so that
// the import can be undone. Paths in the store are relative to one of the two data folders; a
// replaced or removed file's old content is at the same relative path in the backup folder.
struct JournalFile {
    enum class Change { created, replaced, removed };
    Change change = Change::created;
    bool inAppDir = false; // relative to the desktop app's folder (the session index), else the config folder
    std::string path;      // "/"-separated, below a folder of the store the import writes to
    std::string digest;    // fileDigest of what the import left there; empty for a removed file
    friend bool operator==(const JournalFile&, const JournalFile&) = default;
};

struct JournalFolder {
    bool inAppDir = false;
    std::string path; // a folder of the store the import made
    friend bool operator==(const JournalFolder&, const JournalFolder&) = default;
};

struct JournalProject {
    std::string path;        // an absolute project folder the import restored from the package
    std::string fingerprint; // its folderFingerprint right after the import
    // False while it is being restored: the journal names it before the first file is written, so
    // an import cut short there can be undone too (the folder did not exist before).
    bool complete = true;
    // Whether the folder was there before the import; nothing when a journal of an older version
    // does not tell (see decodeJournal). Undo takes a folder away only when this is false.
    std::optional<bool> existed = false;
    // The folders above `path` the import made for it, outermost first: every folder from the first
    // missing one down to the project folder's parent.
    std::vector<std::string> parentsCreated = {};
    friend bool operator==(const JournalProject&, const JournalProject&) = default;
};

struct ImportJournal {
    double createdAt = 0; // milliseconds since 1970
    std::int64_t sessions = 0;
    std::vector<JournalFile> files;
    std::vector<JournalFolder> folders;
    std::vector<JournalProject> projects;
    // The targets of the import's rules: with the home folder, the only places its project folders
    // could be in, and so the only places undo removes one from.
    std::vector<std::string> ruleTargets;
    bool undone = false;
    friend bool operator==(const ImportJournal&, const ImportJournal&) = default;
};

// The journal as JSON, and back. Decoding treats the text as outside input: a path that leaves the
// store's session index, projects or file history, a project folder that is not a plain absolute
// path, or a created parent that is not above its project folder, is refused with a TransferError,
// as is anything malformed.
std::string encodeJournal(const ImportJournal& journal);
ImportJournal decodeJournal(const std::string& text);

// Records an import's changes as it makes them. The import calls the hooks around its writes;
// save() writes the journal into the backup folder.
class JournalRecorder {
  public:
    explicit JournalRecorder(const ClaudeLocations& locations);

    // Before creating `folder` in the store: records each folder on the way that is missing.
    void beforeFolder(const std::filesystem::path& folder);
    // After writing a file of the store; `existed` tells whether it replaced one.
    void wroteFile(const std::filesystem::path& file, bool existed);
    // After removing a file of the store that was backed up first.
    void removedFile(const std::filesystem::path& file);
    // Around copying the folder `source` into the store folder `target`: which files and folders were
    // there before, then what the copy wrote (`overwrite`: whether present files were replaced).
    struct TreeBefore {
        std::vector<std::string> files;   // relative paths of source files that were present at the target
        std::vector<std::string> folders; // relative paths of source folders missing at the target
    };
    TreeBefore beforeTree(const std::filesystem::path& source, const std::filesystem::path& target);
    void wroteTree(const std::filesystem::path& source, const std::filesystem::path& target,
                   const TreeBefore& before, bool overwrite);
    // The targets of the import's rules (see ImportJournal::ruleTargets).
    void setRuleTargets(std::vector<std::string> targets) { journal_.ruleTargets = std::move(targets); }
    // After making the project folder `folder` (`parentsCreated`: the missing folders above it made
    // for it, outermost first) and before copying into it; and once its files are in place.
    void startedProject(const std::filesystem::path& folder,
                        const std::vector<std::filesystem::path>& parentsCreated);
    void createdProject(const std::filesystem::path& folder);

    bool empty() const;
    // Writes the journal into `backupFolder` (atomically).
    void save(const std::filesystem::path& backupFolder, std::int64_t sessions);

  private:
    std::optional<JournalFolder> relative(const std::filesystem::path& path) const;
    const ClaudeLocations& locations_;
    ImportJournal journal_;
    // Per file, the state (inode, size, change time) its recorded digest was taken in: the journal
    // is saved several times a run, and a file that did not change since is not read again.
    std::map<std::filesystem::path, std::string> digestedIn_;
};

} // namespace wk
