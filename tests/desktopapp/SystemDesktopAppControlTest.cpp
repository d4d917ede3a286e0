#include "desktopapp/DesktopApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDesktopFileEnv =
    "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/com.anthropic.claudefordesktop.desktop";

// A child process in a process group of its own, so cleanup can end it and anything it started
// without touching any other process.
class Child {
  public:
    Child(std::vector<std::string> argv, bool withIdentifier) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        if (withIdentifier) {
            env.push_back(kDesktopFileEnv);
        }
        test::ExecStrings args(std::move(argv)), envp(std::move(env));
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawn(&pid_, args.get()[0], nullptr, &attr, args.get(), envp.get());
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            pid_ = 0;
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool ownsProcess(long pid) const { return pid_ > 0 && ::getpgid(static_cast<pid_t>(pid)) == pid_; }
    // Collects the child once it has ended (a zombie is already gone for the detection).
    void reap() {
        if (!reaped_) {
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }

  private:
    pid_t pid_ = 0;
    bool reaped_ = false;
};

std::string processName(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Lets through only the instances that belong to this test's children, so nothing else on the
// machine is ever signalled, whatever runs there.
class OnlyOurChildren : public DesktopAppControl {
  public:
    explicit OnlyOurChildren(std::vector<const Child*> children) : children_(std::move(children)) {}
    std::vector<Instance> runningInstances() override {
        auto all = system_->runningInstances();
        std::erase_if(all, [this](const Instance& i) {
            return std::none_of(children_.begin(), children_.end(),
                                [&](const Child* c) { return c->ownsProcess(i.pid); });
        });
        return all;
    }
    void requestQuit(const Instance& instance) override {
        ASSERT_TRUE(std::any_of(children_.begin(), children_.end(),
                                [&](const Child* c) { return c->ownsProcess(instance.pid); }));
        ++requests;
        system_->requestQuit(instance);
    }
    int requests = 0;

  private:
    std::unique_ptr<DesktopAppControl> system_ = makeSystemDesktopAppControl();
    std::vector<const Child*> children_;
};

std::vector<long> pids(const std::vector<DesktopAppControl::Instance>& instances) {
    std::vector<long> result;
    for (const auto& i : instances) {
        result.push_back(i.pid);
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Waits until the child has replaced its shell by `sleep` (so a trap it set is in force).
void waitForName(const Child& child, const std::string& name) {
    for (int i = 0; i < 250 && processName(child.pid()) != name; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(processName(child.pid()), name);
}

const QuitSchedule kShortSchedule{20ms, 50, {}};

TEST(SystemDesktopAppControl, FindsAChildWithTheDesktopFileAndQuitsIt) {
    Child app({"/bin/sleep", "30"}, true);
    Child unrelated({"/bin/sleep", "30"}, false);
    ASSERT_GT(app.pid(), 0);
    ASSERT_GT(unrelated.pid(), 0);
    OnlyOurChildren control({&app, &unrelated});

    EXPECT_EQ(pids(control.runningInstances()), std::vector<long>{app.pid()});
    EXPECT_TRUE(isDesktopAppRunning(control));

    // The child ends by SIGTERM but stays a zombie until collected; it must count as gone anyway.
    EXPECT_TRUE(quitDesktopApp(control, kShortSchedule));
    EXPECT_EQ(control.requests, 1);
    int status = 0;
    ASSERT_EQ(::waitpid(app.pid(), &status, 0), app.pid());
    app.reap();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The process without the identifier was left alone.
    EXPECT_EQ(::kill(unrelated.pid(), 0), 0);
    EXPECT_FALSE(isDesktopAppRunning(control));
}

TEST(SystemDesktopAppControl, AProcessIgnoringTheRequestMakesTheQuitFail) {
    Child stubborn({"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 30"}, true);
    ASSERT_GT(stubborn.pid(), 0);
    waitForName(stubborn, "sleep");
    OnlyOurChildren control({&stubborn});

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(quitDesktopApp(control, kShortSchedule));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50 * 20ms);
    EXPECT_EQ(control.requests, 1);
    EXPECT_EQ(::kill(stubborn.pid(), 0), 0);
}

// A community build started from a terminal carries no application id: it is told by the Electron
// binary it runs. The children run a copy of the shell under the names a build's binaries have.
TEST(SystemDesktopAppControl, FindsACommunityBuildByItsCommandLineAndQuitsIt) {
    test::TempDir dir;
    const auto install = [&](const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::copy_file("/bin/sh", at);
        fs::permissions(at, fs::perms(0755));
        return at.string();
    };
    const std::string app = install(dir / "usr" / "lib" / "claude-desktop" / "claude-desktop");
    const std::string electron = install(dir / "usr" / "lib" / "electron37" / "electron");
    const std::string asar = (dir / "usr" / "lib" / "claude-desktop-bin" / "app.asar").string();
    const std::string run = "/bin/sleep 30; :"; // not "exec": the shell stays the process looked at

    Child official({app, "-c", run}, false);
    Child helper({app, "-c", run, "claude-desktop", "--type=renderer"}, false);
    Child arch({electron, "-c", run, "electron", asar}, false);
    Child otherApp({electron, "-c", run, "electron", "/usr/lib/slack/resources/app.asar"}, false);
    const std::vector<const Child*> children = {&official, &helper, &arch, &otherApp};
    for (const Child* child : children) {
        ASSERT_GT(child->pid(), 0);
    }
    OnlyOurChildren control(children);

    auto expected = std::vector<long>{official.pid(), arch.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids(control.runningInstances()), expected);

    EXPECT_TRUE(quitDesktopApp(control, kShortSchedule));
    EXPECT_EQ(control.requests, 2);
    for (Child* quit : {&official, &arch}) {
        int status = 0;
        ASSERT_EQ(::waitpid(quit->pid(), &status, 0), quit->pid());
        quit->reap();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
    EXPECT_EQ(::kill(helper.pid(), 0), 0);
    EXPECT_EQ(::kill(otherApp.pid(), 0), 0);
}

TEST(SystemDesktopAppControl, HelpersOfAnInstanceAreNotInstancesThemselves) {
    // The shell starts a helper, then becomes the main process itself.
    Child app({"/bin/sh", "-c", "/bin/sleep 30 & exec /bin/sleep 31"}, true);
    ASSERT_GT(app.pid(), 0);
    waitForName(app, "sleep");
    OnlyOurChildren control({&app});
    EXPECT_EQ(pids(control.runningInstances()), std::vector<long>{app.pid()});
}

} // namespace
} // namespace wk
