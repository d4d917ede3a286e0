#include "package/Manifest.h"

#include <gtest/gtest.h>

#include <ostream>

#include <nlohmann/json.hpp>

namespace wk {
namespace {

Manifest sampleManifest() {
    Manifest m;
    m.createdAt = "2025-03-01T14:05:09Z";
    m.createdBy = kCreatedBy;
    m.sourceOS = kSourceOS;
    m.sourceHome = "/home/anna";
    ManifestSession full{"local_1",
                         "acc",
                         "org",
                         "Grüße „Titel“",
                         "/home/anna/Projekte/app",
                         1.7e12 + 0.5,
                         true,
                         {{"cli-1", "-home-anna-Projekte-app", "/home/anna/Projekte/app", true}},
                         {{"cli-1"}}};
    ManifestSession bare{"local_2", {}, {}, "Ohne Titel", "", {}, {}, {}, {}};
    m.sessions = {full, bare};
    m.memories = {{"-home-anna-Projekte-app", "/home/anna/Projekte/app"}};
    m.folders = std::vector<ManifestFolder>{{"-home-anna-Projekte-app", "/home/anna/Projekte/app", 12, true}};
    return m;
}

TEST(ManifestTest, EncodesSortedPrettyAndWithoutAbsentOptionals) {
    Manifest m = sampleManifest();
    std::string text = encodeManifest(m);

    EXPECT_NE(text.find("\"/home/anna/Projekte/app\""), std::string::npos) << "slashes stay unescaped";
    EXPECT_NE(text.find("\n  \"createdAt\""), std::string::npos) << "pretty-printed";
    EXPECT_NE(text.find("Grüße „Titel“"), std::string::npos) << "UTF-8 written as is";
    // Top-level keys in ascending order.
    std::vector<std::size_t> at;
    for (const char* key : {"createdAt", "createdBy", "folders", "format", "memories", "sessions",
                            "sourceHome", "sourceOS", "version"}) {
        at.push_back(text.find(std::string("\n  \"") + key + "\""));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);

    auto json = nlohmann::json::parse(text);
    const auto& bare = json["sessions"][1];
    for (const char* absent : {"accountId", "orgId", "lastActivityAt", "isArchived", "fileHistory"}) {
        EXPECT_FALSE(bare.contains(absent)) << absent;
    }
    EXPECT_TRUE(bare["transcripts"].is_array());
    EXPECT_TRUE(json["version"].is_number_integer());

    m.folders.reset();
    EXPECT_FALSE(nlohmann::json::parse(encodeManifest(m)).contains("folders"));
}

TEST(ManifestTest, RoundTripsEveryField) {
    Manifest m = sampleManifest();
    m.sourceConfigDir = "/srv/claude";
    Manifest back = decodeManifest(encodeManifest(m));
    EXPECT_EQ(back.sourceConfigDir, m.sourceConfigDir);
    EXPECT_FALSE(decodeManifest(encodeManifest(sampleManifest())).sourceConfigDir);
    EXPECT_EQ(back.format, "claude-wanderkiste");
    EXPECT_EQ(back.version, 1);
    EXPECT_EQ(back.createdAt, m.createdAt);
    EXPECT_EQ(back.createdBy, m.createdBy);
    EXPECT_EQ(back.sourceOS, m.sourceOS);
    EXPECT_EQ(back.sourceHome, m.sourceHome);
    EXPECT_EQ(back.sessions, m.sessions);
    EXPECT_EQ(back.memories, m.memories);
    EXPECT_EQ(back.folders, m.folders);
}

// A manifest as another writer might produce it: nulls for optionals, unknown keys, no folders.
TEST(ManifestTest, DecodesNullOptionalsAndIgnoresUnknownKeys) {
    Manifest m = decodeManifest(R"({
        "format": "claude-wanderkiste", "version": 2, "createdAt": "x", "createdBy": "Wanderkiste Windows 1.0",
        "sourceOS": "windows", "sourceHome": "C:\\Users\\Max", "future": {"a": [1, 2]},
        "sessions": [{"sessionId": "local_a", "title": "T", "cwd": "C:\\Users\\Max\\app", "accountId": null,
                      "orgId": null, "lastActivityAt": 1700000000000, "isArchived": null, "fileHistory": null,
                      "extra": true,
                      "transcripts": [{"cliSessionId": "c", "projectKey": "C--Users-Max-app",
                                       "projectPath": "C:\\Users\\Max\\app", "hasFolder": null}]}],
        "memories": [], "folders": null})");
    EXPECT_EQ(m.version, 2);
    ASSERT_EQ(m.sessions.size(), 1u);
    const auto& s = m.sessions[0];
    EXPECT_FALSE(s.accountId || s.orgId || s.isArchived || s.fileHistory || s.transcripts[0].hasFolder);
    EXPECT_EQ(s.lastActivityAt, 1.7e12);
    EXPECT_EQ(s.transcripts[0].projectPath, "C:\\Users\\Max\\app");
    EXPECT_FALSE(m.folders.has_value());
}

struct BadManifest {
    const char* label;
    std::string json;
    std::string message;
};

// Test output names the case, not the bytes of the struct.
void PrintTo(const BadManifest& c, std::ostream* out) {
    *out << c.label;
}

class ManifestDecodeFailureTest : public ::testing::TestWithParam<BadManifest> {};

TEST_P(ManifestDecodeFailureTest, NamesTheKey) {
    try {
        decodeManifest(GetParam().json);
        FAIL() << "decoded";
    } catch (const ManifestDecodeError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// A valid manifest with one part replaced.
std::string with(const std::string& field, const std::string& session = R"({"sessionId": "s", "title": "T",
    "cwd": "/p", "isArchived": false, "transcripts": [{"cliSessionId": "c", "projectKey": "-p",
    "projectPath": "/p"}], "fileHistory": ["c"]})") {
    return R"({"format": "claude-wanderkiste", "createdAt": "x", "createdBy": "y", "sourceOS": "linux",
        "sourceHome": "/home/a", "memories": [{"projectKey": "-p", "projectPath": "/p"}], "sessions": [)" +
           session + "]" + field + "}";
}

std::string session(const std::string& fields) {
    return R"({"title": "T", "cwd": "/p", "transcripts": [], )" + fields + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestDecodeFailureTest,
    ::testing::Values(
        BadManifest{"notJson", "{\n  \"format\": \"x\",\n  \"version\" 1\n}",
                    "kein gültiges JSON (Zeile 3, Spalte 13)"},
        BadManifest{"empty", "", "kein gültiges JSON (Zeile 1, Spalte 1)"},
        BadManifest{"array", "[]", "die oberste Ebene ist kein Objekt"},
        BadManifest{"missingVersion", with(""), "Schlüssel „version“ fehlt"},
        BadManifest{"fraction", with(R"(, "version": 1.5)"), "„version“ ist keine ganze Zahl"},
        BadManifest{"quotedNumber", with(R"(, "version": "1")"), "„version“ ist keine ganze Zahl"},
        BadManifest{"tooBig", with(R"(, "version": 9223372036854775808)"), "„version“ ist zu groß"},
        BadManifest{"numberBeyondDouble", with(R"(, "version": 1, "unknown": -1e400)"),
                    "kein gültiges JSON (eine Zahl ist zu groß)"},
        BadManifest{"timeBeyondDouble",
                    with(R"(, "version": 1)", session(R"("sessionId": "s", "lastActivityAt": 1e999)")),
                    "kein gültiges JSON (eine Zahl ist zu groß)"},
        BadManifest{"nullRequired", with(R"(, "version": 1, "sourceHome": null)"),
                    "„sourceHome“ hat keinen Wert (null)"},
        BadManifest{"missingTitle",
                    with(R"(, "version": 1)", R"({"sessionId": "s", "cwd": "/", "transcripts": []})"),
                    "Schlüssel „sessions[0].title“ fehlt"},
        BadManifest{"boolAsText",
                    with(R"(, "version": 1)", session(R"("sessionId": "s", "isArchived": "ja")")),
                    "„sessions[0].isArchived“ ist kein Wahrheitswert"},
        BadManifest{"transcriptsObject",
                    with(R"(, "version": 1)",
                         session(R"("sessionId": "s", "x": 1)") +
                             R"(, {"sessionId": "t", "title": "T", "cwd": "", "transcripts": {}})"),
                    "„sessions[1].transcripts“ ist keine Liste"},
        BadManifest{"timeAsText",
                    with(R"(, "version": 1)", session(R"("sessionId": "s", "lastActivityAt": "1")")),
                    "„sessions[0].lastActivityAt“ ist keine Zahl"},
        BadManifest{
            "missingMemories",
            R"({"format": "f", "version": 1, "createdAt": "", "createdBy": "", "sourceOS": "", "sourceHome": "", "sessions": []})",
            "Schlüssel „memories“ fehlt"},
        BadManifest{
            "fileCountFraction",
            with(
                R"(, "version": 1, "folders": [{"projectKey": "k", "projectPath": "/p", "fileCount": 2.5}])"),
            "„folders[0].fileCount“ ist keine ganze Zahl"},
        BadManifest{"folderNotObject", with(R"(, "version": 1, "folders": ["x"])"),
                    "„folders[0]“ ist kein Objekt"},
        // Identifiers that become file names must be one plain name.
        BadManifest{"sessionIdParent", with(R"(, "version": 1)", session(R"("sessionId": "../a")")),
                    "unzulässiger Name „../a“ in „sessions[0].sessionId“"},
        BadManifest{"sessionIdEmpty", with(R"(, "version": 1)", session(R"("sessionId": "")")),
                    "unzulässiger Name „“ in „sessions[0].sessionId“"},
        BadManifest{"sessionIdDot", with(R"(, "version": 1)", session(R"("sessionId": ".")")),
                    "unzulässiger Name „.“ in „sessions[0].sessionId“"},
        BadManifest{"sessionIdBackslash", with(R"(, "version": 1)", session(R"("sessionId": "a\\b")")),
                    "unzulässiger Name „a\\b“ in „sessions[0].sessionId“"},
        BadManifest{"sessionIdTooLong",
                    with(R"(, "version": 1)", session(R"("sessionId": ")" + std::string(251, 'a') + "\"")),
                    "unzulässiger Name „" + std::string(251, 'a') + "“ in „sessions[0].sessionId“"},
        BadManifest{
            "cliSessionIdSlash",
            with(
                R"(, "version": 1)",
                R"({"sessionId": "s", "title": "T", "cwd": "/p", "transcripts": [{"cliSessionId": "a/b", "projectKey": "-p", "projectPath": "/p"}]})"),
            "unzulässiger Name „a/b“ in „sessions[0].transcripts[0].cliSessionId“"},
        BadManifest{
            "cliSessionIdTooLong",
            with(R"(, "version": 1)",
                 R"({"sessionId": "s", "title": "T", "cwd": "/p", "transcripts": [{"cliSessionId": ")" +
                     std::string(234, 'c') + R"(", "projectKey": "-p", "projectPath": "/p"}]})"),
            "unzulässiger Name „" + std::string(234, 'c') + "“ in „sessions[0].transcripts[0].cliSessionId“"},
        BadManifest{
            "projectKeyParent",
            with(
                R"(, "version": 1)",
                R"({"sessionId": "s", "title": "T", "cwd": "/p", "transcripts": [{"cliSessionId": "c", "projectKey": "..", "projectPath": "/p"}]})"),
            "unzulässiger Name „..“ in „sessions[0].transcripts[0].projectKey“"},
        BadManifest{
            "fileHistoryNul",
            with(R"(, "version": 1)", session(R"("sessionId": "s", "fileHistory": ["ok", "a\u0000b"])")),
            "unzulässiger Name „a?b“ in „sessions[0].fileHistory[1]“"},
        // Names the store gives a meaning of its own.
        BadManifest{
            "cliSessionIdMemory",
            with(
                R"(, "version": 1)",
                R"({"sessionId": "s", "title": "T", "cwd": "/p", "transcripts": [{"cliSessionId": "memory", "projectKey": "-p", "projectPath": "/p"}]})"),
            "reservierter Name „memory“ in „sessions[0].transcripts[0].cliSessionId“"},
        BadManifest{"sessionIdDeletionMarker",
                    with(R"(, "version": 1)", session(R"("sessionId": "deleted_x")")),
                    "reservierter Name „deleted_x“ in „sessions[0].sessionId“"},
        BadManifest{
            "hiddenProjectKey",
            with(R"(, "version": 1, "folders": [{"projectKey": ".wk-0123abcd.tmp", "projectPath": "/p"}])"),
            "reservierter Name „.wk-0123abcd.tmp“ in „folders[0].projectKey“"},
        BadManifest{"hiddenFileHistory",
                    with(R"(, "version": 1)", session(R"("sessionId": "s", "fileHistory": [".git"])")),
                    "reservierter Name „.git“ in „sessions[0].fileHistory[0]“"},
        BadManifest{"memoryKey",
                    with(R"(, "version": 1, "memories": [{"projectKey": "/etc", "projectPath": "/p"}])"),
                    "unzulässiger Name „/etc“ in „memories[0].projectKey“"},
        BadManifest{"folderKey",
                    with(R"(, "version": 1, "folders": [{"projectKey": "a/../b", "projectPath": "/p"}])"),
                    "unzulässiger Name „a/../b“ in „folders[0].projectKey“"}),
    [](const auto& test) { return std::string(test.param.label); });

