#pragma once

#include <chrono>
#include <filesystem>

namespace wk {

// How long an import waits for another one to finish before it gives up.
inline constexpr std::chrono::milliseconds kDefaultStoreLockWait{5000};

// The message when another import holds the store.
inline constexpr const char* kImportRunningText =
    "Ein anderer Import schreibt gerade in diese Daten. Bitte warten, bis er fertig ist, und dann erneut "
    "versuchen.";

// Holds the import lock of one store for its lifetime: an exclusive lock on the file
// "wanderkiste-import.lock" in the configuration folder, which the system releases when the holder
// ends, however it ends. Waits up to `wait` for another holder; then throws a TransferError with
// kImportRunningText. A lock file that cannot be opened throws its file-system error.
class StoreLock {
  public:
    StoreLock(const std::filesystem::path& configDir, std::chrono::milliseconds wait);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

  private:
    int fd_ = -1;
};

} // namespace wk
