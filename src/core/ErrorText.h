#pragma once

#include <exception>
#include <string>

namespace wk {

// The German text a user sees for any error: a TransferError gives its message; a file-system or
// system error gives a sentence naming the operation and path and a German wording of the errno.
std::string userMessage(const std::exception& error);
std::string userMessage(std::exception_ptr error);

// German wording of one errno value (falls back to the system's text for rare values).
std::string errnoText(int errorNumber);

} // namespace wk
