#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

// Small helpers the benchmark programs share.
namespace wk::bench {

// Wall-clock seconds one call of `action` takes.
template <typename F> double seconds(F&& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An environment variable's value, or `fallback` when it is unset or empty.
inline std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

} // namespace wk::bench
