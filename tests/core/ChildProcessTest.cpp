/*
 * Runs real programs through runProcess and checks what comes back: the bytes of standard output,
 * the exit status, or an empty result when the program does not exist.
 */
#include "core/ChildProcess.h"

#include <gtest/gtest.h>

namespace wk {
namespace {

TEST(ChildProcess, CapturesOutputWithNulBytesAndExitStatus) {
    auto result = runProcess("/bin/sh", {"-c", "printf 'a\\0b c'; echo oops >&2; exit 3"});
    ASSERT_TRUE(result);
    // The length 5 is given because a plain literal would end at the NUL; "oops" went to standard
    // error and must be absent.
    EXPECT_EQ(result->output, std::string("a\0b c", 5));
    EXPECT_EQ(result->exitStatus, 3);
}

TEST(ChildProcess, ArgumentsReachTheChildUnchangedWithoutAShell) {
    auto result = runProcess("printf", {"%s|%s", "with blank; $(echo no)", "\"quoted\" ü"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "with blank; $(echo no)|\"quoted\" ü");
}

TEST(ChildProcess, LargeOutputDoesNotStallTheChild) {
    auto result = runProcess("/bin/sh", {"-c", "head -c 3000000 /dev/zero"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output.size(), 3000000u);
    EXPECT_EQ(result->exitStatus, 0);
}

TEST(ChildProcess, MissingProgramGivesNothing) {
    EXPECT_FALSE(runProcess("/nonexistent/program-wk", {}));
}

} // namespace
} // namespace wk
