#include "store/LocalSession.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/Display.h"
#include "core/FileUtil.h"
#include "core/Parallel.h"
#include "store/StoreLayout.h"
#include "store/TranscriptSummary.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// A session without a last activity sorts as if it were from 0001-01-01T00:00:00Z.
constexpr double kEarliestMillis = -62135596800000.0;

std::optional<std::string> stringAt(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string()) {
        return it->get<std::string>();
    }
    return std::nullopt;
}

// A time as milliseconds since 1970: a number, or (as newer versions of the app write it) an ISO 8601
// text.
std::optional<double> timeAt(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_number()) {
        return it->get<double>();
    }
    if (it != entry.end() && it->is_string()) {
        return parseIso8601(it->get_ref<const std::string&>());
    }
    return std::nullopt;
}

// What the projects folder holds, from its listings and one stat per transcript: each transcript's
// project key and size, and the entries beside the transcripts that are folders or links (a
// companion folder can only be one).
struct ListedTranscript {
    std::string projectKey;
    std::int64_t size = 0;
};
struct ProjectsListing {
    std::unordered_map<std::string, ListedTranscript> transcripts; // identifier → where, how large
    std::unordered_set<std::string> folderLike;                    // "<key>/<name>"
};

// One project folder's part of the listing, in the order of its entries.
struct ProjectListing {
    std::vector<std::pair<std::string, std::int64_t>> transcripts; // identifier, size
    std::vector<std::string> folderLike;                           // names
};

ProjectListing listProject(const fs::path& folder) {
    ProjectListing listing;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return listing;
    }
    const int fd = ::dirfd(dir);
    const std::string_view suffix = store::kTranscriptSuffix;
    while (const dirent* entry = ::readdir(dir)) { // NOLINT(concurrency-mt-unsafe): a DIR of its own
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (name.ends_with(suffix)) {
            // Relative to the open folder: no walk of the whole path for each of thousands.
            struct stat st {};
            std::int64_t size = 0;
            if (::fstatat(fd, entry->d_name, &st, 0) == 0) {
                size = S_ISDIR(st.st_mode) ? itemSize(folder / name) : static_cast<std::int64_t>(st.st_size);
            }
            name.resize(name.size() - suffix.size());
            listing.transcripts.emplace_back(std::move(name), size);
        } else if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // The type the listing reported: no stat per file.
            listing.folderLike.push_back(std::move(name));
        }
    }
    ::closedir(dir);
    return listing;
}

ProjectsListing listProjects(const fs::path& projects) {
    const std::vector<std::string> keys = listFolderNames(projects);
    std::vector<ProjectListing> parts(keys.size());
    constexpr std::size_t kPerThread = 16; // threads pay off only for many folders
    const std::size_t threads =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), keys.size() / kPerThread);
    forEachOnThreads(keys.size(), threads,
                     [&](std::size_t i) { parts[i] = listProject(projects / keys[i]); });
    ProjectsListing listing;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (auto& [id, size] : parts[i].transcripts) {
            listing.transcripts.try_emplace(std::move(id), ListedTranscript{keys[i], size});
        }
        for (auto& name : parts[i].folderLike) {
            listing.folderLike.insert(keys[i] + "/" + name);
        }
    }
    return listing;
}

LocalTranscript localTranscript(const fs::path& projects, const ProjectsListing& listing,
                                const std::string& key, const std::string& cliSessionId) {
    LocalTranscript transcript;
    transcript.cliSessionId = cliSessionId;
    transcript.projectKey = key;
    transcript.file = projects / key / (cliSessionId + store::kTranscriptSuffix);
    fs::path companion = projects / key / cliSessionId;
    if (listing.folderLike.count(key + "/" + cliSessionId) && isFolderFollowing(companion)) {
        transcript.folder = companion;
    }
    return transcript;
}

void addTranscript(LocalSession& session, LocalTranscript transcript, std::int64_t fileSize) {
    session.size += fileSize;
    if (transcript.folder) {
        session.size += itemSize(*transcript.folder);
    }
    session.transcripts.push_back(std::move(transcript));
}

