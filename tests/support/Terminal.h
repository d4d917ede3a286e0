#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wk::test {

// A program to run on a fresh pseudo-terminal, its controlling terminal, as if a person sat at it.
struct TerminalRun {
    // argv[0] is the program's path.
    std::vector<std::string> argv;
    // The program's whole environment; without one it gets this process's.
    std::optional<std::vector<std::string>> env = {};
    // Typed in order, each (with a newline) once its prompt shows.
    std::vector<std::string> lines = {};
    // Whether the output since the last typed line (or since the start) shows the next prompt.
    std::function<bool(std::string_view)> prompted = [](std::string_view shown) {
        return shown.ends_with(": ");
    };
    // Standard streams moved off the terminal to a file: 0 reads it, 1 and 2 overwrite it.
    std::map<int, std::filesystem::path> files = {};
    // A program still running after this is killed and fails the test, so a hang cannot block it.
    std::chrono::seconds timeout{120};
};

struct TerminalResult {
    // The exit status; -1 when a signal ended the program or no terminal could be opened.
    int status = -1;
    // Everything the program wrote to the terminal, as the terminal passed it on.
    std::string shown;
};

TerminalResult runOnTerminal(const TerminalRun& run);

} // namespace wk::test
