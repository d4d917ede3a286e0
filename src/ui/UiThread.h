#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// A progress report for a worker thread that hands only the newest text to the user-interface
// thread, with at most one delivery pending however fast the worker reports: a queue of every step
// would show steps long past, and a stop would come late.
template <class Target, class Show>
std::function<void(const std::string&)> newestProgressOnUi(const QPointer<Target>& target, Show show) {
    struct Slot {
        std::mutex mutex;
        std::string text;
        bool pending = false;
    };
    auto slot = std::make_shared<Slot>();
    return [slot, target, show = std::move(show)](const std::string& text) {
        const std::lock_guard lock(slot->mutex);
        slot->text = text;
        if (slot->pending) {
            return;
        }
        slot->pending = true;
        postToUi(target, [slot, show](Target& view) {
            std::string newest;
            {
                const std::lock_guard guard(slot->mutex);
                newest = std::move(slot->text);
                slot->pending = false;
            }
            show(view, std::move(newest));
        });
    };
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
