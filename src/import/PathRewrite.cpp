#include "import/PathRewrite.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/JsonText.h"
#include "core/UnicodeText.h"

namespace wk {

namespace {

using json::BlockBits;
using json::classifyBlock;
using json::kBlock;
using json::StopScanner;

UChar32 firstCodePoint(std::string_view s) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i,
            static_cast<int32_t>(std::min<std::size_t>(s.size(), 4)), c);
    return c < 0 ? 0xFFFD : c;
}

const icu::Normalizer2& nfdInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfd == nullptr) {
        throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
    }
    return *nfd;
}

// The first code point of the canonical decomposition of a code point.
UChar32 decomposedStart(UChar32 c) {
    icu::UnicodeString decomposition;
    if (nfdInstance().getDecomposition(c, decomposition) && decomposition.length() > 0) {
        return decomposition.char32At(0);
    }
    return c;
}

// A necessary condition for a text to map, decided from its first code point alone: two texts
// that are canonically equivalent start their decompositions with the same code point, so a text
// whose (lower-cased, for Windows sources) first character decomposes to a start no rule form
// has can never map. Where the first character does not settle that on its own (a combining mark
// first, or the context-dependent lower case of capital sigma), the text goes to mapPath.
class FirstCharacterFilter {
  public:
    explicit FirstCharacterFilter(const PathMapper& mapper) : windows_(mapper.sourceWindows) {
        for (const auto& rule : mapper.rules) {
            for (const auto& form : rule.from) {
                icu::UnicodeString decomposed;
                UErrorCode status = U_ZERO_ERROR;
                nfdInstance().normalize(icu::UnicodeString::fromUTF8(form), decomposed, status);
                if (U_FAILURE(status) || decomposed.isEmpty()) {
                    acceptAll_ = true;
                    continue;
                }
                const UChar32 start = decomposed.char32At(0);
                if (start < 0x80) {
                    ascii_[static_cast<std::size_t>(start)] = true;
                } else {
                    others_.push_back(start);
                }
            }
        }
    }

    bool mayMap(UChar32 c) const {
        if (acceptAll_) {
            return true;
        }
        if (c < 0x80) {
            if (windows_ && c >= 'A' && c <= 'Z') {
                c += 'a' - 'A';
            }
            return ascii_[static_cast<std::size_t>(c)];
        }
        if (u_getCombiningClass(c) != 0 || (windows_ && c == 0x03A3)) {
            return true;
        }
        const UChar32 start = decomposedStart(windows_ ? u_tolower(c) : c);
        if (u_getCombiningClass(start) != 0) {
            return true;
        }
        if (start < 0x80) {
            return ascii_[static_cast<std::size_t>(start)];
        }
        return std::find(others_.begin(), others_.end(), start) != others_.end();
    }

  private:
    bool windows_;
    bool acceptAll_ = false;
    std::array<bool, 128> ascii_{};
    std::vector<UChar32> others_;
};

// The bytes a literal that may map can start with: a backslash (an escape could spell any
// character), every byte of a non-ASCII character (the filter decides those one by one) and the
// ASCII bytes the first-character filter lets through. A literal that starts with anything else
// is left alone without looking at it again.
class StartBytes {
  public:
    explicit StartBytes(const FirstCharacterFilter& filter) {
        for (unsigned c = 0; c < 0x80; ++c) {
            table_[c] = c == '\\' || filter.mayMap(static_cast<UChar32>(c));
            if (table_[c]) {
#if defined(__SSE2__)
                if (ascii_ < kCompared) {
                    vectors_[ascii_] = _mm_set1_epi8(static_cast<char>(c));
                }
#endif
                ++ascii_;
            }
        }
        for (unsigned c = 0x80; c < 0x100; ++c) {
            table_[c] = true;
        }
    }

    bool contains(char c) const {
        return table_[static_cast<unsigned char>(c)];
    }

