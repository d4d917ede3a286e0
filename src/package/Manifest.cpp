/*
 * Turns a Manifest into JSON text and back, with one small writer or reader per nested record.
 * Writing builds a JSON tree bottom-up and leaves out unset optionals. Reading parses the bytes
 * under a memory budget, then walks the tree top-down and hands each helper the key path of its
 * value, so that a message can name the exact spot. The first problem ends the reading with a
 * ManifestDecodeError, and no partly filled Manifest is returned. Names are checked on reading but
 * not on writing, so a manifest can be encoded whose identifiers decodeManifest then refuses.
 */
#include "package/Manifest.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/ErrorText.h"
#include "core/JsonLimits.h"
#include "core/TransferError.h"
#include "package/SafeNames.h"

namespace wk {

using Json = nlohmann::json; // std::map underneath: members come out sorted by key

namespace {

// ---------------------------------------------------------------------------------------------
// Writing

Json toJson(const ManifestTranscript& t) {
    Json j = Json::object();
    j["cliSessionId"] = t.cliSessionId;
    j["projectKey"] = t.projectKey;
    j["projectPath"] = t.projectPath;
    // An unset value is left out rather than written as null, which keeps "unknown" apart from
    // false.
    if (t.hasFolder) {
        j["hasFolder"] = *t.hasFolder;
    }
    return j;
}

Json toJson(const ManifestSession& s) {
    Json j = Json::object();
    j["sessionId"] = s.sessionId;
    if (s.accountId) {
        j["accountId"] = *s.accountId;
    }
    if (s.orgId) {
        j["orgId"] = *s.orgId;
    }
    j["title"] = s.title;
    j["cwd"] = s.cwd;
    if (s.lastActivityAt) {
        j["lastActivityAt"] = *s.lastActivityAt;
    }
    if (s.isArchived) {
        j["isArchived"] = *s.isArchived;
    }
    if (s.kind) {
        j["kind"] = *s.kind;
    }
    // Starts as an explicit array: a default-constructed Json is null, and a session without
    // transcripts would then be written as a null that decodeSession refuses.
    Json transcripts = Json::array();
    for (const auto& t : s.transcripts) {
        transcripts.push_back(toJson(t));
    }
    j["transcripts"] = std::move(transcripts);
    // Unset and empty stay distinct: no list leaves the key out, while an empty one is written as
    // [] and comes back as an empty list.
    if (s.fileHistory) {
        Json ids = Json::array();
        for (const auto& id : *s.fileHistory) {
            ids.push_back(id);
        }
        j["fileHistory"] = std::move(ids);
    }
    return j;
}

Json toJson(const ManifestProject& p) {
    // The library reads a braced list of pairs that each start with a string as an object, not as
    // an array of arrays.
    return Json{{"projectKey", p.projectKey}, {"projectPath", p.projectPath}};
}

Json toJson(const ManifestFolder& f) {
    Json j = Json::object();
    j["projectKey"] = f.projectKey;
    j["projectPath"] = f.projectPath;
    if (f.fileCount) {
        j["fileCount"] = *f.fileCount;
    }
    if (f.isGit) {
        j["isGit"] = *f.isGit;
    }
    return j;
}

// ---------------------------------------------------------------------------------------------
// Reading

[[noreturn]] void fail(const std::string& text) {
    throw ManifestDecodeError(text);
}

// With the parent "sessions[0]" and the key "title" this gives "sessions[0].title"; the empty
// parent stands for the top level and gives just "title".
std::string member(const std::string& parent, const char* key) {
    return parent.empty() ? std::string(key) : parent + "." + key;
}

std::string element(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

// The value of a key of `object`, or nullptr when it is missing or null.
const Json* optionalValue(const Json& object, const char* key) {
    // On anything but an object find() gives end(), so a wrong type would pass for a missing key;
    // callers therefore run asObject or the root check first. The returned pointer refers into
    // `object` and is good only while that value lives unchanged.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const Json& requiredValue(const Json& object, const std::string& parent, const char* key) {
    auto it = object.find(key);
    // Missing and null both fail, but with different messages, unlike in optionalValue, where they
    // mean the same.
    if (it == object.end()) {
        fail("Schlüssel " + quoted(member(parent, key)) + " fehlt");
    }
    if (it->is_null()) {
        fail(quoted(member(parent, key)) + " hat keinen Wert (null)");
    }
    return *it;
}

std::string asText(const Json& value, const std::string& path) {
    if (!value.is_string()) {
        fail(quoted(path) + " ist kein Text");
    }
    return value.get<std::string>();
}

std::int64_t asInteger(const Json& value, const std::string& path) {
    // The parser keeps non-negative integers as unsigned, so this case comes first:
    // 9223372036854775808, one above the int64 maximum, is refused here instead of turning
    // negative in the cast. Negative integers take the path below, and a number written as 1.0 is
    // a floating-point value and fails there.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(quoted(path) + " ist zu groß");
        }
        return static_cast<std::int64_t>(v);
    }
    if (!value.is_number_integer()) {
        fail(quoted(path) + " ist keine ganze Zahl");
    }
    return value.get<std::int64_t>();
}

double asNumber(const Json& value, const std::string& path) {
    // Integers are accepted too and converted; above 2^53 a double may round them.
    if (!value.is_number()) {
        fail(quoted(path) + " ist keine Zahl");
    }
    return value.get<double>();
}

bool asBool(const Json& value, const std::string& path) {
    if (!value.is_boolean()) {
        fail(quoted(path) + " ist kein Wahrheitswert");
    }
    return value.get<bool>();
}

const Json& asArray(const Json& value, const std::string& path) {
    if (!value.is_array()) {
        fail(quoted(path) + " ist keine Liste");
    }
    return value;
}

const Json& asObject(const Json& value, const std::string& path) {
    if (!value.is_object()) {
        fail(quoted(path) + " ist kein Objekt");
    }
    return value;
}

std::string requiredText(const Json& o, const std::string& parent, const char* key) {
    return asText(requiredValue(o, parent, key), member(parent, key));
}

std::optional<std::string> optionalText(const Json& o, const std::string& parent, const char* key) {
    // Optional covers only a missing or null value; one that is present with the wrong type still
    // fails.
    if (const Json* v = optionalValue(o, key)) {
        return asText(*v, member(parent, key));
    }
    return std::nullopt;
}

std::optional<bool> optionalBool(const Json& o, const std::string& parent, const char* key) {
    if (const Json* v = optionalValue(o, key)) {
        return asBool(*v, member(parent, key));
    }
    return std::nullopt;
}

// An identifier that becomes a file or folder name in the package or on this machine.
std::string requiredName(const Json& o, const std::string& parent, const char* key, std::size_t suffixBytes,
                         names::IdKind kind = names::IdKind::other) {
    // `suffixBytes` reserves room for what is later appended to the name. A session id may thus
    // have 250 bytes (255 less 5 for ".json") and a CLI session id 233 (255 less 22 for
    // ".desktop-released.json"). The character and length check runs before the check for reserved
    // names, so a name such as ".." is reported as not allowed rather than as reserved.
    std::string name = requiredText(o, parent, key);
    if (!names::isSafeComponent(name, suffixBytes)) {
        fail("unzulässiger Name " + quoted(name) + " in " + quoted(member(parent, key)));
    }
    if (names::isReservedName(name, kind)) {
        fail("reservierter Name " + quoted(name) + " in " + quoted(member(parent, key)));
    }
    return name;
}

ManifestTranscript decodeTranscript(const Json& j, const std::string& path) {
    asObject(j, path);
    ManifestTranscript t;
    // This id and the project key must hold as file names; the project path is taken as free text,
    // with only its type checked.
    t.cliSessionId =
        requiredName(j, path, "cliSessionId", names::kCliSessionIdSuffix, names::IdKind::cliSession);
    t.projectKey = requiredName(j, path, "projectKey", 0);
    t.projectPath = requiredText(j, path, "projectPath");
    t.hasFolder = optionalBool(j, path, "hasFolder");
    return t;
}

ManifestSession decodeSession(const Json& j, const std::string& path) {
    asObject(j, path);
    ManifestSession s;
    s.sessionId = requiredName(j, path, "sessionId", names::kSessionIdSuffix, names::IdKind::session);
    s.accountId = optionalText(j, path, "accountId");
    s.orgId = optionalText(j, path, "orgId");
    s.title = requiredText(j, path, "title");
    s.cwd = requiredText(j, path, "cwd");
    if (const Json* v = optionalValue(j, "lastActivityAt")) {
        s.lastActivityAt = asNumber(*v, member(path, "lastActivityAt"));
    }
    s.isArchived = optionalBool(j, path, "isArchived");
    s.kind = optionalText(j, path, "kind");
    const std::string transcriptsPath = member(path, "transcripts");
    const Json& transcripts = asArray(requiredValue(j, path, "transcripts"), transcriptsPath);
    // Entries keep their order, and the index goes into the path, so a bad second transcript of
    // the first session is reported below "sessions[0].transcripts[1]".
    for (std::size_t i = 0; i < transcripts.size(); ++i) {
        s.transcripts.push_back(decodeTranscript(transcripts[i], element(transcriptsPath, i)));
    }
    if (const Json* v = optionalValue(j, "fileHistory")) {
        const std::string historyPath = member(path, "fileHistory");
        asArray(*v, historyPath);
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < v->size(); ++i) {
            const std::string itemPath = element(historyPath, i);
            // The same two checks as in requiredName, repeated because list items have an index
            // instead of a key. A change to the rules there belongs here as well.
            std::string id = asText((*v)[i], itemPath);
            if (!names::isSafeComponent(id, 0)) {
                fail("unzulässiger Name " + quoted(id) + " in " + quoted(itemPath));
            }
            if (names::isReservedName(id, names::IdKind::other)) {
                fail("reservierter Name " + quoted(id) + " in " + quoted(itemPath));
            }
            ids.push_back(std::move(id));
        }
        // Set even when the list is empty, so [] stays different from a missing key.
        s.fileHistory = std::move(ids);
    }
    return s;
}

