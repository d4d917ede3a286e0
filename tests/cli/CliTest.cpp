#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/ChildProcess.h"
#include "desktopapp/DesktopApp.h"
#include "import/ImportChoices.h"
#include "import/ImportSessions.h"
#include "package/AgeEncryption.h"
#include "package/AgeKeys.h"
#include "store/LocalSession.h"
#include "support/StoreBuilding.h"
#include "support/Terminal.h"
#include "support/TestSupport.h"
#include "support/ZipBuilding.h"
#include "support/ZipReading.h"

namespace wk {
namespace {

using test::put;
using test::slurp;
using test::TempDir;
using Json = nlohmann::json;
namespace fs = std::filesystem;

const char* const kDesktopFileEnv =
    "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/com.anthropic.claudefordesktop.desktop";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts a program with exactly the given environment; standard output and error go to files.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path* outFile, const fs::path* errFile, const fs::path* inFile = nullptr) {
    test::ExecStrings args(argv), envp(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inFile ? inFile->c_str() : "/dev/null", O_RDONLY, 0);
    if (outFile) {
        posix_spawn_file_actions_addopen(&actions, 1, outFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args.get()[0], &actions, nullptr, args.get(), envp.get());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// One computer: a home folder, the desktop app's two data folders and a temporary folder, all
// inside a fresh test folder and handed to the program through the environment.
struct Machine {
    TempDir root;
    fs::path home = root / "home";
    fs::path app = root / "app";
    fs::path config = root / "config";
    fs::path tmp = root / "tmp";

    Machine() {
        fs::create_directories(home);
        fs::create_directories(tmp);
    }

    fs::path account(const std::string& accountId = "acc-1", const std::string& orgId = "org-1") const {
        return test::accountFolder(app, accountId, orgId);
    }

    // A session entry; with a cliSessionId and working folders also its transcript: a user line per
    // folder, below the first folder's project key.
    void addSession(const std::string& id, const nlohmann::ordered_json& entry,
                    const std::vector<std::string>& transcriptCwds = {}) {
        test::putSessionEntry(account(), id, entry);
        const std::string cli = entry.value("cliSessionId", "");
        if (!cli.empty() && !transcriptCwds.empty()) {
            std::string lines;
            for (const auto& cwd : transcriptCwds) {
                lines += test::userLine(cwd);
            }
            test::putTranscript(config, projectKeyForPath(transcriptCwds.front()), cli, lines);
        }
    }

    std::vector<std::string> environment() const {
        return {"PATH=/usr/bin:/bin",
                "LC_ALL=C.UTF-8",
                "TZ=UTC",
                "HOME=" + home.string(),
                "TMPDIR=" + tmp.string(),
                "WANDERKISTE_HOME=" + home.string(),
                "WANDERKISTE_APPDIR=" + app.string(),
                "WANDERKISTE_CONFIGDIR=" + config.string()};
    }

    // `input` becomes standard input (else /dev/null).
    Outcome run(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {},
                const fs::path* input = nullptr) const {
        args.insert(args.begin(), WK_CLI_PATH);
        std::vector<std::string> env = environment();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        const fs::path outFile = root / "stdout", errFile = root / "stderr";
        Outcome outcome;
        const pid_t pid = spawn(args, env, &outFile, &errFile, input);
        if (pid <= 0) {
            ADD_FAILURE() << "cannot start " << WK_CLI_PATH;
            return outcome;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = slurp(outFile);
        outcome.err = slurp(errFile);
        return outcome;
    }

    // Everything below the data folders, to prove a run wrote nothing.
    std::vector<std::string> dataListing() const {
        std::vector<std::string> names;
        for (const auto& top : {app, config, home}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(top, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                names.push_back(it->path().string() + ":" +
                                (it->is_regular_file() ? std::to_string(it->file_size()) : "d"));
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every folder and every file's content in the desktop app's data, except the program's own
    // backups and lock: what an undo must bring back byte for byte.
    std::map<std::string, std::string> storeContents() const {
        std::map<std::string, std::string> contents;
        for (const auto& top : {app, config}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(top, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                const std::string name = it->path().string();
                if (name.starts_with((config / "backups").string()) ||
                    it->path().filename() == "wanderkiste-import.lock") {
                    continue;
                }
                contents[name] = it->is_regular_file() ? slurp(it->path()) : std::string("<folder>");
            }
        }
        return contents;
    }
};

// A running "desktop app": a process of ours that carries the app's launched desktop file.
class FakeDesktopApp {
  public:
    FakeDesktopApp() {
        pid_ = spawn({"/bin/sleep", "30"}, {"PATH=/usr/bin:/bin", kDesktopFileEnv}, nullptr, nullptr);
    }
    ~FakeDesktopApp() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    FakeDesktopApp(const FakeDesktopApp&) = delete;
    FakeDesktopApp& operator=(const FakeDesktopApp&) = delete;
    pid_t pid() const { return pid_; }
    // Whether it ended, and by SIGTERM.
    bool endedByTerm() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
        }
        pid_ = 0;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }

  private:
    pid_t pid_ = 0;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A session's row in the dry run's table and the lines under its number below the table (its folder
// here, then whatever the table's words leave out).
struct DryRunRow {
    std::string line;
    std::string details;
};
DryRunRow dryRunRow(const std::string& out, const std::string& title) {
    const auto at = out.find(title);
    const auto below = out.find("\nOrdner auf diesem Rechner:\n");
    if (at == std::string::npos || below == std::string::npos) {
        return {};
    }
    const auto start = out.rfind('\n', at) + 1;
    DryRunRow row{out.substr(start, out.find('\n', at) - start), {}};
    const std::string number = std::to_string(std::stoi(row.line));
    const auto first = out.find("\n" + std::string(4 - number.size(), ' ') + number + "  ", below);
    if (first == std::string::npos) {
        return row;
    }
    // Its lines run until the next number or an empty line.
    auto end = out.find('\n', first + 1);
    while (end != std::string::npos && out.compare(end + 1, 6, "      ") == 0) {
        end = out.find('\n', end + 1);
    }
    row.details = out.substr(first + 1, end - first - 1);
    return row;
}

class Cli : public testing::Test {
  protected:
    // The source machine: two current sessions sharing a project, one archived without a
    // transcript.
    void SetUp() override {
        const std::string app = (source.home / "code" / "app").string();
        source.addSession("local_new",
                          {{"title", "Parser bauen"},
                           {"cwd", app},
                           {"lastActivityAt", 1700000000000.0},
                           {"cliSessionId", "cli-new"}},
                          {app});
        source.addSession("local_undated",
                          {{"title", "Ohne Zeit"}, {"cwd", app}, {"cliSessionId", "cli-undated"}}, {app});
        source.addSession("local_old", {{"title", "Alte Sache"},
                                        {"cwd", (source.home / "old").string()},
                                        {"lastActivityAt", 1600000000000.0},
                                        {"isArchived", true}});
        put(source.config / "projects" / projectKeyForPath(app) / "memory" / "MEMORY.md", "Notizen\n");
        fs::create_directories(target.account());
    }

    fs::path exportAll() {
        const fs::path zip = source.root / "paket.zip";
        const auto r = source.run({"export", "--output", zip.string(), "--all", "--archived"});
        EXPECT_EQ(r.status, 0) << r.err;
        return zip;
    }

    Machine source;
    Machine target;
};

// ---- arguments --------------------------------------------------------------------------------

TEST_F(Cli, HelpAndVersionGoToStandardOutput) {
    const auto help = source.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "Aufruf:"));
    EXPECT_TRUE(contains(help.out, "--ignore-running-app"));
    EXPECT_TRUE(help.err.empty());
    // A command's help is its own part: its options, not the others'.
    const auto importHelp = source.run({"import", "--help"});
    EXPECT_EQ(importHelp.status, 0);
    EXPECT_TRUE(contains(importHelp.out, "--diverged")) << importHelp.out;
    EXPECT_FALSE(contains(importHelp.out, "--archived")) << importHelp.out;
    EXPECT_TRUE(contains(importHelp.out, "Rückgabewert")) << importHelp.out;
    EXPECT_EQ(source.run({"help", "import"}).out, importHelp.out);
    EXPECT_LT(std::count(importHelp.out.begin(), importHelp.out.end(), '\n'),
              std::count(help.out.begin(), help.out.end(), '\n'));

    const auto version = source.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "wanderkiste-cli 1.1\n");
}

TEST_F(Cli, UsageErrorsExitWithTwoAndOneLineThatSaysWhereToReadOn) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"list", "-n"}, "Unbekannte Option „-n“ für list."},
        {{"list", "-x"}, "Unbekannte Option „-x“ für list."},
        {{"export", "-a", "-o", "-", "--json"}, "--json und --output - würden beide"},
        {{"help", "verschieben"}, "Unbekannter Befehl „verschieben“."},
        {{}, "Es fehlt ein Befehl."},
        {{"verschieben"}, "Unbekannter Befehl „verschieben“."},
        {{"list", "--folders"}, "Unbekannte Option „--folders“ für list."},
        {{"list", "--json=ja"}, "--json nimmt keinen Wert."},
        {{"list", "extra"}, "list nimmt keine Datei"},
        {{"export", "--all"}, "export braucht --output DATEI."},
        {{"export", "--output", "x.zip"}, "export braucht --all oder mindestens ein --session ID."},
        {{"export", "--output"}, "--output braucht einen Wert."},
        {{"import", "p.zip", "--rule", "=/x"}, "--rule braucht links einen absoluten Pfad"},
        {{"import", "p.zip", "--rule", "/a="}, "--rule braucht links einen absoluten Pfad"},
        {{"import", "p.zip", "--rule", "/a=Projekte"}, "--rule braucht links einen absoluten Pfad"},
        {{"import", "p.zip", "--rule", "~/a=/b"}, "--rule braucht links einen absoluten Pfad"},
        {{"inspect"}, "inspect braucht eine Export-Datei (.zip)."},
        {{"inspect", "a.zip", "b.zip"}, "Nur eine Datei angeben"},
        {{"import", "a.zip", "--rule", "/ohne/gleichheitszeichen"}, "--rule erwartet VON=NACH"},
        {{"import", "a.zip", "--quit-app", "--ignore-running-app"}, "schließen sich aus"},
        {{"export", "-a", "-o", "x", "-e", "--recipient", "age1x"}, "nicht beides."},
        {{"export", "-a", "-o", "x", "--passphrase-file", "p", "--recipients-file", "r"}, "nicht beides."},
        {{"import", "a.zip", "--passphrase-file", "p", "-i", "k"}, "schließen sich aus"},
        {{"list", "--identity", "k"}, "Unbekannte Option „--identity“ für list."},
    };
    for (const auto& c : cases) {
        const auto r = source.run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // The problem, then where to read on: the command's options once the command is known.
        const bool known = !c.args.empty() && c.args[0] != "verschieben" && c.args[0] != "help";
        const std::string hint = known ? "wanderkiste-cli " + c.args[0] + " --help zeigt die Optionen.\n"
                                       : "wanderkiste-cli --help zeigt die Befehle.\n";
        EXPECT_TRUE(r.err.ends_with(hint)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// ---- list -------------------------------------------------------------------------------------

TEST_F(Cli, ListShowsCurrentSessionsNewestFirst) {
    const auto r = source.run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto newer = r.out.find("Parser bauen"), undated = r.out.find("Ohne Zeit");
    ASSERT_NE(newer, std::string::npos) << r.out;
    ASSERT_NE(undated, std::string::npos) << r.out;
    EXPECT_LT(newer, undated);
    EXPECT_FALSE(contains(r.out, "Alte Sache"));
    EXPECT_TRUE(contains(r.out, "local_new"));
    EXPECT_TRUE(contains(r.out, "Titel"));
    // The project column holds the folder's last component; no date shows as a dash.
    EXPECT_TRUE(contains(r.out, "app"));
    EXPECT_TRUE(contains(r.out, "–"));

    const auto all = source.run({"list", "--archived"});
    EXPECT_TRUE(contains(all.out, "Alte Sache [archiviert] [ohne Verlauf]")) << all.out;
}

TEST_F(Cli, ListAsJson) {
    const auto r = source.run({"list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto list = Json::parse(r.out);
    ASSERT_EQ(list.size(), 2u);
    const auto& first = list[0];
    EXPECT_EQ(first["sessionId"], "local_new");
    EXPECT_EQ(first["title"], "Parser bauen");
    EXPECT_EQ(first["cwd"], (source.home / "code" / "app").string());
    EXPECT_TRUE(first["lastActivityAt"].is_number_integer());
    EXPECT_EQ(first["lastActivityAt"], 1700000000000);
    EXPECT_EQ(first["isArchived"], false);
    EXPECT_GT(first["size"].get<std::int64_t>(), 0);
    EXPECT_EQ(first["accountId"], "acc-1");
    EXPECT_EQ(first["orgId"], "org-1");
    EXPECT_EQ(first["cliSessionIds"], Json::array({"cli-new"}));
    EXPECT_EQ(first["transcriptCount"], 1);
    EXPECT_TRUE(list[1]["lastActivityAt"].is_null());

    const auto all = Json::parse(source.run({"list", "--json", "--archived"}).out);
    ASSERT_EQ(all.size(), 3u);
    // Dated before undated, so the archived one sits in the middle.
    EXPECT_EQ(all[1]["sessionId"], "local_old");
    EXPECT_EQ(all[1]["isArchived"], true);
    EXPECT_EQ(all[1]["transcriptCount"], 0);
}

TEST_F(Cli, ListWithoutDataSaysWhereItLooked) {
    Machine empty;
    const auto r = empty.run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "Keine Sitzungen in " + (empty.app / "claude-code-sessions").string() + " oder " +
                         (empty.config / "projects").string() + " gefunden.\n");
    EXPECT_EQ(empty.run({"list", "--json"}).out, "[]\n");
}

// ---- export -----------------------------------------------------------------------------------

TEST_F(Cli, ResultThatCannotBeWrittenIsNoSuccess) {
    const fs::path full = "/dev/full";
    if (!fs::exists(full)) {
        GTEST_SKIP() << "no /dev/full";
    }
    const fs::path errFile = source.root / "stderr";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list", "--json"}, std::vector<std::string>{"--help"}}) {
        std::vector<std::string> argv = {WK_CLI_PATH};
        argv.insert(argv.end(), command.begin(), command.end());
        const pid_t pid = spawn(
            argv,
            {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "WANDERKISTE_HOME=" + source.home.string(),
             "WANDERKISTE_APPDIR=" + source.app.string(), "WANDERKISTE_CONFIGDIR=" + source.config.string()},
            &full, &errFile);
        ASSERT_GT(pid, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 1) << command[0];
        EXPECT_EQ(slurp(errFile), "wanderkiste-cli: Die Ausgabe ließ sich nicht schreiben.\n") << command[0];
    }
}

TEST_F(Cli, ExportAllReportsCountAndNameAndProgressLines) {
    const fs::path zip = source.root / "out" / "Claude-Sitzungen.zip";
    fs::create_directories(zip.parent_path());
    const auto r = source.run({"export", "--output", zip.string(), "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 Sitzungen exportiert: Claude-Sitzungen.zip\n");
    EXPECT_TRUE(fs::is_regular_file(zip));
    // Not a terminal: no progress lines, a log would hold one per session.
    EXPECT_EQ(r.err, "");

    const auto listing = Json::parse(source.run({"inspect", zip.string(), "--json"}).out);
    ASSERT_EQ(listing["sessions"].size(), 2u);
    EXPECT_EQ(listing["sessions"][0]["sessionId"], "local_new");
    EXPECT_EQ(listing["memories"].size(), 1u);
}

TEST_F(Cli, ExportBySessionTakesArchivedOnesAndHonoursOptions) {
    const fs::path zip = source.root / "one.zip";
    const auto r = source.run({"export", "--output", zip.string(), "--session", "local_old", "--session",
                               "local_new", "--no-memory"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 Sitzungen exportiert: one.zip\n");
    const auto manifest = Json::parse(source.run({"inspect", zip.string(), "--json"}).out);
    ASSERT_EQ(manifest["sessions"].size(), 2u);
    // Scan order, newest first, whatever the order on the command line.
    EXPECT_EQ(manifest["sessions"][0]["sessionId"], "local_new");
    EXPECT_EQ(manifest["sessions"][1]["sessionId"], "local_old");
    EXPECT_TRUE(manifest["memories"].empty());
    EXPECT_FALSE(manifest.contains("folders"));
}

TEST_F(Cli, SecretsAreCountedBeforeTheExportAndMaskedOnRequest) {
    // A fake token of the documented format, put together at run time.
    const std::string token = "ghp_" + std::string(36, 'F');
    const std::string cwd = (source.home / "code" / "geheim").string();
    source.addSession(
        "local_key",
        {{"title", "Mit Token"}, {"cwd", cwd}, {"lastActivityAt", 1.8e12}, {"cliSessionId", "cli-key"}},
        {cwd});
    const fs::path transcript = source.config / "projects" / projectKeyForPath(cwd) / "cli-key.jsonl";
    put(transcript, slurp(transcript) +
                        Json{{"type", "user"}, {"message", {{"content", "Token:\n" + token}}}}.dump() + "\n");
    const auto store = source.storeContents();

    const auto listed = source.run({"list", "--scan", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(contains(listed.out, token));
    const auto list = Json::parse(listed.out);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["sessionId"], "local_key");
    EXPECT_EQ(list[0]["secrets"],
              Json::parse(R"([{"rule": "github-token", "name": "GitHub-Token", "count": 1}])"));
    EXPECT_EQ(list[1]["secrets"], Json::array());
    // The count stands in its column just before the session id.
    const auto table = source.run({"list", "--scan"}).out;
    std::istringstream tableWords(table);
    const std::vector<std::string> words{std::istream_iterator<std::string>(tableWords), {}};
    const auto countBefore = [&](const std::string& id) {
        const auto at = std::find(words.begin(), words.end(), id);
        return at == words.begin() || at == words.end() ? std::string() : *(at - 1);
    };
    EXPECT_TRUE(contains(table, "Geheimnisse  Sitzung")) << table;
    EXPECT_EQ(countBefore("local_key"), "1") << table;
    EXPECT_EQ(countBefore("local_new"), "0") << table;
    EXPECT_FALSE(contains(source.run({"list"}).out, "Geheimnisse"));

    const std::string found = "1 Sitzung enthält mögliche Geheimnisse: 1 Zugangstoken.\n"
                              "  „Mit Token“: 1 Zugangstoken\n";
    const fs::path plain = source.root / "plain.zip", masked = source.root / "masked.zip";
    const auto warned = source.run({"export", "--all", "--output", plain.string()});
    ASSERT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.err, found + "Mit --mask-secrets werden sie im Paket durch «entfernt: …» ersetzt.\n");
    EXPECT_EQ(warned.out, "3 Sitzungen exportiert: plain.zip\n");
    const std::string entry = "projects/" + projectKeyForPath(cwd) + "/cli-key.jsonl";
    EXPECT_EQ(test::readZip(plain).at(entry), slurp(transcript));

    const auto hidden = source.run({"export", "--all", "--mask-secrets", "--output", masked.string()});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(hidden.err, found + "Im Paket werden sie durch «entfernt: …» ersetzt.\n");
    const std::string packed = test::readZip(masked).at(entry);
    EXPECT_FALSE(contains(packed, token));
    std::size_t lines = 0;
    for (std::size_t at = 0; at < packed.size(); at = packed.find('\n', at) + 1, ++lines) {
        const auto line = Json::parse(packed.substr(at, packed.find('\n', at) - at));
        if (line.contains("message")) {
            EXPECT_EQ(line["message"]["content"], "Token:\n«entfernt: GitHub-Token»");
        }
    }
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(source.storeContents(), store);
}

TEST_F(Cli, ExportFailuresExitWithOne) {
    const fs::path zip = source.root / "x.zip";
    const auto unknown = source.run({"export", "--output", zip.string(), "--session", "local_gibtsnicht"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Export fehlgeschlagen: Sitzung „local_gibtsnicht“ nicht gefunden.\n");
    EXPECT_FALSE(fs::exists(zip));

    Machine empty;
    const auto none = empty.run({"export", "--output", zip.string(), "--all"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.err, "Keine Sitzungen in ")) << none.err;

    const auto folder = source.run({"export", "--output", source.home.string(), "--all"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "Export fehlgeschlagen: Das Ziel „" + source.home.string() +
                              "“ ist keine gewöhnliche Datei und wird nicht ersetzt.\n");
}

TEST_F(Cli, ProgressOnATerminalIsOneUpdatingLineUnlessQuiet) {
    const struct {
        std::vector<std::string> extra;
        std::string shown;
    } cases[] = {
        {{},
         "\rSuche nach möglichen Geheimnissen …\x1b[K\r1/2: Parser bauen\x1b[K\r2/2: Ohne Zeit\x1b[K\rZIP "
         "wird "
         "geschrieben …\x1b[K\r\x1b[K"},
        {{"--quiet"}, ""},
    };
    for (const auto& c : cases) {
        const fs::path zip = source.root / "tty.zip";
        const fs::path outFile = source.root / "stdout";
        std::vector<std::string> command{WK_CLI_PATH, "export", "--output", zip.string(), "--all"};
        command.insert(command.end(), c.extra.begin(), c.extra.end());
        // Only standard error is the terminal.
        const auto r = test::runOnTerminal(
            {.argv = command,
             .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                                             "TMPDIR=" + source.tmp.string(),
                                             "WANDERKISTE_HOME=" + source.home.string(),
                                             "WANDERKISTE_APPDIR=" + source.app.string(),
                                             "WANDERKISTE_CONFIGDIR=" + source.config.string()},
             .files = {{0, "/dev/null"}, {1, outFile}}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.shown, c.shown);
        EXPECT_EQ(slurp(outFile), "2 Sitzungen exportiert: tty.zip\n");
    }
}

// ---- inspect ----------------------------------------------------------------------------------

TEST_F(Cli, InspectPrintsSummarySessionsAndFolders) {
    const std::string app = (source.home / "code" / "app").string();
    fs::create_directories(app);
    put(fs::path(app) / "main.c", "int main;\n");
    const fs::path zip = source.root / "mit-ordnern.zip";
    ASSERT_EQ(source.run({"export", "--output", zip.string(), "--all", "--folders"}).status, 0);

    const auto r = source.run({"inspect", zip.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("2 Sitzungen von Linux (" + source.home.string() + "), erstellt "))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Parser bauen")) << r.out;
    EXPECT_TRUE(contains(r.out, "Projektordner")) << r.out;
    EXPECT_TRUE(contains(r.out, app)) << r.out;
    // The extraction folder is gone once the command ends.
    EXPECT_TRUE(fs::is_empty(source.tmp));
}

TEST_F(Cli, BrokenPackagesAreRefusedWithTheAppsMessages) {
    const fs::path dir = source.root / "bad";
    fs::create_directories(dir);
    auto zipWith = [&](const std::string& name, const std::string& entry, const std::string& bytes) {
        const fs::path zip = dir / name;
        ZipWriter writer(zip);
        writer.addBytes(entry, bytes);
        writer.finish();
        return zip;
    };
    put(dir / "text.zip", "Das ist kein ZIP.\n");
    const struct {
        fs::path file;
        std::string message;
    } cases[] = {
        {dir / "text.zip", "Import fehlgeschlagen: ZIP fehlgeschlagen: "},
        {zipWith("leer.zip", "readme.txt", "hallo"),
         "Import fehlgeschlagen: Keine Export-Datei von Wanderkiste (manifest.json fehlt).\n"},
        {zipWith("kaputt.zip", "manifest.json", "{ nicht json"),
         "Import fehlgeschlagen: manifest.json ist nicht lesbar: "},
        {zipWith("fremd.zip", "manifest.json",
                 R"({"format":"anderes","version":1,"createdAt":"x","createdBy":"x","sourceOS":"linux",)"
                 R"("sourceHome":"/h","sessions":[],"memories":[]})"),
         "Import fehlgeschlagen: Unbekanntes Format „anderes“.\n"},
        {zipWith("neu.zip", "manifest.json",
                 R"({"format":"claude-wanderkiste","version":2,"createdAt":"x","createdBy":"x",)"
                 R"("sourceOS":"linux","sourceHome":"/h","sessions":[],"memories":[]})"),
         "Import fehlgeschlagen: Die Datei stammt von einer neueren Version (Format 2).\n"},
        {dir / "fehlt.zip", "Import fehlgeschlagen: Öffnen fehlgeschlagen: „"},
        {dir, "Import fehlgeschlagen: Die Export-Datei „" + dir.string() + "“ ist ein Ordner.\n"},
    };
    for (const auto& c : cases) {
        for (const std::string command : {"inspect", "import"}) {
            const auto r = target.run({command, c.file.string()});
            EXPECT_EQ(r.status, 1) << command << " " << c.file;
            // Each command names its own failure; the reason after the title is the same.
            std::string expected = c.message;
            if (command == "inspect") {
                expected.replace(0, std::string("Import fehlgeschlagen").size(),
                                 "Prüfen der Export-Datei fehlgeschlagen");
            }
            EXPECT_TRUE(r.err.starts_with(expected)) << command << " " << c.file << ": " << r.err;
            EXPECT_TRUE(r.out.empty());
        }
    }
}

// ---- import -----------------------------------------------------------------------------------

TEST_F(Cli, ImportWithTheDefaultRuleIntoASecondMachine) {
    const fs::path zip = exportAll();
    // All of them: the session without a transcript is not chosen by default.
    const auto r = target.run({"import", zip.string(), "--all", "--ignore-running-app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("3 Sitzungen importiert.\nMemory: 1 Datei neu, 0 vorhandene belassen."))
        << r.out;
    EXPECT_TRUE(
        r.out.ends_with("\n\nClaude jetzt (neu) öffnen, die Sitzungen erscheinen in der Seitenleiste.\n"));

    const std::string newApp = (target.home / "code" / "app").string();
    const auto entry = Json::parse(slurp(target.account() / "local_new.json"));
    EXPECT_EQ(entry["cwd"], newApp);
    const fs::path transcript = target.config / "projects" / projectKeyForPath(newApp) / "cli-new.jsonl";
    ASSERT_TRUE(fs::is_regular_file(transcript));
    EXPECT_TRUE(contains(slurp(transcript), newApp));
    EXPECT_FALSE(contains(slurp(transcript), source.home.string()));
    EXPECT_TRUE(fs::is_empty(target.tmp));

    // Now everything is present: the default selection is empty and nothing is written.
    const auto before = target.dataListing();
    const auto again = target.run({"import", zip.string(), "--ignore-running-app"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.empty());
    EXPECT_TRUE(contains(again.err, "Keine Sitzung zu importieren")) << again.err;
    EXPECT_EQ(target.dataListing(), before);
}

TEST_F(Cli, ImportRulesSessionsAndJsonResult) {
    const fs::path zip = exportAll();
    const fs::path work = target.root / "work";
    const auto r =
        target.run({"import", zip.string(), "--session", "local_new", "--rule",
                    source.home.string() + "/code=" + work.string(), "--json", "--ignore-running-app"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto result = Json::parse(r.out);
    // The result names sessions by their ids (titles repeat) and has the dry run's shape.
    EXPECT_EQ(result["dryRun"], false);
    EXPECT_EQ(result["imported"], Json::array({"local_new"}));
    EXPECT_EQ(result["sessions"].size(), 3u);
    EXPECT_EQ(result["verified"], true);
    EXPECT_EQ(result["skipped"], Json::array());
    EXPECT_TRUE(result.contains("memoryFiles"));
    EXPECT_TRUE(result.contains("foldersCreated"));
    EXPECT_TRUE(result["backup"].is_null());
    // The longer rule wins over the default one.
    EXPECT_EQ(Json::parse(slurp(target.account() / "local_new.json"))["cwd"], (work / "app").string());
    EXPECT_FALSE(fs::exists(target.account() / "local_undated.json"));

    // Present now: with --overwrite the old files are backed up.
    const auto over = target.run({"import", zip.string(), "--session", "local_new", "--overwrite", "--json",
                                  "--no-default-rule", "--ignore-running-app"});
    // Written, but the check finds the transcript now twice (the earlier import's copy under the
    // rule's folder): exit status 3 tells a script so.
    EXPECT_EQ(over.status, 3) << over.err;
    const auto overResult = Json::parse(over.out);
    EXPECT_EQ(overResult["imported"], Json::array({"local_new"}));
    EXPECT_EQ(overResult["verified"], false);
    EXPECT_FALSE(overResult["problems"].empty());
    ASSERT_TRUE(overResult["backup"].is_string());
    EXPECT_TRUE(fs::is_directory(overResult["backup"].get<std::string>()));
    // Without any rule the source path stays as it was.
    EXPECT_EQ(Json::parse(slurp(target.account() / "local_new.json"))["cwd"],
              (source.home / "code" / "app").string());

    const auto missing = target.run({"import", zip.string(), "--session", "local_fremd"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Import fehlgeschlagen: Sitzung „local_fremd“ ist nicht in der Export-Datei.\n");
}

// A package that names a folder where files would run code gets it neither created nor written
// to; the dry run says why.
TEST_F(Cli, HiddenProjectFoldersAreNotRestored) {
    const std::string ssh = (source.home / ".ssh").string();
    source.addSession("local_ssh", {{"title", "Schlüssel"}, {"cwd", ssh}, {"cliSessionId", "cli-ssh"}},
                      {ssh});
    put(source.home / ".ssh" / "authorized_keys", "ssh-ed25519 AAAA fremd\n");
    const fs::path zip = source.root / "paket.zip";
    ASSERT_EQ(source.run({"export", "--all", "--folders", "--output", zip.string()}).status, 0);

    const auto dry = target.run({"import", zip.string(), "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const DryRunRow row = dryRunRow(dry.out, "Schlüssel");
    EXPECT_TRUE(contains(row.line, "fehlt")) << dry.out;
    EXPECT_TRUE(contains(row.details, (target.home / ".ssh").string())) << dry.out;
    EXPECT_TRUE(contains(row.details, "Ordner wird nicht angelegt: versteckter Ordner")) << dry.out;
    const auto r = target.run({"import", zip.string(), "--all", "--ignore-running-app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(target.home / ".ssh"));
}

TEST_F(Cli, DryRunShowsThePreviewAndWritesNothing) {
    const fs::path zip = exportAll();
    fs::create_directories(target.home / "code" / "app");
    target.addSession("local_undated", {{"title", "Schon da"}});
    const auto before = target.dataListing();

    const auto r = target.run({"import", zip.string(), "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(target.dataListing(), before);
    EXPECT_TRUE(fs::is_empty(target.tmp));
    EXPECT_TRUE(r.out.starts_with("3 Sitzungen von Linux (" + source.home.string() + ")")) << r.out;
    EXPECT_TRUE(contains(r.out, "Konto: Konto acc-1… / Org org-1… (1 Sitzung)")) << r.out;
    EXPECT_TRUE(contains(r.out, "Ordner auf diesem Rechner")) << r.out;
    const std::string newApp = (target.home / "code" / "app").string();
    // Its entry is here but not its transcript: the package continues it, so it is chosen.
    const DryRunRow present = dryRunRow(r.out, "Ohne Zeit");
    EXPECT_TRUE(contains(present.line, "[x]   Ohne Zeit")) << present.line;
    EXPECT_TRUE(contains(present.line, "fortsetzen  vorhanden")) << present.line;
    EXPECT_TRUE(present.details.ends_with(newApp + "\n      in der Datei weitergeführt (1 neuer Eintrag)"))
        << present.details;
    // New, but Claude could not open it: not chosen unless asked for.
    const DryRunRow fresh = dryRunRow(r.out, "Alte Sache");
    EXPECT_TRUE(contains(fresh.line, "[ ]   Alte Sache")) << fresh.line;
    EXPECT_TRUE(fresh.line.ends_with("neu         fehlt")) << fresh.line;
    EXPECT_TRUE(contains(fresh.details, "neu – Verlauf fehlt")) << fresh.details;
    EXPECT_TRUE(contains(fresh.details, "Ordner fehlt – Sitzung erscheint")) << fresh.details;
    // The table fits 100 columns however long the paths are; the run says it wrote nothing.
    const std::string table = r.out.substr(0, r.out.find("\nOrdner auf diesem Rechner:"));
    std::size_t column = 0;
    for (const char c : table) {
        column = c == '\n' ? 0 : column + ((c & 0xC0) != 0x80 ? 1 : 0);
        EXPECT_LE(column, 100u) << table;
    }
    EXPECT_TRUE(r.out.ends_with("\nNichts geschrieben (Probelauf).\n")) << r.out;
    // Paths into the source's store follow the sessions into this machine's.
    const std::string oldKey = projectKeyForPath((source.home / "code" / "app").string());
    EXPECT_TRUE(contains(r.out, "Folgt den Sitzungen (Claudes Datenordner):\n  " + source.config.string() +
                                    "/projects/" + oldKey + " → " + target.config.string() + "/projects/" +
                                    projectKeyForPath(newApp) + "\n"))
        << r.out;

    const auto dry =
        Json::parse(target.run({"import", zip.string(), "--dry-run", "--json", "--overwrite"}).out);
    EXPECT_EQ(dry["dryRun"], true);
    EXPECT_EQ(dry["imported"], Json::array());
    EXPECT_TRUE(dry["verified"].is_null());
    const auto& rows = dry["sessions"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2]["sessionId"], "local_undated");
    EXPECT_EQ(rows[2]["status"], "in der Datei weitergeführt (1 neuer Eintrag)");
    EXPECT_EQ(rows[2]["selected"], true);
    EXPECT_EQ(rows[2]["newCwd"], newApp);
    EXPECT_EQ(rows[2]["cwdExists"], true);
    EXPECT_EQ(rows[2]["derivedRules"].back(),
              (Json{{"from", source.config.string()}, {"to", target.config.string()}}));
    EXPECT_EQ(target.dataListing(), before);
}

TEST_F(Cli, ImportNeedsAnAccount) {
    const fs::path zip = exportAll();
    Machine bare;
    const auto r = bare.run({"import", zip.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Import fehlgeschlagen: ") + kDesktopNeedsAccountText + "\n");
    EXPECT_FALSE(fs::exists(bare.app));
    // The package may hold terminal sessions, which need no account: a missing one is named first.
    EXPECT_TRUE(contains(bare.run({"import", (bare.root / "fehlt.zip").string()}).err, "fehlt.zip"));

    const auto wrong = target.run({"import", zip.string(), "--account", "acc-9/org-9"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.starts_with("Import fehlgeschlagen: Konto „acc-9/org-9“ nicht gefunden."))
        << wrong.err;
    EXPECT_TRUE(contains(wrong.err, "acc-1/org-1"));

    fs::create_directories(target.account("acc-2", "org-2"));
    const auto chosen =
        target.run({"import", zip.string(), "--account", "acc-2/org-2", "--all", "--ignore-running-app"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_TRUE(fs::exists(target.account("acc-2", "org-2") / "local_new.json"));
    EXPECT_FALSE(fs::exists(target.account() / "local_new.json"));
}

// Sessions of the assistant's terminal program, which no desktop entry names: listed as their own
// kind, exported by their transcript's id, imported on a machine without the desktop app.
TEST_F(Cli, TerminalSessionsMoveWithOrWithoutTheDesktopApp) {
    const std::string web = (source.home / "code" / "web").string();
    put(source.config / "projects" / projectKeyForPath(web) / "term-1.jsonl",
        Json{{"type", "user"}, {"cwd", web}, {"sessionId", "term-1"}, {"message", {{"content", "Web bauen"}}}}
                .dump() +
            "\n");

    const auto listed = Json::parse(source.run({"list", "--json", "--kind", "terminal"}).out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["sessionId"], "local_term-1");
    EXPECT_EQ(listed[0]["kind"], "terminal");
    EXPECT_EQ(listed[0]["title"], "Web bauen");
    EXPECT_EQ(Json::parse(source.run({"list", "--json", "--kind", "desktop"}).out).size(), 2u);
    const auto table = source.run({"list"});
    EXPECT_TRUE(contains(table.out, "Terminal")) << table.out;
    EXPECT_TRUE(contains(table.out, "Desktop")) << table.out;
    EXPECT_EQ(source.run({"list", "--kind", "alles"}).status, 2);

    const fs::path zip = source.root / "terminal.zip";
    const auto exported = source.run({"export", "--output", zip.string(), "--session", "term-1"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const fs::path mixed = source.root / "gemischt.zip";
    ASSERT_EQ(source.run({"export", "--output", mixed.string(), "--all"}).status, 0);

    // No desktop app here: the terminal session goes in, nothing is made for the desktop app.
    Machine bare;
    const auto imported = bare.run({"import", zip.string(), "--ignore-running-app"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const std::string webHere = (bare.home / "code" / "web").string();
    EXPECT_TRUE(fs::exists(bare.config / "projects" / projectKeyForPath(webHere) / "term-1.jsonl"));
    EXPECT_FALSE(fs::exists(bare.app));
    EXPECT_TRUE(contains(bare.run({"import", zip.string(), "--dry-run"}).out, "unverändert"));
    // Of a mixed package the terminal session is chosen and the desktop ones say why they are not.
    const auto dry = bare.run({"import", mixed.string(), "--dry-run", "--json"});
    for (const auto& row : Json::parse(dry.out)["sessions"]) {
        EXPECT_EQ(row["selected"], false) << row["sessionId"]; // the terminal one is there already
        if (row["sessionId"] != "local_term-1") {
            EXPECT_EQ(row["status"], kNeedsAccountText);
        }
    }
    EXPECT_EQ(bare.run({"import", mixed.string(), "--desktop-entries"}).status, 1);

    // With an account the desktop app lists it too, unless told not to.
    ASSERT_EQ(target.run({"import", zip.string(), "--ignore-running-app", "--no-desktop-entries"}).status, 0);
    EXPECT_FALSE(fs::exists(target.account() / "local_term-1.json"));
    ASSERT_EQ(target.run({"import", zip.string(), "--ignore-running-app", "--all", "--overwrite"}).status, 0);
    EXPECT_EQ(Json::parse(slurp(target.account() / "local_term-1.json"))["cwd"],
              (target.home / "code" / "web").string());
}

TEST_F(Cli, RunningDesktopAppStopsTheImportUnlessToldOtherwise) {
    // The program asks every instance of this user to quit; with a real one running here the test
    // would reach it.
    if (isDesktopAppRunning(*makeSystemDesktopAppControl())) {
        GTEST_SKIP() << "the desktop app runs on this machine";
    }
    const fs::path zip = exportAll();
    // Nothing running: the import just goes ahead.
    const auto plain = target.run({"import", zip.string(), "--session", "local_new"});
    EXPECT_EQ(plain.status, 0) << plain.err;

    FakeDesktopApp claude;
    ASSERT_GT(claude.pid(), 0);
    const auto before = target.dataListing();
    const auto refused = target.run({"import", zip.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("Claude läuft noch: Claude liest die Seitenleiste beim Start ein. Am "
                                        "besten Claude jetzt beenden und nach dem Import wieder öffnen."))
        << refused.err;
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(target.dataListing(), before);
    EXPECT_FALSE(claude.endedByTerm());

    const auto anyway =
        target.run({"import", zip.string(), "--session", "local_undated", "--ignore-running-app"});
    EXPECT_EQ(anyway.status, 0) << anyway.err;
    EXPECT_FALSE(claude.endedByTerm());

    const auto quit = target.run({"import", zip.string(), "--session", "local_old", "--quit-app"});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_TRUE(quit.out.starts_with("1 Sitzung importiert.")) << quit.out;
    EXPECT_TRUE(fs::exists(target.account() / "local_old.json"));
    EXPECT_TRUE(claude.endedByTerm());
}

// ---- undo -------------------------------------------------------------------------------------

TEST_F(Cli, UndoAfterAnOverwriteImportRestoresTheStoreByteForByte) {
    const fs::path zip = exportAll();
    // The target already has its own version of a session, a hidden one and memory of the project.
    const std::string newApp = (target.home / "code" / "app").string();
    // Its transcript went another way here: replaced only because of --overwrite.
    target.addSession("local_new", {{"title", "Alter Stand"}, {"cwd", newApp}, {"cliSessionId", "cli-new"}});
    put(target.config / "projects" / projectKeyForPath(newApp) / "cli-new.jsonl",
        Json{{"type", "user"}, {"cwd", "/anderswo"}}.dump() + "\n");
    put(target.account() / "deleted_undated", "");
    put(target.config / "projects" / projectKeyForPath(newApp) / "memory" / "MEMORY.md", "Eigene Notizen\n");
    const auto before = target.storeContents();

    const auto imported =
        target.run({"import", zip.string(), "--all", "--overwrite", "--ignore-running-app"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(contains(imported.out, "Geprüft: alle 3 Sitzungen sind in Claude sichtbar.")) << imported.out;
    ASSERT_NE(target.storeContents(), before);

    // A dry run names what it would do and changes nothing.
    const auto after = target.storeContents();
    const auto dry = target.run({"undo", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(dry.out.starts_with("Import vom ")) << dry.out;
    EXPECT_TRUE(contains(dry.out, " würde rückgängig gemacht: ")) << dry.out;
    EXPECT_TRUE(contains(dry.out, "wiederherstellen: " + (target.account() / "local_new.json").string()))
        << dry.out;
    EXPECT_EQ(target.storeContents(), after);

    const auto undone = target.run({"undo", "--ignore-running-app"});
    ASSERT_EQ(undone.status, 0) << undone.err;
    // Restored: the entry, its transcript and the deletion marker; removed: two entries and the new
    // transcript. The memory file already there was kept by the import, so nothing changed it.
    EXPECT_TRUE(
        contains(undone.out, " (3 Sitzungen) rückgängig gemacht: 3 Dateien wiederhergestellt, 3 entfernt.\n"))
        << undone.out;
    EXPECT_FALSE(contains(undone.out, "belassen")) << undone.out;
    EXPECT_EQ(target.storeContents(), before);

    // Running it again over a finished undo (as after a crash just before it was marked done)
    // finds every step done and changes nothing.
    fs::path journal;
    for (const auto& entry : fs::directory_iterator(target.config / "backups")) {
        journal = entry.path() / "wanderkiste-journal.json";
    }
    auto record = Json::parse(slurp(journal));
    EXPECT_EQ(record["undone"], true);
    record["undone"] = false;
    put(journal, record.dump());
    const auto again = target.run({"undo", "--ignore-running-app"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "0 Dateien wiederhergestellt, 0 entfernt.")) << again.out;
    EXPECT_EQ(target.storeContents(), before);

    const auto nothing = target.run({"undo", "--ignore-running-app"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err, "Kein Import zum Rückgängigmachen.\n");
    EXPECT_TRUE(nothing.out.empty());
}

TEST_F(Cli, UndoKeepsAndListsAFileChangedSinceTheImport) {
    const fs::path zip = exportAll();
    const auto before = target.storeContents();
    ASSERT_EQ(target.run({"import", zip.string(), "--ignore-running-app"}).status, 0);
    const std::string newApp = (target.home / "code" / "app").string();
    const fs::path transcript = target.config / "projects" / projectKeyForPath(newApp) / "cli-new.jsonl";
    // The desktop app went on with the session after the import.
    const std::string continued = slurp(transcript) + "{\"type\":\"user\"}\n";
    put(transcript, continued);

    const auto r = target.run({"undo", "--ignore-running-app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Seit dem Import geändert, daher belassen:\n  " + transcript.string()))
        << r.out;
    EXPECT_EQ(slurp(transcript), continued);
    EXPECT_FALSE(fs::exists(target.account() / "local_new.json"));
    EXPECT_FALSE(fs::exists(target.account() / "local_old.json"));
    // Everything else is as before: the folder the import made stays for the kept file, and the
    // store's own "projects" folder, which this machine had not made yet, stays as well.
    auto now = target.storeContents();
    now.erase(transcript.string());
    now.erase(transcript.parent_path().string());
    now.erase((target.config / "projects").string());
    EXPECT_EQ(now, before);
}

// Journals written before file digests took CRC-32 and Adler-32 recorded a byte-wise FNV-1a
// hash: an import made then is still undone after an update.
TEST_F(Cli, UndoTakesTheDigestsOfEarlierJournals) {
    const fs::path zip = exportAll();
    const auto before = target.storeContents();
    ASSERT_EQ(target.run({"import", zip.string(), "--ignore-running-app"}).status, 0);
    fs::path journal;
    for (const auto& entry : fs::directory_iterator(target.config / "backups")) {
        journal = entry.path() / "wanderkiste-journal.json";
    }
    auto record = Json::parse(slurp(journal));
    int rewritten = 0;
    for (auto& file : record["files"]) {
        if (file["digest"].get<std::string>().empty()) {
            continue;
        }
        const std::string bytes =
            slurp((file["root"] == "app" ? target.app : target.config) / file["path"].get<std::string>());
        std::uint64_t hash = 14695981039346656037ull;
        for (const unsigned char c : bytes) {
            hash = (hash ^ c) * 1099511628211ull;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        file["digest"] = std::to_string(bytes.size()) + ":" + hex;
        ++rewritten;
    }
    ASSERT_GT(rewritten, 0);
    put(journal, record.dump());

    const auto r = target.run({"undo", "--ignore-running-app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "belassen")) << r.out;
    auto now = target.storeContents();
    // The store's own "projects" folder, which this machine had not made yet, stays.
    now.erase((target.config / "projects").string());
    EXPECT_EQ(now, before);
}

TEST_F(Cli, UndoRefusesAJournalThatPointsOutsideTheStore) {
    const fs::path zip = exportAll();
    ASSERT_EQ(target.run({"import", zip.string(), "--ignore-running-app"}).status, 0);
    const fs::path victim = target.home / "wichtig.txt";
    put(victim, "bleibt");
    fs::path journal;
    for (const auto& entry : fs::directory_iterator(target.config / "backups")) {
        journal = entry.path() / "wanderkiste-journal.json";
    }
    auto record = Json::parse(slurp(journal));
    record["files"].push_back(Json{{"change", "created"},
                                   {"root", "config"},
                                   {"path", "projects/../../home/wichtig.txt"},
                                   {"digest", ""}});
    put(journal, record.dump());
    // A journal that cannot be trusted is no import to undo.
    const auto r = target.run({"undo", "--ignore-running-app"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Kein Import zum Rückgängigmachen.\n");
    EXPECT_EQ(slurp(victim), "bleibt");
}

// ---- moving over a pipe ------------------------------------------------------------------------

TEST_F(Cli, PipeMoveFromOneMachineToAnother) {
    const auto exported = source.run({"export", "--all", "--archived", "--output", "-"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    ASSERT_TRUE(exported.out.starts_with("PK")) << exported.out.substr(0, 40);
    EXPECT_TRUE(contains(exported.err, "3 Sitzungen exportiert: Standardausgabe")) << exported.err;
    EXPECT_TRUE(fs::is_empty(source.tmp));

    // What ssh would carry: the bytes of standard output, as standard input on the other side.
    const fs::path carried = target.root / "carried";
    put(carried, exported.out);
    const auto inspected = target.run({"inspect", "-"}, {}, &carried);
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    EXPECT_TRUE(inspected.out.starts_with("3 Sitzungen von ")) << inspected.out;

    const auto imported =
        target.run({"import", "-", "--all", "--json", "--ignore-running-app"}, {}, &carried);
    ASSERT_EQ(imported.status, 0) << imported.err;
    const auto result = Json::parse(imported.out);
    EXPECT_EQ(result["imported"].size(), 3u);
    EXPECT_EQ(result["verified"], true);
    EXPECT_EQ(result["problems"], Json::array());
    EXPECT_TRUE(fs::exists(target.account() / "local_new.json"));
    // Neither the copy of standard input nor the extraction folder stays behind.
    EXPECT_TRUE(fs::is_empty(target.tmp));

    // Garbage on standard input is refused like a broken file, and leaves nothing behind either.
    const fs::path garbage = target.root / "garbage";
    put(garbage, "kein ZIP");
    const auto refused = target.run({"import", "-", "--ignore-running-app"}, {}, &garbage);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("Import fehlgeschlagen: ZIP fehlgeschlagen: ")) << refused.err;
    EXPECT_TRUE(fs::is_empty(target.tmp));
}

// ---- encryption --------------------------------------------------------------------------------

// The temporary folder holds nothing but what is named: no plain copy of a package stays.
bool onlyIn(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found == names;
}

TEST_F(Cli, EncryptedPackagesTravelWithAPassphraseOrKeys) {
    // The passphrase is the file's first line; what follows and the line end do not count.
    put(source.root / "pw", "Reise mit der Kiste\r\nzweite Zeile\n");
    const fs::path locked = source.root / "paket.zip.age";
    const auto exported = source.run({"export", "-a", "-o", locked.string(), "--passphrase-file",
                                      (source.root / "pw").string(), "--json"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(Json::parse(exported.out)["encrypted"], true);
    EXPECT_TRUE(slurp(locked).starts_with("age-encryption.org/v1\n-> scrypt "));
    EXPECT_TRUE(onlyIn(source.tmp, {}));

    // Through a pipe, opened with the passphrase from the environment; the name does not matter.
    const std::vector<std::string> right = {"WANDERKISTE_PASSPHRASE=Reise mit der Kiste"};
    const auto imported =
        target.run({"import", "-", "--all", "--json", "--ignore-running-app"}, right, &locked);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(Json::parse(imported.out)["imported"].size(), 2u);
    EXPECT_TRUE(onlyIn(target.tmp, {}));

    const struct {
        std::vector<std::string> env;
        const char* message;
    } refusals[] = {
        {{"WANDERKISTE_PASSPHRASE=Reise mit der Kiste!"}, "Falsches Passwort oder die Datei ist beschädigt."},
        {{"WANDERKISTE_PASSPHRASE="}, "WANDERKISTE_PASSPHRASE ist gesetzt, aber leer."},
        {{},
         "Kein Terminal, um nach dem Passwort zu fragen: --passphrase-file DATEI angeben oder "
         "WANDERKISTE_PASSPHRASE setzen."},
    };
    for (const auto& c : refusals) {
        const auto r = target.run({"inspect", locked.string()}, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Prüfen der Export-Datei fehlgeschlagen: ") + c.message + "\n");
        EXPECT_TRUE(onlyIn(target.tmp, {})) << c.message;
    }

    // For keys: recipients given and listed in a file (with a comment), opened with either key.
    const AgeIdentity anna = generateAgeIdentity(), ben = generateAgeIdentity();
    put(source.root / "anna.key", "# Anna\n" + formatAgeIdentity(anna) + "\n");
    put(source.root / "ben.key", formatAgeIdentity(ben) + "\n");
    put(source.root / "empfaenger.txt", "# Ben\n\n" + formatAgeRecipient(ageRecipientOf(ben)) + "\n");
    const fs::path forKeys = source.root / "fuer-schluessel.zip";
    const auto keyed = source.run({"export", "-a", "-o", forKeys.string(), "--recipient",
                                   formatAgeRecipient(ageRecipientOf(anna)), "--recipients-file",
                                   (source.root / "empfaenger.txt").string()});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    for (const char* key : {"anna.key", "ben.key"}) {
        const auto r = target.run({"inspect", "-i", (source.root / key).string(), forKeys.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "Verschlüsselt (age).")) << r.out;
    }
    const auto withoutKey = target.run({"inspect", forKeys.string()}, right);
    EXPECT_EQ(withoutKey.status, 1);
    EXPECT_TRUE(
        contains(withoutKey.err, "für Empfänger verschlüsselt: den passenden Schlüssel mit --identity"))
        << withoutKey.err;
    const auto keysOffered =
        target.run({"inspect", "-i", (source.root / "anna.key").string(), locked.string()}, right);
    EXPECT_EQ(keysOffered.status, 0) << "a passphrase file takes the passphrase, whatever keys are offered";

    put(source.root / "kaputt.txt", "age1nichtsdavon\n");
    const auto badRecipients = source.run({"export", "-a", "-o", (source.root / "x.zip").string(),
                                           "--recipients-file", (source.root / "kaputt.txt").string()});
    EXPECT_EQ(badRecipients.status, 1);
    EXPECT_TRUE(contains(badRecipients.err, "Zeile 1 der Empfängerdatei")) << badRecipients.err;
    EXPECT_FALSE(fs::exists(source.root / "x.zip"));

    // The age tool opens what we wrote for its key.
    if (const auto age = runProcess("age", {"--version"}); age && age->exitStatus == 0) {
        const auto opened = runProcess("age", {"-d", "-i", (source.root / "ben.key").string(), "-o",
                                               (source.root / "offen.zip").string(), forKeys.string()});
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->exitStatus, 0) << opened->output;
        EXPECT_TRUE(slurp(source.root / "offen.zip").starts_with("PK"));
    }
}

// Runs the program on its own terminal and types each answer when the next prompt ending in ": "
// appears.
test::TerminalResult runOnTerminal(const Machine& machine, std::vector<std::string> args,
                                   std::vector<std::string> answers) {
    args.insert(args.begin(), WK_CLI_PATH);
    return test::runOnTerminal(
        {.argv = std::move(args), .env = machine.environment(), .lines = std::move(answers)});
}

TEST_F(Cli, ThePassphraseIsAskedTwiceOnTheTerminalWithoutEcho) {
    const fs::path zip = source.root / "p.zip.age";
    const auto differ = runOnTerminal(source, {"export", "-a", "-q", "-e", "-o", zip.string()},
                                      {"erstes Wort", "zweites Wort"});
    EXPECT_EQ(differ.status, 1);
    EXPECT_TRUE(contains(differ.shown, "Die beiden Passwörter sind verschieden.")) << differ.shown;
    EXPECT_FALSE(fs::exists(zip));

    const std::string passphrase = "kurz";
    const auto typed =
        runOnTerminal(source, {"export", "-a", "-q", "-e", "-o", zip.string()}, {passphrase, passphrase});
    EXPECT_EQ(typed.status, 0) << typed.shown;
    EXPECT_TRUE(contains(typed.shown, "Passwort für die Export-Datei: ")) << typed.shown;
    EXPECT_TRUE(contains(typed.shown, "Passwort wiederholen: ")) << typed.shown;
    EXPECT_TRUE(contains(typed.shown, "Hinweis zum Passwort – Schwach")) << typed.shown;
    EXPECT_FALSE(contains(typed.shown, passphrase)) << "echoed: " << typed.shown;

    // Opening asks once.
    const auto opened = runOnTerminal(target, {"inspect", zip.string()}, {passphrase});
    EXPECT_EQ(opened.status, 0) << opened.shown;
    EXPECT_TRUE(contains(opened.shown, "Passwort der Export-Datei: ")) << opened.shown;
    EXPECT_TRUE(contains(opened.shown, "Verschlüsselt (age).")) << opened.shown;
}

TEST_F(Cli, APackageIsNeverWrittenToOrReadFromATerminal) {
    const fs::path errFile = source.root / "stderr";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {WK_CLI_PATH, "export", "--all", "--output", "-"}, {WK_CLI_PATH, "import", "-"}}) {
        // Standard output and input both on the terminal.
        const auto r =
            test::runOnTerminal({.argv = args, .env = source.environment(), .files = {{2, errFile}}});
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_TRUE(contains(slurp(errFile), "Terminal")) << slurp(errFile);
    }
    EXPECT_TRUE(fs::is_empty(source.tmp));
}

TEST_F(Cli, DryRunWarnsOfFoldersSharingAProjectKey) {
    // Two source folders that are different but give the same key once mapped.
    const std::string apfel = (source.home / "äpfel").string(), dash = (source.home / "-pfel").string();
    source.addSession("local_apfel", {{"title", "Äpfel"}, {"cwd", apfel}, {"cliSessionId", "cli-a"}},
                      {apfel});
    source.addSession("local_dash", {{"title", "Strich"}, {"cwd", dash}, {"cliSessionId", "cli-d"}}, {dash});
    const fs::path zip = exportAll();
    const auto r = target.run({"import", zip.string(), "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string newApfel = (target.home / "äpfel").string(), newDash = (target.home / "-pfel").string();
    EXPECT_TRUE(dryRunRow(r.out, "Äpfel").details.ends_with("⚠ Teilt den Datenordner mit „" + newDash + "“."))
        << r.out;
    EXPECT_TRUE(
        dryRunRow(r.out, "Strich").details.ends_with("⚠ Teilt den Datenordner mit „" + newApfel + "“."))
        << r.out;
    EXPECT_FALSE(contains(dryRunRow(r.out, "Parser bauen").details, "⚠")) << r.out;
    // The import still runs.
    const auto imported = target.run({"import", zip.string(), "--ignore-running-app"});
    EXPECT_EQ(imported.status, 0) << imported.err;
}

TEST_F(Cli, ARuleForTheSourceHomeReplacesTheDefaultRule) {
    const fs::path zip = exportAll();
    const fs::path elsewhere = target.root / "anderswo";
    const auto r = target.run({"import", zip.string(), "--session", "local_new", "--rule",
                               source.home.string() + "/=" + elsewhere.string(), "--ignore-running-app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(slurp(target.account() / "local_new.json"))["cwd"],
              (elsewhere / "code" / "app").string());

    // The shell leaves "~" after "=" alone: it stands for this machine's home, not a folder named "~".
    const auto tilde = target.run({"import", zip.string(), "--session", "local_undated", "--rule",
                                   (source.home / "code").string() + "=~/Projekte", "--ignore-running-app"});
    ASSERT_EQ(tilde.status, 0) << tilde.err;
    EXPECT_EQ(Json::parse(slurp(target.account() / "local_undated.json"))["cwd"],
              (target.home / "Projekte" / "app").string());
}

} // namespace
} // namespace wk