    // Those of the quotes `opening` in the block at `at` whose next byte may start a literal that
    // maps (the byte after the block's last is read too).
    std::uint64_t candidates(const char* at, std::uint64_t opening) const {
#if defined(__SSE2__)
        // A few start bytes (a rule set has one or two first characters, and the backslash) are
        // compared sixteen at a time, so that the many literals that cannot map cost nothing each.
        if (ascii_ <= kCompared) {
            std::uint64_t bits = 0;
            for (unsigned part = 0; part < 4; ++part) {
                const __m128i bytes =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1 + std::size_t{16} * part));
                __m128i hits = bytes; // the sign bit: a byte of a non-ASCII character
                for (std::size_t k = 0; k < ascii_; ++k) {
                    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, vectors_[k]));
                }
                bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)))
                        << (16 * part);
            }
            return opening & bits;
        }
#endif
        std::uint64_t found = 0;
        for (std::uint64_t o = opening; o != 0; o &= o - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(o));
            found |= contains(at[bit + 1]) ? std::uint64_t{1} << bit : 0;
        }
        return found;
    }

  private:
    static constexpr std::size_t kCompared = 4;
    std::array<bool, 256> table_{};
    std::size_t ascii_ = 0; // ASCII start bytes
#if defined(__SSE2__)
    __m128i vectors_[kCompared] = {};
#endif
};

// The bytes of a block that a backslash escapes. `carry` says that the block's first byte is
// escaped by the last byte of the block before, and is set for the next block.
std::uint64_t escapedBytes(std::uint64_t backslashes, std::uint64_t& carry) {
    std::uint64_t escaped = carry;
    backslashes &= ~carry;
    carry = 0;
    while (backslashes != 0) {
        const int at = std::countr_zero(backslashes);
        if (at == 63) {
            carry = 1;
            break;
        }
        escaped |= std::uint64_t{2} << at;
        // The escaped byte is no escape itself, even when it is a backslash.
        backslashes &= ~(std::uint64_t{3} << at);
    }
    return escaped;
}