// A manifest from another computer may not nest without end nor make a tiny file take gigabytes.
TEST(ManifestTest, RefusesDeepNestingAndTreesFarLargerThanTheText) {
    auto refusal = [](const std::string& json) -> std::string {
        try {
            decodeManifest(json);
        } catch (const ManifestDecodeError& e) {
            return e.what();
        }
        return "(gelesen)";
    };
    EXPECT_EQ(
        refusal(with(R"(, "version": 1, "extra": )" + std::string(10'000, '[') + std::string(10'000, ']'))),
        "zu tief verschachtelt");

    std::string empties;
    for (int i = 0; i < 200'000; ++i) {
        empties += i ? ",{}" : "{}";
    }
    EXPECT_EQ(refusal(with(R"(, "version": 1, "extra": [)" + empties + "]")),
              "zu viele Werte für die Größe der Datei");

    // A real-looking manifest of many sessions stays well within the limit.
    std::string sessions;
    for (int i = 0; i < 2'000; ++i) {
        sessions += std::string(i ? "," : "") + R"({"sessionId": "local_)" + std::to_string(i) +
                    R"(", "title": "Sitzung", "cwd": "/home/anna/p", "transcripts": [{"cliSessionId": "c)" +
                    std::to_string(i) +
                    R"(", "projectKey": "-home-anna-p", "projectPath": "/home/anna/p"}]})";
    }
    const std::string many =
        R"({"format": "claude-wanderkiste", "version": 1, "createdAt": "x", "createdBy": "y",
        "sourceOS": "linux", "sourceHome": "/home/anna", "memories": [], "sessions": [)" +
        sessions + "]}";
    EXPECT_EQ(decodeManifest(many).sessions.size(), 2'000u);
}

} // namespace
} // namespace wk
