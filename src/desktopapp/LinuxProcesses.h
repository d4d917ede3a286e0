#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pieces of the Linux desktop-app detection that work on text and values, kept apart from the
// /proc reading so they can be tested with tables.
namespace wk::linuxproc {

// The systemd unit of a process's cgroup file (the last path component of the unified or of any
// hierarchy's line) when it is an application unit started for `identifier`: "app-<id>-….scope",
// "app-<launcher>-<id>-….scope", "app-<launcher>-<id>@….service", "app-<id>.service" and the
// like. The identifier must be a whole dash-delimited part of the name.
std::optional<std::string> appUnitFor(std::string_view cgroupText, std::string_view identifier);

// Whether a GIO_LAUNCHED_DESKTOP_FILE value names "<identifier>.desktop".
bool isDesktopFileFor(std::string_view desktopFile, std::string_view identifier);

// The value of one variable in a NUL-separated environment block (/proc/PID/environ).
std::optional<std::string> environValue(std::string_view environ, std::string_view name);

struct StatusFields {
    long ppid = -1;
    long realUid = -1;
    char state = '?';
};
// Reads PPid, the real Uid and the State letter of /proc/PID/status.
StatusFields parseStatus(std::string_view statusText);

struct ProcessRecord {
    long pid = 0;
    long ppid = 0;
    std::string group; // the instance it belongs to: its app unit or its desktop file
};

// The main processes: of the processes sharing a group, those whose parent is not in that group.
// Several main processes in one group count as several instances. In the order of `records`.
std::vector<long> mainProcesses(const std::vector<ProcessRecord>& records);

} // namespace wk::linuxproc
