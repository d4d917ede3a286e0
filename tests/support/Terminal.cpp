/*
 * Runs a program on a new pseudo-terminal, types the given lines as its prompts appear, and
 * returns its exit status and what it showed. The parent prepares all strings, forks, reads and
 * types until the terminal closes, then collects the child. One deadline covers both the reading
 * and the waiting, and a program that exceeds it is killed and reported as a test failure.
 */
#include "support/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "support/TestSupport.h"

namespace wk::test {

TerminalResult runOnTerminal(const TerminalRun& run) {
    // Everything the child needs is made before the fork: after it only async-signal-safe calls are
    // allowed, since the test process may have other threads.
    ExecStrings argv(run.argv);
    std::optional<ExecStrings> envp;
    if (run.env) {
        envp.emplace(*run.env);
    }
    std::vector<std::pair<int, std::string>> files;
    for (const auto& [fd, file] : run.files) {
        files.emplace_back(fd, file.string());
    }

    TerminalResult result;
    int terminal = -1;
    // forkpty makes the new terminal the child's controlling terminal and its streams 0 to 2,
    // while the parent gets the other side in terminal.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal for " << run.argv.at(0);
        return result;
    }
    if (child == 0) {
        for (const auto& [fd, file] : files) {
            // The terminal holds 0 to 2, so the file gets another number and is moved over.
            const int opened = ::open(file.c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (opened < 0 || ::dup2(opened, fd) < 0) {
                ::_exit(127);
            }
            ::close(opened);
        }
        if (envp) {
            ::execve(argv.get()[0], argv.get(), envp->get());
        } else {
            ::execv(argv.get()[0], argv.get());
        }
        ::_exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + run.timeout;
    const auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    bool hung = false;
    std::size_t typed = 0;
    std::size_t sinceTyped = 0;
    while (!(hung = late())) {
        pollfd p{terminal, POLLIN, 0};
        // Waiting at most 200 ms at a time lets the loop check the deadline even when the program
        // stays silent.
        if (::poll(&p, 1, 200) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) {
            break; // the program is gone: Linux reports EIO once nothing holds the terminal's other side
        }
        result.shown.append(buffer, static_cast<std::size_t>(n));
        // Only output after the last typed line is searched, so a prompt already answered cannot
        // trigger the next line.
        if (typed < run.lines.size() && run.prompted(std::string_view(result.shown).substr(sinceTyped))) {
            const std::string line = run.lines[typed++] + "\n";
            EXPECT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            sinceTyped = result.shown.size();
        }
    }
    ::close(terminal);

    int status = 0;
    pid_t ended = 0;
    // The terminal can close before the program has ended, so its exit is polled without blocking,
    // still under the deadline.
    while (!hung && (ended = ::waitpid(child, &status, WNOHANG)) == 0) {
        hung = late();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (hung) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ADD_FAILURE() << run.argv[0] << " did not finish within " << run.timeout.count()
                      << " s; it showed: " << result.shown;
        return result;
    }
    // A program ended by a signal has no exit status, so the result keeps its initial -1.
    if (ended == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

} // namespace wk::test