// Bit i of the result is the parity of bits 0..i: for the quotes of a block, the bytes from an
// opening quote up to (not including) its closing quote.
constexpr std::uint64_t prefixParity(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Decides literals and writes their replacements, reusing its buffers from one literal to the
// next: a transcript has hundreds of thousands of path literals, and one allocation each for
// decoding, mapping and escaping would cost more than finding them.
class LiteralMapper {
  public:
    LiteralMapper(const PathMapper& mapper, const FirstCharacterFilter& filter)
        : mapper_(mapper), filter_(filter), starts_(filter) {}

    const StartBytes& startBytes() const { return starts_; }

    // Whether the literal with inside `inside` is replaced; its new inside is then in result().
    bool replace(std::string_view inside, bool hasEscape) {
        // No path is as long as kLongestMappedLiteral, and the limit keeps a chunked rewrite from
        // ever holding more than that of one literal.
        if (inside.empty() || inside.size() > kLongestMappedLiteral) {
            return false;
        }
        if (!hasEscape) {
            // Most literals are rejected by their first character before anything else; without
            // escapes the inside is the text itself.
            const auto first = static_cast<unsigned char>(inside.front());
            if (!filter_.mayMap(first < 0x80 ? first : firstCodePoint(inside))) {
                return false;
            }
            if (!text::isValidUtf8(inside)) {
                return false;
            }
            return replaceText(inside);
        }
        // One that starts with an escape is decoded first, as the escape could spell any
        // character.
        const bool escapedStart = inside.front() == '\\';
        if (!escapedStart && !filter_.mayMap(firstCodePoint(inside))) {
            return false;
        }
        const auto decoded = decodeJsonString(inside, true);
        if (!decoded || decoded->empty() || (escapedStart && !filter_.mayMap(firstCodePoint(*decoded)))) {
            return false;
        }
        return replaceText(*decoded);
    }

    const std::string& result() const { return escaped_; }

  private:
    bool replaceText(std::string_view text) {
        mapped_.clear();
        if (!mapPathInto(mapper_, text, mapped_) || mapped_ == text) {
            return false;
        }
        // ASCII text is its own normal form: two different ASCII paths are never equivalent.
        if ((!text::isAscii(mapped_) || !text::isAscii(text)) && text::nfc(mapped_) == text::nfc(text)) {
            return false;
        }
        escaped_.clear();
        appendJsonEscaped(escaped_, mapped_);
        return true;
    }

    const PathMapper& mapper_;
    const FirstCharacterFilter& filter_;
    const StartBytes starts_;
    std::string mapped_;
    std::string escaped_;
};

// Rewrites the literals of [begin, end) into `out`; run() returns how far it got. With `atEnd`
// the input is complete and everything is taken; otherwise a literal still open at `end` is left
// for the next call (which then starts at its opening quote), so the input can come in chunks and
// the result is the same as for the whole input at once: literals are scanned from the same
// quotes either way.
//
// Most of a transcript is literals that cannot map (keys, ids, message texts), so whole blocks
// are passed over at once: the quotes, escapes and the extent of every literal in a block come
// from its bit masks, and only a literal whose first byte may start a path is looked at on its
// own. Where the block masks would read bytes differently from a walk literal by literal (a
// backslash outside a literal, or a raw line feed inside one: never in valid JSON), that line
// is walked literal by literal instead.
class SpanRewriter {
  public:
    SpanRewriter(const char* begin, const char* end, bool atEnd, LiteralMapper& literals, std::string& out)
        : begin_(begin), end_(end), atEnd_(atEnd), literals_(literals), out_(out), stops_(begin, end),
          copied_(begin), stop_(end) {}

    std::size_t run() {
        const char* p = begin_;
        // A literal that goes on past p: its opening quote, whether it may map, and whether it
        // has an escape so far.
        const char* open = nullptr;
        bool openMayMap = false;
        bool openHasEscape = false;
        std::uint64_t escapeCarry = 0; // the byte at p is escaped
        // One byte past the block is read: it starts a literal opened by the block's last byte.
        while (static_cast<std::size_t>(end_ - p) > kBlock) {
            // The input comes from memory faster than the processor asks for it on its own.
            __builtin_prefetch(p + 1024);
            const BlockBits bits = classifyBlock(p);
            const std::uint64_t quotes = bits.quotes & ~escapedBytes(bits.backslashes, escapeCarry);
            const std::uint64_t inside = prefixParity(quotes) ^ (open != nullptr ? ~std::uint64_t{0} : 0);
            if (((bits.backslashes & ~inside) | (bits.lineFeeds & inside)) != 0) {
                p = walk(open != nullptr ? open : p, true);
                if (p == nullptr) {
                    break;
                }
                open = nullptr;
                escapeCarry = 0;
                continue;
            }
            if (open != nullptr) {
                if (quotes == 0) {
                    openHasEscape = openHasEscape || bits.backslashes != 0;
                    p += kBlock;
                    continue;
                }
                const auto closing = static_cast<unsigned>(std::countr_zero(quotes));
                if (openMayMap) {
                    decide(open, p + closing,
                           openHasEscape || (bits.backslashes & ((std::uint64_t{1} << closing) - 1)) != 0);
                }
                open = nullptr;
            }
            const std::uint64_t opening = quotes & inside;
            if (opening == 0) {
                p += kBlock;
                continue;
            }
            const std::uint64_t candidates = literals_.startBytes().candidates(p, opening);
            for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
                const auto at = static_cast<unsigned>(std::countr_zero(c));
                const std::uint64_t after = quotes & (~std::uint64_t{1} << at);
                if (after == 0) {
                    break; // the literal left open below
                }
                const auto closing = static_cast<unsigned>(std::countr_zero(after));
                const std::uint64_t between = (std::uint64_t{1} << closing) - (std::uint64_t{2} << at);
                decide(p + at, p + closing, (bits.backslashes & between) != 0);
            }
            if ((inside >> 63) != 0) {
                const auto at = static_cast<unsigned>(63 - std::countl_zero(opening));
                open = p + at;
                openMayMap = ((candidates >> at) & 1) != 0;
                openHasEscape = (bits.backslashes & (~std::uint64_t{1} << at)) != 0;
            }
            p += kBlock;
        }
        if (p != nullptr) {
            walk(open != nullptr ? open : p, false);
        }
        out_.append(copied_, static_cast<std::size_t>(stop_ - copied_));
        return static_cast<std::size_t>(stop_ - begin_);
    }

  private:
    // Literal by literal from `p`, which is outside any literal, to the end; with `untilLineEnd`
    // only up to just after the first line feed outside a literal, which is returned. Nothing once
    // the input is used up.
    const char* walk(const char* p, bool untilLineEnd) {
        while (p != nullptr && p < end_) {
            // Outside a literal only the quote that opens the next one matters.
            const char* quote = stops_.next(p);
            while (quote < end_ && *quote != '"') {
                if (untilLineEnd && *quote == '\n') {
                    return quote + 1;
                }
                quote = stops_.next(quote + 1);
            }
            if (quote >= end_) {
                return nullptr;
            }
            p = takeLiteral(quote);
        }
        return nullptr;
    }

    // Decides the literal opened at `quote` and returns where the bytes after it start (its
    // closing quote's successor, or the line feed that ends it unterminated); nothing when it is
    // still open at the end.
    const char* takeLiteral(const char* quote) {
        bool hasEscape = false;
        const char* j = quote + 1;
        for (;;) {
            j = stops_.next(j);
            if (j < end_ && *j == '\\') {
                hasEscape = true;
                // The escaped byte is skipped, whatever it is; a backslash at the very end leaves
                // the literal unterminated (and the pointer never goes past the end).
                j = end_ - j > 2 ? j + 2 : end_;
                continue;
            }
            break;
        }
        if (j >= end_) {
            // Unterminated: at the end of the input it is kept as it is; otherwise the next
            // chunk may close it.
            if (!atEnd_) {
                stop_ = quote;
            }
            return nullptr;
        }
        if (*j == '\n') {
            // Unterminated on its line: kept up to the line feed; the next line is scanned afresh.
            return j;
        }
        decide(quote, j, hasEscape);
        return j + 1;
    }

    // Replaces the literal between the quotes at `quote` and `closing` if it maps.
    void decide(const char* quote, const char* closing, bool hasEscape) {
        const std::string_view inside(quote + 1, static_cast<std::size_t>(closing - quote - 1));
        if (literals_.replace(inside, hasEscape)) {
            // Unchanged bytes are taken over in one piece when a replacement (or the end) comes.
            out_.append(copied_, static_cast<std::size_t>(quote - copied_));
            out_ += '"';
            out_ += literals_.result();
            out_ += '"';
            copied_ = closing + 1;
        }
    }

    const char* const begin_;
    const char* const end_;
    const bool atEnd_;
    LiteralMapper& literals_;
    std::string& out_;
    StopScanner stops_;
    const char* copied_; // everything from here on is still to be taken over as it is
    const char* stop_;   // where the bytes taken end
};

