#pragma once

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Parsing JSON that comes from another computer: a text can nest deeper than any stack survives
// when the tree is written out or torn down again, or hold millions of tiny values whose tree takes
// gigabytes. Both are refused while parsing, before the tree grows.
namespace wk::json {

// Deeper than anything the desktop app or a package ever writes, far below what recursion takes.
inline constexpr int kMaxDepth = 256;

// A text refused by a limit; what() is a short German reason ("zu tief verschachtelt").
struct LimitExceeded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses `bytes` like JsonT::parse (its parse errors and exceptions pass through), refusing nesting
// deeper than kMaxDepth and a tree whose estimated memory exceeds `memoryBudget` bytes.
template <class JsonT>
JsonT parseWithinLimits(std::string_view bytes,
                        std::size_t memoryBudget = std::numeric_limits<std::size_t>::max()) {
    std::size_t estimate = 0;
    auto check = [&](int depth, typename JsonT::parse_event_t event, JsonT& parsed) {
        using Event = typename JsonT::parse_event_t;
        if (depth > kMaxDepth)
            throw LimitExceeded("zu tief verschachtelt");
        // Rough sizes of a tree node of each kind with the library's containers around it.
        switch (event) {
        case Event::object_start:
            estimate += 96;
            break;
        case Event::array_start:
            estimate += 64;
            break;
        case Event::key:
            estimate += 64 + (parsed.is_string() ? parsed.template get_ref<const std::string&>().size() : 0);
            break;
        case Event::value:
            estimate +=
                16 + (parsed.is_string() ? 32 + parsed.template get_ref<const std::string&>().size() : 0);
            break;
        default:
            break;
        }
        if (estimate > memoryBudget)
            throw LimitExceeded("zu viele Werte für die Größe der Datei");
        return true;
    };
    return JsonT::parse(bytes.begin(), bytes.end(), check);
}

} // namespace wk::json
