#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// JSON text as bytes: the string literals' escapes, and a scanner that finds their quotes,
// backslashes and line feeds a block at a time. Transcripts are read literal by literal without
// being parsed whole, both to rewrite their paths and to look for secrets in them.
namespace wk {

// The text of one string literal's inside, or nothing (a broken escape, a lone surrogate, or
// without escapes ill-formed UTF-8).
std::optional<std::string> decodeJsonString(std::string_view inside, bool hasEscape);

// The text of a literal's inside for searching in it, never failing: ill-formed UTF-8 and a lone
// surrogate become U+FFFD, a broken escape stays as written. With `offsets`, offsets[i] is where in
// `inside` the character that gave byte i of the text starts, and offsets[text size] is the size of
// `inside`: a range of the text maps back to the bytes that spell it.
void decodeJsonStringLeniently(std::string_view inside, std::string& out,
                               std::vector<std::size_t>* offsets = nullptr);

// The inside of a string literal for a text; "/" and non-ASCII stay unescaped.
std::string escapeJsonString(std::string_view text);
void appendJsonEscaped(std::string& out, std::string_view text);

namespace json {

// One bit per byte of a block of sixty-four bytes.
struct BlockBits {
    std::uint64_t quotes = 0;
    std::uint64_t backslashes = 0;
    std::uint64_t lineFeeds = 0;
};

inline constexpr std::size_t kBlock = 64;

// Always inlined: as a call it cost a fifth of the scan.
[[gnu::always_inline]] inline BlockBits classifyBlock(const char* at) {
    BlockBits bits;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (unsigned lane = 0; lane < 4; ++lane) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + std::size_t{16} * lane));
        auto bitsOf = [&](__m128i hits) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * lane);
        };
        bits.quotes |= bitsOf(_mm_cmpeq_epi8(bytes, quote));
        bits.backslashes |= bitsOf(_mm_cmpeq_epi8(bytes, backslash));
        bits.lineFeeds |= bitsOf(_mm_cmpeq_epi8(bytes, lineFeed));
    }
#else
    for (unsigned i = 0; i < kBlock; ++i) {
        bits.quotes |= std::uint64_t{at[i] == '"'} << i;
        bits.backslashes |= std::uint64_t{at[i] == '\\'} << i;
        bits.lineFeeds |= std::uint64_t{at[i] == '\n'} << i;
    }
#endif
    return bits;
}

// The quotes, backslashes and line feeds of [begin, end), found a block at a time and handed out
// in order, for walking literal by literal.
class StopScanner {
  public:
    StopScanner(const char* begin, const char* end) : end_(end), base_(begin), blockEnd_(begin) {}

    // The first stop at or after `from`, or the end.
    const char* next(const char* from) {
        if (from >= blockEnd_ || from < base_) {
            if (from >= end_) {
                return end_;
            }
            load(from);
        }
        std::uint64_t mask = mask_ & (~std::uint64_t{0} << static_cast<unsigned>(from - base_));
        while (mask == 0) {
            if (blockEnd_ >= end_) {
                return end_;
            }
            load(blockEnd_);
            mask = mask_;
        }
        return base_ + std::countr_zero(mask);
    }

  private:
    void load(const char* at) {
        base_ = at;
        mask_ = 0;
        if (static_cast<std::size_t>(end_ - at) >= kBlock) {
            blockEnd_ = at + kBlock;
            const BlockBits bits = classifyBlock(at);
            mask_ = bits.quotes | bits.backslashes | bits.lineFeeds;
            return;
        }
        blockEnd_ = end_;
        for (const char* p = at; p < blockEnd_; ++p) {
            if (*p == '"' || *p == '\\' || *p == '\n') {
                mask_ |= std::uint64_t{1} << static_cast<unsigned>(p - at);
            }
        }
    }

    const char* end_;
    const char* base_;     // where the block in mask_ starts
    const char* blockEnd_; // and ends
    std::uint64_t mask_ = 0;
};

} // namespace json

} // namespace wk
