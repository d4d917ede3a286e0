/*
 * Gives the tests temporary folders, scoped environment variables and small helpers for files and
 * errors. TempDir and ScopedEnv set something up in the constructor and undo it in the destructor,
 * so a test that leaves early still cleans up. put and slurp throw when a file cannot be opened,
 * which stops a test with a broken setup.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/TransferError.h"

namespace wk::test {

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("wk-test-" + std::to_string(rd()));
        // create_directory returns false when the folder already exists, so a name in use leads to
        // another random number instead of a shared folder.
        if (fs::create_directory(candidate)) {
            // Canonical, so paths compare equal with what the code under test derives.
            path_ = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again, whatever a test did to permissions.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only on the next increment, so the rights added here come
        // in time for it. Links are left out because the change would reach their targets.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // The iterator visits only what lies inside path_, so the top folder needs its own call.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // An empty old_ means the variable was not set, which the destructor restores by unsetting it,
    // not by setting an empty value.
    if (const char* old = std::getenv(name_.c_str())) {
        old_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

void put(const fs::path& file, std::string_view bytes) {
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path());
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> listTree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        out.push_back(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
    }
    // Directory iteration has no fixed order, so sorting makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Only TransferError is turned into text; other exceptions pass through to the test.
std::string transferMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const TransferError& e) {
        return e.message;
    }
    return "(kein Fehler)";
}

} // namespace wk::test
