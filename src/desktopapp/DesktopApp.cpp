#include "desktopapp/DesktopApp.h"

#include <thread>

namespace wk {

bool isDesktopAppRunning(DesktopAppControl& control) {
    return !control.runningInstances().empty();
}

bool quitDesktopApp(DesktopAppControl& control, const QuitSchedule& schedule) {
    // The request goes out once; asking again while the app is showing, say, an unsaved-work
    // question would only pile up dialogs.
    for (const auto& instance : control.runningInstances()) {
        control.requestQuit(instance);
    }
    for (int poll = 0; poll < schedule.polls; ++poll) {
        if (control.runningInstances().empty()) {
            return true;
        }
        if (schedule.sleep) {
            schedule.sleep(schedule.interval);
        } else {
            std::this_thread::sleep_for(schedule.interval);
        }
    }
    return control.runningInstances().empty();
}

} // namespace wk