// The session entry `fileName` of `account`, whose folder is open as `accountFolder`.
std::optional<LocalSession> readSession(const AccountDir& account, int accountFolder,
                                        const std::string& fileName, const fs::path& projects,
                                        const ProjectsListing& listing) {
    const fs::path file = account.url / fileName;
    std::string bytes;
    try {
        bytes = readFileAt(accountFolder, fileName.c_str(), file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto entry = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!entry.is_object()) {
        return std::nullopt;
    }

    LocalSession session;
    session.account = account;
    session.metadataURL = file;
    session.sessionId = stringAt(entry, "sessionId").value_or(fileName.substr(0, fileName.size() - 5));
    session.title = stringAt(entry, "title").value_or("");
    if (session.title.empty()) {
        session.title = "Ohne Titel";
    }
    session.cwd = stringAt(entry, "cwd").value_or("");
    session.lastActivity = timeAt(entry, "lastActivityAt");
    if (!session.lastActivity) {
        session.lastActivity = timeAt(entry, "createdAt");
    }
    if (auto it = entry.find("isArchived"); it != entry.end() && it->is_boolean()) {
        session.isArchived = it->get<bool>();
    }
    if (auto it = entry.find("transcriptUnavailable"); it != entry.end() && it->is_boolean()) {
        session.transcriptUnavailable = it->get<bool>();
    }

    auto addId = [&](const std::string& id) {
        if (std::find(session.cliSessionIds.begin(), session.cliSessionIds.end(), id) ==
            session.cliSessionIds.end()) {
            session.cliSessionIds.push_back(id);
        }
    };
    for (const char* key : {"cliSessionId", "lastAssistantCliSessionId"}) {
        if (auto id = stringAt(entry, key); id && !id->empty()) {
            addId(*id);
        }
    }
    if (auto it = entry.find("priorCliSessionIds");
        it != entry.end() && it->is_array() &&
        std::all_of(it->begin(), it->end(), [](const nlohmann::json& v) { return v.is_string(); })) {
        for (const auto& id : *it) {
            addId(id.get<std::string>());
        }
    }

    session.size = static_cast<std::int64_t>(bytes.size()); // what was read is the entry's size
    for (const auto& cliSessionId : session.cliSessionIds) {
        auto found = listing.transcripts.find(cliSessionId);
        if (found == listing.transcripts.end()) {
            continue;
        }
        addTranscript(session, localTranscript(projects, listing, found->second.projectKey, cliSessionId),
                      found->second.size);
    }
    return session;
}

// A transcript below `projects` that no session entry names.
struct UnnamedTranscript {
    std::string cliSessionId;
    std::string projectKey;
    std::optional<TranscriptSummary> summary;
};

// The folder a project key stands for, as near as the key tells it when no record names the
// folder: every "-" stood for a "/".
std::string folderOfKey(std::string key) {
    std::replace(key.begin(), key.end(), '-', '/');
    return key;
}

// Summaries on every core: the scan reads two pieces of each file and waits on the disk.
void summarize(std::vector<UnnamedTranscript>& transcripts, const fs::path& projects) {
    // Threads pay off only for many files.
    constexpr std::size_t kPerThread = 64;
    const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                                      transcripts.size() / kPerThread);
    forEachOnThreads(transcripts.size(), threads, [&](std::size_t i) {
        auto& t = transcripts[i];
        t.summary =
            summarizeTranscript(projects / t.projectKey / (t.cliSessionId + store::kTranscriptSuffix));
    });
}