ManifestProject decodeProject(const Json& j, const std::string& path) {
    asObject(j, path);
    ManifestProject p;
    p.projectKey = requiredName(j, path, "projectKey", 0);
    p.projectPath = requiredText(j, path, "projectPath");
    return p;
}

ManifestFolder decodeFolder(const Json& j, const std::string& path) {
    asObject(j, path);
    ManifestFolder f;
    f.projectKey = requiredName(j, path, "projectKey", 0);
    f.projectPath = requiredText(j, path, "projectPath");
    if (const Json* v = optionalValue(j, "fileCount")) {
        f.fileCount = asInteger(*v, member(path, "fileCount"));
    }
    f.isGit = optionalBool(j, path, "isGit");
    return f;
}

// Line and column (both from 1) of the byte at which the parser gave up.
std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view bytes, std::size_t bytePosition) {
    std::size_t end = std::min(bytePosition > 0 ? bytePosition - 1 : 0, bytes.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, end - lineStart + 1};
}

} // namespace

std::string encodeManifest(const Manifest& manifest) {
    Json j = Json::object();
    j["format"] = manifest.format;
    j["version"] = manifest.version;
    j["createdAt"] = manifest.createdAt;
    j["createdBy"] = manifest.createdBy;
    j["sourceOS"] = manifest.sourceOS;
    j["sourceHome"] = manifest.sourceHome;
    if (manifest.sourceConfigDir) {
        j["sourceConfigDir"] = *manifest.sourceConfigDir;
    }
    if (manifest.sourceHost) {
        j["sourceHost"] = *manifest.sourceHost;
    }
    // Sessions and memories are written even when empty because decodeManifest requires both keys;
    // `folders` further down may be absent.
    Json sessions = Json::array();
    for (const auto& s : manifest.sessions) {
        sessions.push_back(toJson(s));
    }
    j["sessions"] = std::move(sessions);
    Json memories = Json::array();
    for (const auto& p : manifest.memories) {
        memories.push_back(toJson(p));
    }
    j["memories"] = std::move(memories);
    if (manifest.folders) {
        Json folders = Json::array();
        for (const auto& f : *manifest.folders) {
            folders.push_back(toJson(f));
        }
        j["folders"] = std::move(folders);
    }
    try {
        return j.dump(2) + "\n";
    } catch (const Json::exception&) {
        // The only way the writer fails: a text that is not valid UTF-8.
        throw TransferError("manifest.json kann nicht geschrieben werden: ein Text ist kein gültiges UTF-8.");
    }
}

