/*
 * Turns one session of an unpacked package into a second, independent one inside the same package
 * folder. Every transcript id is first paired with a fresh one; that list then drives everything
 * after it: transcripts and companion files are streamed through the id replacement, file history
 * folders are copied under their new names, and the session entry is parsed, changed and written
 * under the new session id. The source session's files are only read. The returned manifest
 * session carries the same new ids and title as the files, so the two must be changed together.
 */
#include "import/SessionCopy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>

#include <nlohmann/json.hpp>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"
#include "import/RewriteChoices.h"
#include "package/PackageLayout.h"
#include "package/SafeNames.h"
#include "store/CopyTree.h"
#include "store/LocalSession.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// Bytes of a multi-byte UTF-8 character fall outside these ranges, so an id directly beside an "ä"
// still counts as standing alone.
bool isIdCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// A new file of the package's private folder, written plainly: it must be readable at once, not
// staged with the store's files.
FileHandle createFile(const fs::path& file) {
    fs::create_directories(file.parent_path());
    FileHandle out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throwFileError("open", file, errno);
    }
    return out;
}

// Names from the manifest become path components, so each passes through here before it is joined
// to a folder. The argument itself is returned, which lets the check sit inside a path expression.
const std::string& checked(const std::string& name) {
    if (!names::isSafeComponent(name)) {
        throw TransferError("Unzulässiger Name im Paket: " + quoted(name) + ".");
    }
    return name;
}

// The assistant writes its ids in lower case and finds a session only by the exact text.
std::string lowerCaseUuid() {
    return text::asciiLower(newUuid());
}

// An empty host name counts as none. Any system other than "windows" and "linux" is reported as
// macOS.
std::string machineOf(const Manifest& manifest) {
    if (manifest.sourceHost && !manifest.sourceHost->empty()) {
        return *manifest.sourceHost;
    }
    return manifest.sourceOS == "windows" ? "Windows" : manifest.sourceOS == "linux" ? "Linux" : "macOS";
}

} // namespace

// "Notizen" from a host "buero" becomes "Notizen (Kopie von buero)".
std::string copyTitle(const Manifest& manifest, const std::string& title) {
    return title + " (Kopie von " + machineOf(manifest) + ")";
}

void copyReplacingIds(const fs::path& from, const fs::path& to,
                      const std::vector<std::pair<std::string, std::string>>& ids) {
    const OpenedFile in = openRegularFile(from);
    const FileHandle out = createFile(to);
    // The longest old id sets how many bytes are held back at the end of each piece.
    std::size_t longest = 1;
    for (const auto& [old, fresh] : ids) {
        longest = std::max(longest, old.size());
    }
    constexpr std::size_t kPiece = 1 << 20;
    std::string buffer, written;
    // Carries the last source byte across pieces, so an id at the very start of the buffer can
    // still be checked for a preceding id character. The initial zero byte lets an id at the start
    // of the file match.
    char before = '\0'; // the byte before the buffer
    bool atEnd = false;
    while (!atEnd) {
        const std::size_t had = buffer.size();
        buffer.resize(had + kPiece);
        const std::size_t n = readSome(in.handle.get(), buffer.data() + had, kPiece, from);
        buffer.resize(had + n);
        // Only an empty read ends the loop, not a short one. That last pass raises the limit to
        // the whole buffer and so flushes the bytes held back. With 36-byte ids and 1048576 bytes
        // buffered, the limit is 1048540: an id starting at 1048539 ends before 1048575, and the
        // byte after it is still in the buffer.
        atEnd = n == 0;
        // An id that may run past the buffer, and the byte after it, wait for the next piece.
        const std::size_t limit = atEnd                     ? buffer.size()
                                  : buffer.size() > longest ? buffer.size() - longest
                                                            : 0;
        std::size_t pos = 0;
        written.clear();
        while (pos < limit) {
            std::size_t at = std::string::npos;
            const std::pair<std::string, std::string>* found = nullptr;
            // Picks the earliest match of all ids; at the same position the one listed first wins.
            // Empty ids are passed over, as they would match everywhere without advancing.
            for (const auto& id : ids) {
                const std::size_t p = buffer.find(id.first, pos);
                if (p < at && p < limit && !id.first.empty()) {
                    at = p;
                    found = &id;
                }
            }
            if (!found) {
                written.append(buffer, pos, limit - pos);
                pos = limit;
                break;
            }
            // A match may end beyond the limit, but before the end of the file the byte after it
            // is always buffered. Reaching the buffer's end therefore means the end of the file,
            // which counts as a boundary.
            const std::size_t end = at + found->first.size();
            const char previous = at == 0 ? before : buffer[at - 1];
            const bool alone =
                !isIdCharacter(previous) && (end >= buffer.size() || !isIdCharacter(buffer[end]));
            written.append(buffer, pos, at - pos);
            if (alone) {
                written += found->second;
                pos = end;
            } else {
                // Only one byte is passed on, since another id may begin inside the rejected
                // match.
                written += buffer[at];
                pos = at + 1;
            }
        }
        writeAll(out.get(), written, to);
        // Must remember the source byte, not the last one written, before the consumed part is
        // erased.
        if (pos > 0) {
            before = buffer[pos - 1];
            buffer.erase(0, pos);
        }
    }
}

