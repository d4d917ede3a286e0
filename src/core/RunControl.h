#pragma once

#include <functional>
#include <string>

namespace wk {

// How a caller follows and steers a long job (an export, an import): progress texts as the work
// goes, and a question asked between units of work whether to stop. Both may be left empty.
struct RunControl {
    std::function<void(const std::string& text)> progress = {};
    std::function<bool()> stopRequested = {};

    void report(const std::string& text) const {
        if (progress) {
            progress(text);
        }
    }
    bool shouldStop() const { return stopRequested && stopRequested(); }
};

} // namespace wk
