#pragma once

#include <cstddef>
#include <filesystem>

#include "core/FileUtil.h"
#include "import/PathMapper.h"

namespace wk {

// How much of a file rewriteJsonPathsFile reads at a time.
inline constexpr std::size_t kRewriteChunk = 1u << 20;

// Rewrites the file `from` into `to` (as rewriteJsonPaths would rewrite the whole file), reading
// `chunk` bytes at a time and rewriting pieces of whole lines on all cores: `to` is replaced
// atomically and is on disk when this returns; on failure an older `to` stays as it was.
void rewriteJsonPathsFile(const std::filesystem::path& from, const std::filesystem::path& to,
                          const PathMapper& mapper, std::size_t chunk = kRewriteChunk);

// The same for bytes from `from`, read until it gives none (an entry read straight from a package).
void rewriteJsonPathsStream(const ByteSource& from, const std::filesystem::path& to, const PathMapper& mapper,
                            std::size_t chunk = kRewriteChunk);

} // namespace wk