std::size_t rewriteSpan(const char* begin, const char* end, bool atEnd, LiteralMapper& literals,
                        std::string& out) {
    return SpanRewriter(begin, end, atEnd, literals, out).run();
}

// Where an open literal ends: the position after its closing quote, or after the line feed that
// ends it unterminated; nothing when it goes on past `end`. `escaped` carries a
// backslash at the very end of one chunk over to the next.
std::optional<std::size_t> skipLiteral(const char* begin, const char* end, bool& escaped) {
    StopScanner stops(begin, end);
    const char* j = begin;
    if (escaped && j < end) {
        ++j;
        escaped = false;
    }
    for (;;) {
        j = stops.next(j);
        if (j >= end) {
            return std::nullopt;
        }
        if (*j == '\\') {
            if (end - j < 2) {
                escaped = true;
                return std::nullopt;
            }
            j += 2;
            continue;
        }
        return static_cast<std::size_t>(j - begin) + 1;
    }
}

} // namespace

void rewriteJsonPathsInto(std::string_view bytes, const PathMapper& mapper, std::string& out) {
    if (mapper.rules.empty()) {
        out.append(bytes);
        return;
    }
    const FirstCharacterFilter filter(mapper);
    LiteralMapper literals(mapper, filter);
    out.reserve(out.size() + bytes.size() + bytes.size() / 20);
    rewriteSpan(bytes.data(), bytes.data() + bytes.size(), true, literals, out);
}

