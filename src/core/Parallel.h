#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace wk {

// Calls `each(i)` for every i below `count` on up to `threads` threads (the caller's among them),
// each taking the next index as it gets free; returns when all are done.
template <typename Each> void forEachOnThreads(std::size_t count, std::size_t threads, Each&& each) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            each(i);
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min(threads, count); ++t) {
        helpers.emplace_back(work);
    }
    work();
    for (auto& helper : helpers) {
        helper.join();
    }
}

} // namespace wk