Manifest decodeManifest(std::string_view bytes) {
    Json root;
    try {
        // The budget grows with the size of the input, and exceeding it is reported like any other
        // decoding error.
        root = json::parseWithinLimits<Json>(bytes, json::memoryBudgetFor(bytes.size()));
    } catch (const json::LimitExceeded& e) {
        fail(e.what());
    } catch (const Json::parse_error& e) {
        // parse_error derives from Json::exception, so this handler has to stand before the
        // general one, or the position would be lost.
        auto [line, column] = lineAndColumn(bytes, e.byte);
        fail("kein gültiges JSON (Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column) +
             ")");
    } catch (const Json::exception&) {
        // The parser's other complaint: a number beyond what a double holds (1e400, say).
        fail("kein gültiges JSON (eine Zahl ist zu groß)");
    }
    // Valid JSON can also be a list, a number or null at the top; the key lookups below need an
    // object.
    if (!root.is_object()) {
        fail("die oberste Ebene ist kein Objekt");
    }

    Manifest m;
    // Format and version are only read, not compared with kPackageFormat and kPackageVersion: a
    // manifest of version 2 decodes here too if its keys fit, and the decision about it stays with
    // the caller.
    m.format = requiredText(root, "", "format");
    m.version = asInteger(requiredValue(root, "", "version"), "version");
    m.createdAt = requiredText(root, "", "createdAt");
    m.createdBy = requiredText(root, "", "createdBy");
    m.sourceOS = requiredText(root, "", "sourceOS");
    m.sourceHome = requiredText(root, "", "sourceHome");
    m.sourceConfigDir = optionalText(root, "", "sourceConfigDir");
    m.sourceHost = optionalText(root, "", "sourceHost");

    const Json& sessions = asArray(requiredValue(root, "", "sessions"), "sessions");
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        m.sessions.push_back(decodeSession(sessions[i], element("sessions", i)));
    }

    const Json& memories = asArray(requiredValue(root, "", "memories"), "memories");
    for (std::size_t i = 0; i < memories.size(); ++i) {
        m.memories.push_back(decodeProject(memories[i], element("memories", i)));
    }

    // A missing or null value leaves `folders` unset, whereas [] gives an empty list.
    if (const Json* folders = optionalValue(root, "folders")) {
        asArray(*folders, "folders");
        std::vector<ManifestFolder> list;
        for (std::size_t i = 0; i < folders->size(); ++i) {
            list.push_back(decodeFolder((*folders)[i], element("folders", i)));
        }
        m.folders = std::move(list);
    }
    return m;
}

} // namespace wk
