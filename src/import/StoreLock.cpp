#include "import/StoreLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "store/StoreLayout.h"

namespace wk {

StoreLock::StoreLock(const std::filesystem::path& configDir, std::chrono::milliseconds wait) {
    std::filesystem::create_directories(configDir);
    const std::filesystem::path file = configDir / store::kImportLockFile;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        throwFileError("open", file, errno);
    }
    // flock() rather than fcntl() locks: they belong to the open file, so two imports in one
    // process (the app's worker and a test) exclude each other as two processes do.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            if (err != EWOULDBLOCK) {
                throwFileError("open", file, err);
            }
            throw TransferError(kImportRunningText);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

StoreLock::~StoreLock() {
    // The file stays: removing it would let a third import lock a new file while the second still
    // waits on the old one.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace wk
