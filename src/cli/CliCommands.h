#pragma once

#include <string>
#include <vector>

namespace wk::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the command line (the arguments after the program name) and returns the exit status.
// Results go to standard output, progress and errors to standard error.
int run(const std::vector<std::string>& args);

} // namespace wk::cli
