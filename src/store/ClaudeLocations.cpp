/*
 * Works out where the app's data lies and which program folders PATH names. The home folder is
 * settled first because the defaults for both data folders are built on it; an override for either
 * folder then replaces its default whole. Variables are read afresh on each call, with nothing
 * cached.
 */
#include "store/ClaudeLocations.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace wk {

namespace {

// The environment is read, never changed, by this program: getenv is safe on any thread here.
std::optional<std::string> env(const char* name) {
    // Unset gives nullopt, while set but empty gives an empty string; the override rules in
    // fromEnvironment depend on that difference.
    if (const char* value = std::getenv(name)) { // NOLINT(concurrency-mt-unsafe)
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace

bool environmentHas(const char* name) {
    return std::getenv(name) != nullptr; // NOLINT(concurrency-mt-unsafe): see env()
}

std::string userHomeFolder() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so `found` must be tested too. pw_dir
    // points into `buffer`, so it is copied into the result before that is freed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return found->pw_dir;
    }
    return env("HOME").value_or("/");
}

ClaudeLocations fromEnvironment() {
    ClaudeLocations locations;
    auto wkHome = env("WANDERKISTE_HOME");
    locations.home = wkHome ? *wkHome : userHomeFolder();
    const std::filesystem::path home = locations.home;

    if (auto appDir = env("WANDERKISTE_APPDIR")) {
        locations.appDir = *appDir;
    } else {
#if defined(__APPLE__)
        locations.appDir = home / "Library" / "Application Support" / "Claude";
#else
        // WANDERKISTE_HOME relocates every default, so XDG_CONFIG_HOME only counts without it.
        auto xdg = env("XDG_CONFIG_HOME");
        // Unlike the overrides, an empty XDG_CONFIG_HOME counts as unset.
        if (!wkHome && xdg && !xdg->empty()) {
            locations.appDir = std::filesystem::path(*xdg) / "Claude";
        } else {
            locations.appDir = home / ".config" / "Claude";
        }
#endif
    }

    if (auto configDir = env("WANDERKISTE_CONFIGDIR")) {
        locations.configDir = *configDir;
    } else if (auto claudeConfig = env("CLAUDE_CONFIG_DIR")) {
        locations.configDir = *claudeConfig;
    } else {
        locations.configDir = home / ".claude";
    }

    const std::string path = env("PATH").value_or("");
    // Empty and relative parts are dropped: "/a::b:/c" gives "/a" and "/c". After the last part
    // `end` is the size, 8, so `start` becomes 9 and the loop ends.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        if (end > start && path[start] == '/') {
            locations.programFolders.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return locations;
}

} // namespace wk
