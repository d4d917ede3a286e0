/*
 * Turns a manifest and the path rules into one mapping that the preview and the import both read.
 * It works in two passes: the given rules alone decide the local folder name of each packaged
 * project key, then those names and the two configuration folders yield the rules for paths into
 * the store, which join the given ones in the final mapper. The functions after makeImportPlan
 * only look things up in the finished plan.
 */
#include "import/ImportPlan.h"

#include <algorithm>
#include <utility>

#include "import/ImportChoices.h"
#include "store/ProjectKey.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// The project folder names for the packaged keys: named after the resolved local path of the
// transcript's project, or of its session's folder when the transcript recorded none, since that
// is where the assistant looks for it. A key without either keeps its name.
std::map<std::string, std::string> localProjectDirs(const Manifest& manifest, const PathMapper& mapper,
                                                    const ClaudeLocations& locations) {
    ProjectDirNames names(locations.configDir / store::kProjectsDir);
    std::map<std::string, std::string> byPath; // local path → name: each path resolved once
    const auto nameFor = [&](const std::string& sourcePath, const std::string& packagedKey) {
        // Comes before the mapping, so an empty path is never mapped or resolved.
        if (sourcePath.empty()) {
            return packagedKey;
        }
        const std::string local = mapPath(mapper, sourcePath).value_or(sourcePath);
        auto [it, added] = byPath.try_emplace(local);
        if (added) {
            it->second = names.nameForFolder(local);
        }
        return it->second;
    };
    std::map<std::string, std::string> dirs;
    for (const auto& session : manifest.sessions) {
        for (const auto& t : session.transcripts) {
            // The first transcript seen with a key decides its folder name; a later one with the
            // same key but another path has no effect, so one packaged folder is never split over
            // two local ones.
            if (!dirs.count(t.projectKey)) {
                dirs.emplace(t.projectKey,
                             nameFor(t.projectPath.empty() ? session.cwd : t.projectPath, t.projectKey));
            }
        }
    }
    // Runs after the sessions, so a memory's own path counts only for keys that no transcript has
    // named.
    for (const auto& project : manifest.memories) {
        if (!dirs.count(project.projectKey)) {
            dirs.emplace(project.projectKey, nameFor(project.projectPath, project.projectKey));
        }
    }
    return dirs;
}

} // namespace

ImportPlan makeImportPlan(const Manifest& manifest, const std::vector<PathRule>& rules,
                          const ClaudeLocations& locations) {
    const bool windows = isWindowsPackage(manifest);
    ImportPlan plan;
    plan.projectsDir = locations.configDir / store::kProjectsDir;
    plan.places = projectPlaces(locations, ruleTargets(rules));
    // This mapper is built from the given rules alone: the store rules below need the folder names
    // that this call works out.
    plan.projectDirs = localProjectDirs(manifest, buildPathMapper(rules, windows, false), locations);

    // Paths into the source's store (tool output kept beside a transcript, memory files) name its
    // project folders, which take this machine's names.
    const std::string separator = windows ? "\\" : "/";
    // With no recorded configuration folder, "/home/a" gives "/home/a/.claude". If the home is
    // unknown too, the text stays empty and no store rules are derived.
    const std::string sourceConfig = manifest.sourceConfigDir.value_or(
        manifest.sourceHome.empty() ? std::string() : manifest.sourceHome + separator + ".claude");
    const std::string targetConfig = locations.configDir.string();
    std::vector<PathMapper::Rule> ahead;
    std::vector<PathRule> all;
    if (!sourceConfig.empty()) {
        const std::string sourceProjects = sourceConfig + separator + store::kProjectsDir;
        const std::string targetProjects = targetConfig + "/" + store::kProjectsDir;
        std::map<std::string, std::string> renamed;
        for (const auto& [packaged, local] : plan.projectDirs) {
            // A key that keeps its name needs no rule of its own; the "config" rule below covers
            // its move.
            if (packaged != local) {
                renamed.emplace(packaged, local);
                // For display and derivedRulesOf only: the mapper gets these renames through the
                // single folderRenamingRule below. With "/home/a/.claude" and "/home/b/.claude",
                // key "-home-a-app" named "-home-b-app" gives
                // "/home/a/.claude/projects/-home-a-app" onto
                // "/home/b/.claude/projects/-home-b-app".
                plan.derivedRules.push_back(PathRule{std::string(store::kProjectsDir) + "/" + packaged,
                                                     sourceProjects + separator + packaged,
                                                     targetProjects + "/" + local});
            }
        }
        if (!renamed.empty()) {
            ahead.push_back(folderRenamingRule(sourceProjects, targetProjects, renamed, windows));
        }
        // Left out only when both texts are equal and the package is not from Windows.
        if (sourceConfig != targetConfig || windows) {
            plan.derivedRules.push_back(PathRule{"config", sourceConfig, targetConfig});
            all.push_back(plan.derivedRules.back());
        }
    }
    all.insert(all.end(), rules.begin(), rules.end());
    plan.mapper = buildPathMapper(all, windows, false, std::move(ahead));
    return plan;
}

std::vector<PathRule> derivedRulesOf(const ImportPlan& plan, const ManifestSession& session) {
    std::vector<PathRule> rules;
    for (const auto& rule : plan.derivedRules) {
        const bool ofSession =
            rule.id == "config" ||
            std::any_of(session.transcripts.begin(), session.transcripts.end(),
                        [&](const ManifestTranscript& t) {
                            // Must be spelt as makeImportPlan builds the id. The whole id is
                            // compared, so a key that merely begins like another does not match.
                            return rule.id == std::string(store::kProjectsDir) + "/" + t.projectKey;
                        });
        if (ofSession) {
            rules.push_back(rule);
        }
    }
    return rules;
}

std::string mappedPath(const ImportPlan& plan, const std::string& sourcePath) {
    return mapPath(plan.mapper, sourcePath).value_or(sourcePath);
}

std::string projectDirFor(const ImportPlan& plan, const std::string& packagedKey) {
    const auto it = plan.projectDirs.find(packagedKey);
    // makeImportPlan enters every transcript and memory key of its manifest, so the fallback
    // serves only keys from elsewhere. The result is not checked as a path component here;
    // ImportRun does that before writing.
    return it != plan.projectDirs.end() ? it->second : packagedKey;
}

// comparePresentSession looks for the local transcript here, while importTranscript puts the same
// path together itself; the two must stay in step, or a present session is compared with the wrong
// file.
fs::path localTranscriptFile(const ImportPlan& plan, const ManifestTranscript& transcript) {
    return plan.projectsDir / projectDirFor(plan, transcript.projectKey) /
           (transcript.cliSessionId + store::kTranscriptSuffix);
}

} // namespace wk