// Adds a terminal session for every transcript that no entry names; a subagent's transcript joins
// the session it names instead (or stands alone when that session is not here, so nothing is left
// behind).
void addTerminalSessions(std::vector<LocalSession>& sessions, const fs::path& projects,
                         const ProjectsListing& listing) {
    const auto& transcriptIndex = listing.transcripts;
    std::unordered_set<std::string> named;
    for (const auto& session : sessions) {
        named.insert(session.cliSessionIds.begin(), session.cliSessionIds.end());
    }
    std::vector<UnnamedTranscript> unnamed;
    for (const auto& [id, listed] : transcriptIndex) {
        // Older subagent transcripts beside the main ones travel with theirs when it is exported.
        if (!id.empty() && !named.count(id) && !id.starts_with(store::kSideAgentPrefix)) {
            unnamed.push_back({id, listed.projectKey, std::nullopt});
        }
    }
    std::sort(unnamed.begin(), unnamed.end(), [](const UnnamedTranscript& a, const UnnamedTranscript& b) {
        return std::tie(a.projectKey, a.cliSessionId) < std::tie(b.projectKey, b.cliSessionId);
    });
    summarize(unnamed, projects);

    std::vector<const UnnamedTranscript*> sidechains;
    for (const auto& t : unnamed) {
        if (!t.summary) {
            continue;
        }
        if (t.summary->sidechainOf && transcriptIndex.count(*t.summary->sidechainOf)) {
            sidechains.push_back(&t);
            continue;
        }
        LocalSession session;
        session.kind = SessionKind::terminal;
        session.sessionId = terminalSessionId(t.cliSessionId);
        session.title = t.summary->title.empty() ? "Ohne Titel" : t.summary->title;
        session.cwd = t.summary->cwd.value_or(folderOfKey(t.projectKey));
        session.lastActivity = t.summary->lastRecord;
        session.started = t.summary->firstRecord;
        session.cliSessionIds = {t.cliSessionId};
        addTranscript(session, localTranscript(projects, listing, t.projectKey, t.cliSessionId),
                      t.summary->size);
        sessions.push_back(std::move(session));
    }

    std::unordered_map<std::string, std::size_t> sessionOf;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        for (const auto& id : sessions[i].cliSessionIds) {
            sessionOf.try_emplace(id, i);
        }
    }
    for (const UnnamedTranscript* t : sidechains) {
        const auto parent = sessionOf.find(*t->summary->sidechainOf);
        if (parent != sessionOf.end()) {
            addTranscript(sessions[parent->second],
                          localTranscript(projects, listing, t->projectKey, t->cliSessionId),
                          t->summary->size);
        }
    }
}

} // namespace

std::unordered_map<std::string, std::string> findTranscripts(const fs::path& projects) {
    std::unordered_map<std::string, std::string> found;
    for (auto& [id, listed] : listProjects(projects).transcripts) {
        found.emplace(id, std::move(listed.projectKey));
    }
    return found;
}

std::string terminalSessionId(const std::string& cliSessionId) {
    return store::kSessionEntryPrefix + cliSessionId;
}

std::vector<LocalSession> loadSessions(const ClaudeLocations& locations, std::optional<SessionKind> only) {
    const fs::path projects = locations.configDir / store::kProjectsDir;
    const ProjectsListing listing = listProjects(projects);

    // The entries are read and parsed on every core, each into its own slot, so the order of the
    // listings stays.
    const std::vector<AccountDir> accounts = listAccounts(locations);
    std::vector<FileHandle> accountFolders;                   // open while their entries are read
    std::vector<std::pair<std::size_t, std::string>> entries; // account, entry name
    for (std::size_t a = 0; a < accounts.size(); ++a) {
        accountFolders.emplace_back(::open(accounts[a].url.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (auto& name : listFolderNames(accounts[a].url)) {
            if (isSessionEntryName(name)) {
                entries.emplace_back(a, std::move(name));
            }
        }
    }
    std::vector<std::optional<LocalSession>> read(entries.size());
    constexpr std::size_t kPerThread = 64; // threads pay off only for many entries
    const std::size_t threads =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), entries.size() / kPerThread);
    forEachOnThreads(entries.size(), threads, [&](std::size_t i) {
        const auto& [account, name] = entries[i];
        read[i] = readSession(accounts[account], accountFolders[account].get(), name, projects, listing);
    });
    std::vector<LocalSession> sessions;
    for (auto& session : read) {
        if (session) {
            sessions.push_back(std::move(*session));
        }
    }
    if (only != SessionKind::desktop) {
        addTerminalSessions(sessions, projects, listing);
    }
    if (only) {
        std::erase_if(sessions, [&](const LocalSession& s) { return s.kind != *only; });
    }
    std::stable_sort(sessions.begin(), sessions.end(), [](const LocalSession& a, const LocalSession& b) {
        return a.lastActivity.value_or(kEarliestMillis) > b.lastActivity.value_or(kEarliestMillis);
    });
    return sessions;
}

