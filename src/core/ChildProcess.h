#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wk {

struct ProcessResult {
    int exitStatus = -1; // exit code, or -1 when the child ended by a signal
    std::string output;  // everything the child wrote to standard output
};

// Runs `program` (a path, or a name looked up on PATH) with separate arguments, never through a
// shell. Standard output is read to its end before waiting; standard error goes to the null
// device; standard input stays the program's own. Returns nothing when the child cannot start.
std::optional<ProcessResult> runProcess(const std::string& program,
                                        const std::vector<std::string>& arguments);

} // namespace wk
