#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wk::cli {

enum class Command { list, exportSessions, inspect, importSessions, undo, help, version };

// Everything the command line said, checked for form but not against any data.
struct CliArguments {
    Command command = Command::help;
    // help: the command whose options to show; nothing for the whole help
    std::optional<Command> helpTopic;
    bool archived = false;
    // list, export: "desktop", "terminal" or "all"
    std::string kind = "all";
    bool json = false;
    // list: search each session for possible secrets
    bool scan = false;
    bool all = false;
    std::vector<std::string> sessions;
    // export
    std::optional<std::string> output;
    bool noMemory = false;
    bool noFileHistory = false;
    bool folders = false;
    bool maskSecrets = false;
    // export: encrypt with a passphrase (asked for, or from passphraseFile or the environment)
    bool encrypt = false;
    // export: encrypt for these "age1…" recipients, given or listed in files
    std::vector<std::string> recipients;
    std::vector<std::string> recipientsFiles;
    // export, inspect, import: the passphrase's first line; inspect, import: age identity files
    std::optional<std::string> passphraseFile;
    std::vector<std::string> identities;
    // inspect, import ("-": the package comes on standard input)
    std::optional<std::string> file;
    std::vector<std::pair<std::string, std::string>> rules; // from, to
    bool noDefaultRule = false;
    std::optional<std::string> account;
    bool overwrite = false;
    bool noFolders = false;
    // Entries for terminal sessions in the desktop app's list: nothing decides by the machine.
    std::optional<bool> desktopEntries;
    // Sessions that went on on both machines: "skip", "copy" or "replace"; nothing: as --overwrite.
    std::optional<std::string> diverged;
    // import, undo
    bool dryRun = false;
    bool quitApp = false;
    bool ignoreRunningApp = false;
    // export, import: no progress lines, only the result and errors
    bool quiet = false;
};

// A command line that does not fit the interface; what() is a German sentence naming the problem.
struct UsageError : std::runtime_error {
    explicit UsageError(const std::string& what, std::string forCommand = {})
        : std::runtime_error(what), command(std::move(forCommand)) {}
    std::string command; // the command the line was for, when it got that far
};

// Reads the arguments after the program name. Throws UsageError.
CliArguments parseArguments(const std::vector<std::string>& args);

// The line after a usage error that says where to read on.
std::string usageHint(const UsageError& error);
// The synopsis of every command, the full help, and one command's help.
std::string usageText();
std::string helpText();
std::string commandHelpText(Command command);

} // namespace wk::cli
