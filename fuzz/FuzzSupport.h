#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace wk::fuzz {

// A broken invariant: says which one and stops, so libFuzzer saves the input.
[[noreturn]] inline void violated(std::string_view what) {
    std::fprintf(stderr, "\n*** invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// An exception nobody should see here: its text, then stop.
[[noreturn]] inline void unexpected(std::string_view where) {
    const char* text = "(not a std::exception)";
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "\n*** unexpected exception in %.*s: %s\n", static_cast<int>(where.size()),
                 where.data(), text);
    std::abort();
}

// The key the age harness opens files with; made for these seeds, it protects nothing.
inline constexpr const char* kAgeIdentity =
    "AGE-SECRET-KEY-1XPM2JX0H035A393GUTTUAFSPDHGDA4UP6VXGTYY8MXR6UNQZ030Q47L0UT";
inline constexpr const char* kAgePassphrase = "Wanderkiste";
// Low, so that each passphrase file costs microseconds, not a second.
inline constexpr int kAgeWorkFactor = 2;

} // namespace wk::fuzz
