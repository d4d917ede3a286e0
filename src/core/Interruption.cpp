#include "core/Interruption.h"

#include <csignal>
#include <map>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace wk::interruption {

namespace fs = std::filesystem;

namespace {

// One path can be registered by several guards (an export writing twice to one name); it stays
// registered until the last one lets go.
struct Registry {
    std::mutex mutex;
    std::map<fs::path, int> paths;
};

Registry& registry() {
    static Registry* instance = new Registry; // never destroyed: a signal may come during exit
    return *instance;
}

int removeLocked(Registry& r) {
    int count = 0;
    for (const auto& [path, holders] : r.paths) {
        // Other threads may still be writing into a folder while it is removed; a file created
        // meanwhile makes one pass fail, the next one finds the folder gone or emptier.
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::error_code error;
            fs::remove_all(path, error);
            if (!error || !fs::exists(fs::symlink_status(path, error))) {
                break;
            }
        }
        ++count;
    }
    r.paths.clear();
    return count;
}

} // namespace

CleanupGuard::CleanupGuard(fs::path path) : path_(std::move(path)) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.paths[path_];
}

CleanupGuard::~CleanupGuard() {
    release();
}

void CleanupGuard::release() {
    if (!registered_) {
        return;
    }
    registered_ = false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.paths.find(path_);
    if (it != r.paths.end() && --it->second == 0) {
        r.paths.erase(it);
    }
}

int removeRegistered() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return removeLocked(r);
}

void exitCleanlyOnSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&signals, s);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The removal runs on an ordinary thread, not in a signal handler, so it may use the file
    // system library. The registry stays locked until the process ends: work that wants to create
    // another temporary file waits instead of leaving it behind.
    std::thread([signals] {
        int received = 0;
        while (sigwait(&signals, &received) != 0) {
        }
        Registry& r = registry();
        r.mutex.lock();
        removeLocked(r);
        ::_exit(128 + received);
    }).detach();
}

} // namespace wk::interruption
