#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "import/ImportPackage.h"
#include "store/LocalSession.h"

namespace wk::cli {

// What the commands share beyond the plain output helpers of CliOutput.h.

// Keeps the key order a command writes.
using Json = nlohmann::ordered_json;

// A failure whose whole text is already worded for the user (no alert title in front).
struct PlainFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The kinds of session --kind asks for: nothing for "all".
std::optional<SessionKind> sessionKindFilter(const std::string& kind);

// "desktop" or "terminal", as --kind and the JSON output spell it.
const char* sessionKindName(SessionKind kind);

// File-system paths as a JSON list of texts.
Json pathsJson(const std::vector<std::filesystem::path>& paths);

// Writes `value` to standard output, indented by two spaces, with broken UTF-8 replaced.
void printJson(const Json& value);

// Throws the file-system error for `file` when nothing is there; a package must be there before the
// archive library sees it, so that a typo gives a German message rather than the library's own
// wording. (A folder or a pipe in its place is refused by openPackage.)
void requireReadableFile(const std::filesystem::path& file);

struct CliArguments;
class Progress;

// The operand that names standard input (import -, inspect -) or output (export --output -).
inline constexpr const char* kStandardStream = "-";

// Opens the package named on the command line, reading it from standard input for "-"; an
// encrypted one with the passphrase or keys the arguments lead to.
ImportPackagePtr openPackageArgument(const CliArguments& args);

// The rule for commands that write into the desktop app's data while it may be running: stop with
// the advice, unless --quit-app (ask it to quit and wait) or --ignore-running-app was given.
void requireDesktopAppClosed(const CliArguments& args, Progress& progress);

} // namespace wk::cli
