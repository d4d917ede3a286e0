#pragma once

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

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

// How a background job ended: its value, or the exception it threw. Work without a result gives
// std::monostate.
template <class T> struct Outcome {
    T value{};
    std::exception_ptr error;
};

// Runs `work` on a worker thread and then `done(target, outcome)` on the user-interface thread,
// if `target` still exists. Nothing of `target` is touched on the worker thread.
template <class Target, class Work, class Done> void runInBackground(Target* target, Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    std::thread([self = QPointer<Target>(target), work = std::move(work), done = std::move(done)]() mutable {
        Outcome<Value> outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
            } else {
                outcome.value = work();
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        postToUi(self, [outcome = std::move(outcome), done = std::move(done)](Target& view) mutable {
            done(view, std::move(outcome));
        });
    }).detach();
}

} // namespace wk::ui
