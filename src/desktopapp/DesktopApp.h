#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace wk {

inline constexpr const char* kDesktopAppBundleIdentifier = "com.anthropic.claudefordesktop";

// Finds the desktop app's running instances and asks one to quit. A seam, so the wait schedule is
// tested with a fake.
class DesktopAppControl {
  public:
    struct Instance {
        long pid = 0; // main process of the instance
    };
    virtual ~DesktopAppControl() = default;
    virtual std::vector<Instance> runningInstances() = 0;
    // A polite request to quit (never a forced termination).
    virtual void requestQuit(const Instance& instance) = 0;
};

// The platform's implementation (on Linux: processes of this user carrying one of the app's
// identifiers, official or of a community build, as their application id, or running a build of
// the app from its known folders; SIGTERM to each instance's main process).
std::unique_ptr<DesktopAppControl> makeSystemDesktopAppControl();

bool isDesktopAppRunning(DesktopAppControl& control);

struct QuitSchedule {
    std::chrono::nanoseconds interval{200'000'000};
    int polls = 50;
    // How to wait one interval; empty means a real sleep of the calling thread.
    std::function<void(std::chrono::nanoseconds)> sleep;
};

// Sends one quit request per instance, then polls; true when none runs any more. Blocks the
// calling thread: run it off the user-interface thread.
bool quitDesktopApp(DesktopAppControl& control, const QuitSchedule& schedule = {});

} // namespace wk
