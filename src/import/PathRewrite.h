#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "import/PathMapper.h"

namespace wk {

// Rewrites every JSON string literal whose whole text maps under the mapper; every other byte
// stays as it was. Never fails.
std::string rewriteJsonPaths(std::string_view bytes, const PathMapper& mapper);
// The same, appended to `out`: a caller rewriting many pieces keeps one buffer for all of them.
void rewriteJsonPathsInto(std::string_view bytes, const PathMapper& mapper, std::string& out);

// A literal longer than this is never taken for a path (no file system has paths that long).
inline constexpr std::size_t kLongestMappedLiteral = 1u << 20;

// The same rewrite for input that comes in chunks, cut anywhere: the concatenated output equals
// rewriteJsonPaths of the concatenated input, while no more than one literal of up to
// kLongestMappedLiteral bytes is held back between chunks.
class JsonPathRewriter {
  public:
    explicit JsonPathRewriter(const PathMapper& mapper);
    ~JsonPathRewriter();
    JsonPathRewriter(const JsonPathRewriter&) = delete;
    JsonPathRewriter& operator=(const JsonPathRewriter&) = delete;

    // Appends the rewritten bytes that are settled to `out`.
    void write(std::string_view chunk, std::string& out);
    // Appends the rest once the input has ended.
    void finish(std::string& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace wk
