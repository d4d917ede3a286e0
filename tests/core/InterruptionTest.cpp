#include "core/Interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace wk::interruption {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::TempDir;

TEST(InterruptionTest, RemovesWhatIsStillRegistered) {
    TempDir tmp;
    put(tmp / "kept.tmp", "fertig");
    put(tmp / "half.tmp", "halb");
    put(tmp / "folder" / "a" / "b.txt", "b");
    CleanupGuard renamed(tmp / "kept.tmp");
    renamed.release();
    CleanupGuard file(tmp / "half.tmp");
    CleanupGuard folder(tmp / "folder");
    {
        CleanupGuard gone(tmp / "ended.tmp"); // its work ended normally
    }
    EXPECT_EQ(removeRegistered(), 2);
    EXPECT_EQ(test::listTree(tmp.path()), std::vector<std::string>{"kept.tmp"});
}

// A signal ends the process with 128 + its number after the registered paths are gone.
TEST(InterruptionTest, SignalsRemoveRegisteredPathsAndEndWithTheirStatus) {
    TempDir tmp;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const fs::path file = tmp / "partial.zip.tmp";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            exitCleanlyOnSignals();
            CleanupGuard guard(file);
            put(file, "halb geschrieben");
            ::kill(::getpid(), sig);
            ::pause();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_FALSE(fs::exists(file));
    }
}

} // namespace
} // namespace wk::interruption