std::int64_t itemSize(const fs::path& location) {
    struct stat st {};
    if (::stat(location.c_str(), &st) != 0) {
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        return static_cast<std::int64_t>(st.st_size);
    }

    // Content lengths of the regular files below; links are neither followed nor counted.
    std::int64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(location, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        return 0;
    }
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        struct stat entry {};
        if (::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) {
            total += static_cast<std::int64_t>(entry.st_size);
        }
    }
    return total;
}

std::string projectName(std::string_view cwd) {
    if (cwd.size() > 1 && cwd.back() == '/') {
        cwd.remove_suffix(1);
    }
    if (cwd.empty() || cwd == "/") {
        return std::string(cwd);
    }
    const auto slash = cwd.rfind('/');
    return std::string(slash == std::string_view::npos ? cwd : cwd.substr(slash + 1));
}

namespace {

constexpr std::size_t kTranscriptHead = std::size_t{4} << 20;

// The text one transcript line records under `key`, if it records one.
std::optional<std::string> lineText(std::string_view line, const char* key) {
    // A line that never spells the key (not even escaped) cannot hold it; skip parsing it.
    if (line.empty() ||
        (line.find(key) == std::string_view::npos && line.find("\\u") == std::string_view::npos)) {
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto it = json.find(key);
    if (it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> readTranscriptText(const fs::path& file, const char* key) {
    try {
        // The checked open: a named pipe called *.jsonl would otherwise hold the caller (the export
        // list, the import preview) until something writes to it.
        const OpenedFile opened = openRegularFile(file);
        // Read piece by piece up to the limit: the first line usually names the folder, and reading
        // the whole head of every transcript made up much of planning an export.
        constexpr std::size_t kPiece = std::size_t{64} << 10;
        std::string head;
        std::size_t scanned = 0; // lines before this are done
        bool atEnd = false;
        while (!atEnd) {
            const std::size_t had = head.size();
            head.resize(had + std::min(kPiece, kTranscriptHead - had));
            const std::size_t n = readSome(opened.handle.get(), head.data() + had, head.size() - had, file);
            head.resize(had + n);
            atEnd = n == 0 || head.size() >= kTranscriptHead;
            // The bytes before `had` hold no line feed after `scanned`: they were searched already.
            std::size_t from = std::max(scanned, had);
            for (;;) {
                const std::size_t lineEnd = head.find('\n', from);
                if (lineEnd == std::string::npos) {
                    // The last line, cut off or without a line feed, counts once nothing more comes.
                    if (atEnd && scanned < head.size()) {
                        return lineText(std::string_view(head).substr(scanned), key);
                    }
                    break;
                }
                if (auto found = lineText(std::string_view(head).substr(scanned, lineEnd - scanned), key)) {
                    return found;
                }
                scanned = lineEnd + 1;
                from = scanned;
            }
        }
        return std::nullopt;
    } catch (const fs::filesystem_error&) {
        // Unreadable, or not a regular file: it counts as an empty transcript.
        return std::nullopt;
    }
}

std::optional<std::string> readTranscriptCwd(const fs::path& file) {
    return readTranscriptText(file, "cwd");
}

std::map<std::string, std::vector<std::string>> sideAgentTranscripts(const fs::path& projectDir) {
    std::map<std::string, std::vector<std::string>> agents;
    for (const auto& name : listFolderNames(projectDir)) {
        if (!name.starts_with(store::kSideAgentPrefix) || !name.ends_with(store::kTranscriptSuffix)) {
            continue;
        }
        if (auto session = readTranscriptText(projectDir / name, "sessionId")) {
            agents[*session].push_back(
                name.substr(0, name.size() - std::string_view(store::kTranscriptSuffix).size()));
        }
    }
    return agents;
}

} // namespace wk
