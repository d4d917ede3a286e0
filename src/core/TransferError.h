#pragma once

#include <stdexcept>
#include <string>

namespace wk {

// The program's own error: `message` is German and shown to the user unchanged.
struct TransferError : std::runtime_error {
    explicit TransferError(std::string text) : std::runtime_error(text), message(std::move(text)) {}
    std::string message;
};

} // namespace wk
