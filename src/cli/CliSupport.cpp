#include "cli/CliSupport.h"

#include <iostream>
#include <system_error>
#include <unistd.h>

#include "cli/CliArguments.h"
#include "cli/CliKeys.h"
#include "cli/CliOutput.h"
#include "core/TransferError.h"
#include "desktopapp/DesktopApp.h"
#include "import/ImportChoices.h"

namespace wk::cli {

namespace fs = std::filesystem;

std::optional<SessionKind> sessionKindFilter(const std::string& kind) {
    if (kind == "desktop") {
        return SessionKind::desktop;
    }
    if (kind == "terminal") {
        return SessionKind::terminal;
    }
    return std::nullopt;
}

const char* sessionKindName(SessionKind kind) {
    return kind == SessionKind::terminal ? "terminal" : "desktop";
}

Json pathsJson(const std::vector<fs::path>& paths) {
    Json texts = Json::array();
    for (const auto& path : paths) {
        texts.push_back(path.string());
    }
    return texts;
}

void printJson(const Json& value) {
    // Texts from a package may hold broken UTF-8; replace it rather than fail at the very end.
    std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

void requireReadableFile(const fs::path& file) {
    std::error_code error;
    const auto status = fs::status(file, error);
    if (error || !fs::exists(status)) {
        throw fs::filesystem_error(
            "open", file, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

ImportPackagePtr openPackageArgument(const CliArguments& args) {
    const std::string& file = *args.file;
    if (file == kStandardStream) {
        return openPackageFromStream(STDIN_FILENO, packageKeyOf(args));
    }
    requireReadableFile(file);
    return openPackage(file, packageKeyOf(args));
}

void requireDesktopAppClosed(const CliArguments& args, Progress& progress) {
    if (args.ignoreRunningApp) {
        return;
    }
    auto control = makeSystemDesktopAppControl();
    if (!isDesktopAppRunning(*control)) {
        return;
    }
    if (!args.quitApp) {
        throw PlainFailure(
            std::string(kAppRunningTitle) + ": " + kAppRunningAdvice +
            "\n(--quit-app beendet Claude vorher, --ignore-running-app " +
            (args.command == Command::undo ? "macht es trotzdem rückgängig" : "importiert trotzdem") + ".)");
    }
    progress.show(kQuittingAppText);
    if (!quitDesktopApp(*control)) {
        progress.finish();
        throw TransferError(kQuitFailedText);
    }
}

} // namespace wk::cli
