#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Parsing JSON that comes from another computer: a text can nest deeper than any stack survives
// when the tree is written out or torn down again, or hold millions of tiny values whose tree takes
// gigabytes. Both are refused while parsing, before the tree grows.
namespace wk::json {

// Deeper than anything the desktop app or a package ever writes, far below what recursion takes.
inline constexpr int kMaxDepth = 256;

// The tree a real manifest or session entry builds is estimated at three to five times its text
// (compact text with many short values being the most); a text whose tree would be larger holds
// nothing but tiny values, which no real file is.
inline std::size_t memoryBudgetFor(std::size_t textBytes) {
    return 6 * textBytes + (1u << 20);
}

// A text refused by a limit; what() is a short German reason ("zu tief verschachtelt").
struct LimitExceeded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace detail {

// Walks the text once without building anything: depth and the estimated size of the tree a parse
// would build. (The library's parse callback cannot do this: it slows down with the square of an
// array's length.)
class LimitCheck {
  public:
    explicit LimitCheck(std::size_t memoryBudget) : budget_(memoryBudget) {}

    bool null() { return add(16); }
    bool boolean(bool) { return add(16); }
    bool number_integer(std::int64_t) { return add(16); }
    bool number_unsigned(std::uint64_t) { return add(16); }
    bool number_float(double, const std::string&) { return add(16); }
    bool string(std::string& text) { return add(48 + text.size()); }
    bool binary(std::vector<std::uint8_t>& bytes) { return add(48 + bytes.size()); }
    bool key(std::string& text) { return add(64 + text.size()); }
    bool start_object(std::size_t) { return open(96); }
    bool start_array(std::size_t) { return open(64); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Syntax errors are left to the real parse, which reports them with their position.
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

  private:
    bool open(std::size_t bytes) {
        if (++depth_ > kMaxDepth) {
            throw LimitExceeded("zu tief verschachtelt");
        }
        return add(bytes);
    }
    bool close() {
        --depth_;
        return true;
    }
    // Rough sizes of a tree node of each kind with the library's containers around it.
    bool add(std::size_t bytes) {
        estimate_ += bytes;
        if (estimate_ > budget_) {
            throw LimitExceeded("zu viele Werte für die Größe der Datei");
        }
        return true;
    }

    std::size_t budget_;
    std::size_t estimate_ = 0;
    int depth_ = 0;
};

} // namespace detail

// Parses `bytes` like JsonT::parse (its parse errors and exceptions pass through), refusing nesting
// deeper than kMaxDepth and a tree whose estimated memory exceeds `memoryBudget` bytes.
template <class JsonT>
JsonT parseWithinLimits(std::string_view bytes,
                        std::size_t memoryBudget = std::numeric_limits<std::size_t>::max()) {
    detail::LimitCheck check(memoryBudget);
    JsonT::sax_parse(bytes.begin(), bytes.end(), &check);
    return JsonT::parse(bytes.begin(), bytes.end());
}

} // namespace wk::json
