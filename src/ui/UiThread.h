#pragma once

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace wk::ui {

// Hands `job` from a worker thread to the user-interface thread, where it runs with `target` if
// the widget still exists then. The application object outlives every window, so it carries the
// queued call.
template <class Target, class Job> void postToUi(const QPointer<Target>& target, Job job) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [target, job = std::move(job)]() mutable {
            if (target) {
                job(*target);
            }
        },
        Qt::QueuedConnection);
}

} // namespace wk::ui
