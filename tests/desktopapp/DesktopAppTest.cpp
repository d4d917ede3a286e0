#include "desktopapp/DesktopApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace wk {
namespace {

using namespace std::chrono_literals;

// A desktop app on a fake clock: each instance leaves a given time after its quit request (or
// never); the schedule's sleep advances the clock instead of the thread.
class FakeControl : public DesktopAppControl {
  public:
    struct App {
        long pid;
        std::optional<std::chrono::nanoseconds> quitsAfter; // nothing: ignores the request
    };
    explicit FakeControl(std::vector<App> apps) : apps_(std::move(apps)) {}

    std::vector<Instance> runningInstances() override {
        ++queries;
        std::vector<Instance> running;
        for (const auto& app : apps_) {
            const auto asked = askedAt_.find(app.pid);
            const bool gone =
                asked != askedAt_.end() && app.quitsAfter && now >= asked->second + *app.quitsAfter;
            if (!gone) {
                running.push_back({app.pid});
            }
        }
        return running;
    }
    void requestQuit(const Instance& instance) override {
        requests.push_back(instance.pid);
        askedAt_.emplace(instance.pid, now);
    }
    QuitSchedule schedule() {
        QuitSchedule s;
        s.sleep = [this](std::chrono::nanoseconds d) {
            now += d;
            ++sleeps;
        };
        return s;
    }

    std::chrono::nanoseconds now{0};
    int queries = 0;
    int sleeps = 0;
    std::vector<long> requests;

  private:
    std::vector<App> apps_;
    std::map<long, std::chrono::nanoseconds> askedAt_;
};

TEST(DesktopApp, NotRunningSendsNoRequestAndNeedsNoWait) {
    FakeControl control({});
    EXPECT_FALSE(isDesktopAppRunning(control));
    EXPECT_TRUE(quitDesktopApp(control, control.schedule()));
    EXPECT_TRUE(control.requests.empty());
    EXPECT_EQ(control.sleeps, 0);
}

TEST(DesktopApp, QuittingAfter300msIsSeenByTheThirdPoll) {
    FakeControl control({{42, 300ms}});
    EXPECT_TRUE(isDesktopAppRunning(control));
    control.queries = 0;
    EXPECT_TRUE(quitDesktopApp(control, control.schedule()));
    // One query to address the instances, then polls at 0, 200 and 400 ms.
    EXPECT_EQ(control.queries, 4);
    EXPECT_EQ(control.sleeps, 2);
    EXPECT_EQ(control.now, 400ms);
    EXPECT_EQ(control.requests, std::vector<long>{42});
}

TEST(DesktopApp, TwoInstancesAreEachAskedOnceAndBothMustGo) {
    FakeControl control({{7, 100ms}, {8, 900ms}});
    EXPECT_TRUE(quitDesktopApp(control, control.schedule()));
    EXPECT_EQ(control.requests, (std::vector<long>{7, 8}));
    EXPECT_EQ(control.now, 1000ms);
}

TEST(DesktopApp, NeverQuittingGivesFalseAfterFiftyWaitsWithOneRequestEach) {
    FakeControl control({{7, std::nullopt}, {8, 100ms}});
    EXPECT_FALSE(quitDesktopApp(control, control.schedule()));
    EXPECT_EQ(control.requests, (std::vector<long>{7, 8}));
    EXPECT_EQ(control.sleeps, 50);
    EXPECT_EQ(control.now, 10s);
    EXPECT_EQ(control.queries, 1 + 50 + 1);
}

TEST(DesktopApp, DefaultScheduleIsFiftyTimesTwoHundredMilliseconds) {
    const QuitSchedule schedule;
    EXPECT_EQ(schedule.polls, 50);
    EXPECT_EQ(schedule.interval, 200ms);
}

} // namespace
} // namespace wk