ManifestSession makeSessionCopy(const ImportPackage& package, const ManifestSession& session) {
    const fs::path root = package.folder;
    // The copy is made from the unpacked transcripts (an import reads the others straight from
    // the package).
    std::set<std::string> transcripts;
    for (const auto& t : session.transcripts) {
        transcripts.insert(packedTranscriptName(t));
    }
    package.unpack([&](const std::string& name) { return transcripts.count(name) != 0; });
    ManifestSession copy = session;
    std::vector<std::pair<std::string, std::string>> ids;
    // The whole list has to exist before any file is copied, because each file is searched for all
    // of the ids. Its order matches session.transcripts, which the copying loop below relies on
    // when it indexes both with i.
    for (auto& t : copy.transcripts) {
        ids.emplace_back(checked(t.cliSessionId), lowerCaseUuid());
        t.cliSessionId = ids.back().second;
    }
    // A terminal session's id is derived from its first transcript's new id; one without
    // transcripts gets a random id like the others.
    copy.sessionId = session.isTerminal() && !ids.empty() ? terminalSessionId(ids.front().second)
                                                          : store::kSessionEntryPrefix + lowerCaseUuid();
    copy.title = copyTitle(package.manifest, session.title);
    // Returning true tells copyTree that the file has been written, so every companion file it
    // offers goes through the replacement, whatever its extension.
    const auto transform = [&ids](const fs::path& from, const fs::path& to) {
        copyReplacingIds(from, to, ids);
        return true;
    };

    for (std::size_t i = 0; i < session.transcripts.size(); ++i) {
        const fs::path folder = root / layout::kProjectsDir / checked(session.transcripts[i].projectKey);
        const auto& [old, fresh] = ids[i];
        // A transcript may lack its companion folder or its file; whichever is absent is skipped
        // without an error.
        if (isFolderFollowing(folder / old)) {
            copyTree(folder / old, folder / fresh, false, transform);
        }
        if (entryExists(folder / (old + store::kTranscriptSuffix))) {
            copyReplacingIds(folder / (old + store::kTranscriptSuffix),
                             folder / (fresh + store::kTranscriptSuffix), ids);
        }
    }
    if (copy.fileHistory) {
        for (auto& id : *copy.fileHistory) {
            const auto renamed =
                std::find_if(ids.begin(), ids.end(), [&](const auto& pair) { return pair.first == id; });
            // An id that belongs to none of the session's transcripts stays as it is, and so keeps
            // pointing to the existing folder.
            if (renamed == ids.end()) {
                continue;
            }
            const fs::path history = root / layout::kFileHistoryDir;
            if (isFolderFollowing(history / checked(id))) {
                // History files are copied byte for byte; only the folder's name changes.
                fs::copy(history / id, history / renamed->second, fs::copy_options::recursive);
            }
            id = renamed->second;
        }
    }

    // The entry names the new ids and title; the desktop app knows the copy by them.
    const fs::path entryFile = root / layout::kSessionsDir / (checked(session.sessionId) + ".json");
    if (fs::file_size(entryFile) > kLongestSessionEntry) {
        throw TransferError(quoted(session.title) + ": " + kSessionEntryTooLargeText);
    }
    // With exceptions turned off, a syntax error yields a discarded value, which is no object
    // either, so the check below covers both cases.
    auto entry = nlohmann::json::parse(readFile(entryFile), nullptr, false);
    if (!entry.is_object()) {
        throw TransferError(quoted(session.title) + ": Sitzungseintrag ist kein gültiges JSON.");
    }
    entry["sessionId"] = copy.sessionId;
    entry["title"] = copy.title;
    // These keys are optional, and a value that matches no old id is left alone.
    for (const char* key : {"cliSessionId", "lastAssistantCliSessionId"}) {
        if (auto it = entry.find(key); it != entry.end() && it->is_string()) {
            for (const auto& [old, fresh] : ids) {
                if (*it == old) {
                    *it = fresh;
                }
            }
        }
    }
    if (auto prior = entry.find("priorCliSessionIds"); prior != entry.end() && prior->is_array()) {
        for (auto& value : *prior) {
            for (const auto& [old, fresh] : ids) {
                if (value.is_string() && value == old) {
                    value = fresh;
                }
            }
        }
    }
    const FileHandle out = createFile(root / layout::kSessionsDir / (copy.sessionId + ".json"));
    // The title comes from the manifest rather than from this parse; with the replacing handler,
    // invalid UTF-8 in it does not make dump throw.
    writeAll(out.get(), entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
             root / layout::kSessionsDir / (copy.sessionId + ".json"));
    return copy;
}

} // namespace wk
