/*
 * Decides whether a string may serve as a single file name, as a relative path or as an
 * identifier. The checks are pure functions on bytes that answer yes or no and leave the error
 * message to the caller. isSafeRelativePath builds on isPortableName, and both name checks share
 * hasControlCharacters.
 */
#include "package/SafeNames.h"

#include <algorithm>

#include "core/UnicodeText.h"

namespace wk::names {

bool hasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below
        // 0x20 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool isSafeComponent(std::string_view name, std::size_t suffixBytes) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    if (name.find_first_of("/\\") != std::string_view::npos || hasControlCharacters(name)) {
        return false;
    }
    return name.size() + suffixBytes <= 255;
}

bool isSafeRelativePath(std::string_view name) {
    // 127 slashes separate 128 components, so the 128th slash is one too many.
    if (name.empty() || name.front() == '/' || name.back() == '/' || name.size() > kLongestPath ||
        static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')) >= kDeepestPath) {
        return false;
    }
    if (!isPortableName(name)) {
        return false;
    }
    // "a//b" fails at its second component, which is empty. After the last component, start
    // becomes size + 1 and ends the loop.
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view component = name.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool isPortableName(std::string_view name) {
    return name.find('\\') == std::string_view::npos && !hasControlCharacters(name) &&
           text::isValidUtf8(name);
}

bool isReservedName(std::string_view name, IdKind kind) {
    // The leading dot is reserved for every kind, the other two only for theirs: "memory" is
    // refused as a CLI session id but passes as a session id.
    return name.starts_with('.') || (kind == IdKind::cliSession && name == kMemoryFolderName) ||
           (kind == IdKind::session && name.starts_with(kDeletionMarkerPrefix));
}

} // namespace wk::names
