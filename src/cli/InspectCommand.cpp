/*
 * Shows what a package contains without importing it, as JSON or as a summary with tables. The
 * JSON is the manifest as encoded and returns before any folder is counted, so its numbers are the
 * manifest's own, while the folder table counts the packed files itself.
 */
#include <filesystem>
#include <iostream>

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/CliSupport.h"
#include "import/ImportPackage.h"
#include "import/ImportSummary.h"

namespace wk::cli {

int inspectCommand(const CliArguments& args) {
    const ImportPackagePtr package = openPackageArgument(args);
    // Refers into the package, which must stay open while it is used.
    const Manifest& manifest = package->manifest;
    if (args.json) {
        const std::string json = encodeManifest(manifest);
        // Adds a line end only where the encoded text lacks one, so the output ends with a newline
        // but gets no extra blank line.
        std::cout << json << (json.ends_with('\n') ? "" : "\n");
        return kExitSuccess;
    }
    std::cout << printable(packageSummaryLine(manifest)) << "\n";
    if (package->encrypted) {
        std::cout << "Verschlüsselt (age).\n";
    }
    if (!manifest.sessions.empty()) {
        Table sessions{{"Titel", "Ordner", "Verläufe"}, {}, {2}};
        for (const auto& s : manifest.sessions) {
            sessions.rows.push_back({shortened(s.title, 60), s.cwd, std::to_string(s.transcripts.size())});
        }
        std::cout << "\n" << sessions.render();
    }
    // A manifest without a folder list and one with an empty list are treated alike: no table.
    if (manifest.folders && !manifest.folders->empty()) {
        Table folders{{"Projektordner", "Dateien", ""}, {}, {1}};
        // Counted in the package: the manifest's numbers are only what its writer claims.
        for (const auto& f : *manifest.folders) {
            const PackedFolderContent content = packedFolderContent(*package, f.projectKey);
            folders.rows.push_back(
                {f.projectPath, std::to_string(content.files), content.isGit ? "Git" : ""});
        }
        std::cout << "\n" << folders.render();
    }
    return kExitSuccess;
}

} // namespace wk::cli
