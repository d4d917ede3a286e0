#include "desktopapp/LinuxProcesses.h"

#include <charconv>
#include <set>
#include <utility>

namespace wk::linuxproc {

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool hasDashPart(std::string_view text, std::string_view part) {
    while (true) {
        const auto dash = text.find('-');
        if (text.substr(0, dash) == part) {
            return true;
        }
        if (dash == std::string_view::npos) {
            return false;
        }
        text.remove_prefix(dash + 1);
    }
}

bool isAppUnitFor(std::string_view unit, std::string_view identifier) {
    constexpr std::string_view prefix = "app-";
    if (identifier.empty() || unit.substr(0, prefix.size()) != prefix) {
        return false;
    }
    std::string_view body = unit.substr(prefix.size());
    if (endsWith(body, ".scope")) {
        body.remove_suffix(6);
    } else if (endsWith(body, ".service")) {
        body.remove_suffix(8);
        // A templated service carries its instance after "@"; the identifier comes before it.
        body = body.substr(0, body.find('@'));
    } else {
        return false;
    }
    return hasDashPart(body, identifier);
}

long parseLong(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return error == std::errc{} ? value : -1;
}

} // namespace

std::optional<std::string> appUnitFor(std::string_view cgroupText, std::string_view identifier) {
    std::optional<std::string> found;
    while (!cgroupText.empty()) {
        const auto newline = cgroupText.find('\n');
        std::string_view line = cgroupText.substr(0, newline);
        cgroupText.remove_prefix(newline == std::string_view::npos ? cgroupText.size() : newline + 1);
        // "hierarchy-ID:controllers:path"; the path may itself hold ":" only in odd setups, so
        // split at the second colon.
        const auto first = line.find(':');
        if (first == std::string_view::npos) {
            continue;
        }
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        std::string_view path = line.substr(second + 1);
        // The unit may have nested cgroups below it; the innermost matching component wins.
        while (!path.empty()) {
            const auto slash = path.find('/');
            const std::string_view component = path.substr(0, slash);
            if (isAppUnitFor(component, identifier)) {
                found = std::string(component);
            }
            path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        }
        if (found) {
            return found;
        }
    }
    return found;
}

bool isDesktopFileFor(std::string_view desktopFile, std::string_view identifier) {
    if (identifier.empty()) {
        return false;
    }
    const auto slash = desktopFile.rfind('/');
    const std::string_view base =
        slash == std::string_view::npos ? desktopFile : desktopFile.substr(slash + 1);
    return base.size() == identifier.size() + 8 && base.substr(0, identifier.size()) == identifier &&
           base.substr(identifier.size()) == ".desktop";
}

std::optional<std::string> environValue(std::string_view environ, std::string_view name) {
    while (!environ.empty()) {
        const auto nul = environ.find('\0');
        const std::string_view entry = environ.substr(0, nul);
        environ.remove_prefix(nul == std::string_view::npos ? environ.size() : nul + 1);
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

StatusFields parseStatus(std::string_view statusText) {
    StatusFields fields;
    while (!statusText.empty()) {
        const auto newline = statusText.find('\n');
        const std::string_view line = statusText.substr(0, newline);
        statusText.remove_prefix(newline == std::string_view::npos ? statusText.size() : newline + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        if (key == "PPid") {
            fields.ppid = parseLong(value);
        } else if (key == "Uid") {
            // Real, effective, saved and file-system uid; the real one says whose process it is.
            fields.realUid = parseLong(value.substr(0, value.find_first_of(" \t")));
        } else if (key == "State" && !value.empty()) {
            fields.state = value.front();
        }
    }
    return fields;
}

std::vector<long> mainProcesses(const std::vector<ProcessRecord>& records) {
    std::set<std::pair<std::string, long>> members;
    for (const auto& record : records) {
        members.emplace(record.group, record.pid);
    }
    std::vector<long> mains;
    for (const auto& record : records) {
        if (!members.contains({record.group, record.ppid})) {
            mains.push_back(record.pid);
        }
    }
    return mains;
}

} // namespace wk::linuxproc