std::string rewriteJsonPaths(std::string_view bytes, const PathMapper& mapper) {
    std::string out;
    rewriteJsonPathsInto(bytes, mapper, out);
    return out;
}

struct JsonPathRewriter::State {
    explicit State(const PathMapper& m) : mapper(m), filter(m), literals(m, filter) {}
    const PathMapper& mapper;
    FirstCharacterFilter filter;
    LiteralMapper literals;
    std::string pending;   // the start of a literal that the next chunk may close
    bool skipping = false; // inside a literal too long to map, passing it through
    bool escaped = false;  // the open literal's last byte so far is an escaping backslash
};

JsonPathRewriter::JsonPathRewriter(const PathMapper& mapper) : state_(std::make_unique<State>(mapper)) {}
JsonPathRewriter::~JsonPathRewriter() = default;

void JsonPathRewriter::write(std::string_view chunk, std::string& out) {
    State& s = *state_;
    if (s.mapper.rules.empty()) {
        out.append(chunk);
        return;
    }
    if (s.skipping) {
        const auto used = skipLiteral(chunk.data(), chunk.data() + chunk.size(), s.escaped);
        const std::size_t n = used.value_or(chunk.size());
        out.append(chunk.substr(0, n));
        chunk.remove_prefix(n);
        s.skipping = !used.has_value();
    } else if (!s.pending.empty()) {
        // The literal left open by the last chunk is completed with just the bytes it needs, so
        // the rest of the chunk is scanned where it lies, without a copy.
        const auto used = skipLiteral(chunk.data(), chunk.data() + chunk.size(), s.escaped);
        const std::size_t n = used.value_or(chunk.size());
        s.pending.append(chunk.substr(0, n));
        chunk.remove_prefix(n);
        if (used) {
            rewriteSpan(s.pending.data(), s.pending.data() + s.pending.size(), true, s.literals, out);
            s.pending.clear();
        } else if (s.pending.size() > kLongestMappedLiteral + 1) {
            // Too long to be a path: passed through as it is, up to wherever it ends.
            out.append(s.pending);
            s.pending.clear();
            s.skipping = true;
        }
    }
    if (chunk.empty() || s.skipping || !s.pending.empty()) {
        return;
    }
    const std::size_t used = rewriteSpan(chunk.data(), chunk.data() + chunk.size(), false, s.literals, out);
    const std::string_view rest = chunk.substr(used);
    if (!rest.empty()) {
        // `rest` is one literal from its quote on, still open: note whether it ends in an
        // escaping backslash.
        s.escaped = false;
        skipLiteral(rest.data() + 1, rest.data() + rest.size(), s.escaped);
        s.pending.assign(rest);
    }
}

void JsonPathRewriter::finish(std::string& out) {
    State& s = *state_;
    if (!s.pending.empty()) {
        rewriteSpan(s.pending.data(), s.pending.data() + s.pending.size(), true, s.literals, out);
        s.pending.clear();
    }
}

} // namespace wk
