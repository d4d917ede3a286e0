#pragma once

#include <filesystem>

// Temporary files and folders that must not outlive an interrupted run (Ctrl-C, kill, a closed
// terminal). Work registers what it creates before creating it and releases it once it is renamed
// into place or removed; an interruption removes whatever is still registered.
namespace wk::interruption {

// Registers `path` for removal (a file, or a folder with everything in it) for the guard's
// lifetime.
class CleanupGuard {
  public:
    explicit CleanupGuard(std::filesystem::path path);
    ~CleanupGuard();
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;

    // Ends the registration early (the file was renamed into place).
    void release();

  private:
    std::filesystem::path path_;
    bool registered_ = true;
};

// Removes everything registered now. Returns how many paths were registered.
int removeRegistered();

// For command-line programs: SIGINT, SIGTERM and SIGHUP no longer end the process at once; a
// watcher thread removes what is registered and ends the process with 128 + the signal's number
// (130 for Ctrl-C). Call at the start of main(), before any other thread exists, so that every
// thread inherits the blocked signals.
void exitCleanlyOnSignals();

} // namespace wk::interruption
