#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace wk {

// The German text a user sees for any error: a TransferError gives its message; a file-system or
// system error gives a sentence naming the operation and path and a German wording of the errno.
std::string userMessage(const std::exception& error);
std::string userMessage(const std::exception_ptr& error);

// The German quotation marks that frame a name in every message.
inline constexpr std::string_view kOpenQuote = "„";
inline constexpr std::string_view kCloseQuote = "“";

// A name as a message shows it: in German quotation marks, with control characters (which would
// cut or garble the text) as "?", and every non-ASCII byte as "?" when the name is not valid UTF-8.
// An object rather than a function, so that a call with a std::string never picks std::quoted
// through argument-dependent lookup.
struct QuotedName {
    std::string operator()(std::string_view name) const;
};
inline constexpr QuotedName quoted{};

// German wording of one errno value (falls back to the system's text for rare values).
std::string errnoText(int errorNumber);

} // namespace wk
