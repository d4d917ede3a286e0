#include "import/PathRewrite.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include "core/FileUtil.h"
#include "core/JsonLimits.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"

namespace wk {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Bit 7 of each byte of the result is set where the word has the byte `b` (exact for the lowest
// such byte, which is all the caller looks at).
constexpr std::uint64_t bytesEqual(std::uint64_t word, unsigned char b) {
    const std::uint64_t x = word ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

// The first quote, backslash or line feed in [p, end), or end. Sixteen (or eight) bytes at a time:
// string literals in transcripts are long runs of ordinary text, and this scan is most of the
// time a rewrite takes.
const char* findLiteralStop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                         _mm_cmpeq_epi8(bytes, lineFeed));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
            return p + std::countr_zero(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t hits =
                bytesEqual(word, '"') | bytesEqual(word, '\\') | bytesEqual(word, '\n');
            if (hits != 0) {
                return p + (std::countr_zero(hits) / 8);
            }
            p += 8;
        }
    }
    while (p < end && *p != '"' && *p != '\\' && *p != '\n') {
        ++p;
    }
    return p;
}

bool isAscii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & kHighs) {
            return false;
        }
    }
    for (; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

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

void appendUtf8(std::string& out, UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, error);
    if (!error) {
        out.append(buffer, static_cast<std::size_t>(length));
    }
}

// Appends UTF-8 bytes, each ill-formed sequence replaced by U+FFFD.
void appendRepaired(std::string& out, std::string_view run) {
    if (text::isValidUtf8(run)) {
        out.append(run);
        return;
    }
    const auto* s = reinterpret_cast<const uint8_t*>(run.data());
    const auto length = static_cast<int32_t>(run.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        appendUtf8(out, c < 0 ? 0xFFFD : c);
    }
}

std::optional<std::uint16_t> hexUnit(std::string_view inside, std::size_t at) {
    if (at + 4 > inside.size()) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = inside[k];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

} // namespace

std::optional<std::string> decodeJsonString(std::string_view inside, bool hasEscape) {
    if (!hasEscape) {
        if (!text::isValidUtf8(inside)) {
            return std::nullopt;
        }
        return std::string(inside);
    }
    std::string out;
    out.reserve(inside.size());
    std::size_t i = 0;
    while (i < inside.size()) {
        const std::size_t backslash = inside.find('\\', i);
        appendRepaired(out, inside.substr(i, backslash == std::string_view::npos ? std::string_view::npos
                                                                                 : backslash - i));
        if (backslash == std::string_view::npos) {
            break;
        }
        if (backslash + 1 >= inside.size()) {
            return std::nullopt;
        }
        const char kind = inside[backslash + 1];
        i = backslash + 2;
        switch (kind) {
        case '"':
            out += '"';
            break;
        case '/':
            out += '/';
            break;
        case '\\':
            out += '\\';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            const auto unit = hexUnit(inside, i);
            if (!unit) {
                return std::nullopt;
            }
            i += 4;
            if (U16_IS_SINGLE(*unit)) {
                appendUtf8(out, *unit);
                break;
            }
            // A surrogate half is only a character together with its partner. A lone one has no
            // UTF-8 form; rather than silently turning it into U+FFFD in a rewritten literal, the
            // literal is left as it was.
            if (U16_IS_SURROGATE_TRAIL(*unit) || i + 6 > inside.size() || inside[i] != '\\' ||
                inside[i + 1] != 'u') {
                return std::nullopt;
            }
            const auto trail = hexUnit(inside, i + 2);
            if (!trail || !U16_IS_TRAIL(*trail)) {
                return std::nullopt;
            }
            i += 6;
            appendUtf8(out, U16_GET_SUPPLEMENTARY(*unit, *trail));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

namespace {

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(runStart, i - runStart));
        runStart = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            break;
        }
    }
    out.append(text.substr(runStart));
}

} // namespace

std::string escapeJsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

namespace {

// The quotes, backslashes and line feeds of [begin, end), found sixty-four bytes at a time and
// handed out in order. Transcripts have a short literal every few bytes (keys, ids, numbers'
// neighbours): taking each stop from a ready bit mask costs less than starting a new search per
// literal, which is what most of a rewrite's time went into.
class StopScanner {
  public:
    StopScanner(const char* begin, const char* end) : end_(end), base_(begin), blockEnd_(begin) {}

    // The first stop at or after `from` (which never goes back), or the end.
    const char* next(const char* from) {
        if (from >= blockEnd_) {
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
        if (end_ - at >= 64) {
            blockEnd_ = at + 64;
#if defined(__SSE2__)
            const __m128i quote = _mm_set1_epi8('"');
            const __m128i backslash = _mm_set1_epi8('\\');
            const __m128i lineFeed = _mm_set1_epi8('\n');
            for (int part = 0; part < 4; ++part) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
                const __m128i hits =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                 _mm_cmpeq_epi8(bytes, lineFeed));
                mask_ |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)))
                         << (16 * part);
            }
            return;
#endif
        } else {
            blockEnd_ = end_;
        }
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

// Decides literals and writes their replacements, reusing its buffers from one literal to the
// next: a transcript has hundreds of thousands of path literals, and one allocation each for
// decoding, mapping and escaping would cost more than finding them.
class LiteralMapper {
  public:
    LiteralMapper(const PathMapper& mapper, const FirstCharacterFilter& filter)
        : mapper_(mapper), filter_(filter) {}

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
            if (!isAscii(inside) && !text::isValidUtf8(inside)) {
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
        if ((!isAscii(mapped_) || !isAscii(text)) && text::nfc(mapped_) == text::nfc(text)) {
            return false;
        }
        escaped_.clear();
        appendEscaped(escaped_, mapped_);
        return true;
    }

    const PathMapper& mapper_;
    const FirstCharacterFilter& filter_;
    std::string mapped_;
    std::string escaped_;
};

// Rewrites the literals of [begin, end) into `out` and returns how far it got. With `atEnd` the
// input is complete and everything is taken; otherwise a literal still open at `end` is left for
// the next call (which then starts at its opening quote), so the input can come in chunks and
// the result is the same as for the whole input at once: literals are scanned from the same
// quotes either way.
std::size_t rewriteSpan(const char* const begin, const char* const end, bool atEnd, LiteralMapper& literals,
                        std::string& out) {
    StopScanner stops(begin, end);
    // Unchanged bytes are not copied literal by literal: everything from `copied` on is still to
    // be taken over as it is, in one piece, when the next replacement (or the end) comes.
    const char* copied = begin;
    const char* p = begin;
    const char* stop = end; // where the bytes taken end
    while (p < end) {
        // Outside a literal only the quote that opens the next one matters.
        const char* quote = stops.next(p);
        while (quote < end && *quote != '"') {
            quote = stops.next(quote + 1);
        }
        if (quote >= end) {
            break;
        }
        bool hasEscape = false;
        const char* j = quote + 1;
        for (;;) {
            j = stops.next(j);
            if (j < end && *j == '\\') {
                hasEscape = true;
                // The escaped byte is skipped, whatever it is; a backslash at the very end leaves
                // the literal unterminated (and the pointer never goes past the end).
                j = end - j > 2 ? j + 2 : end;
                continue;
            }
            break;
        }
        if (j >= end) {
            // Unterminated: at the end of the input it is kept as it is; otherwise the next
            // chunk may close it.
            if (!atEnd) {
                stop = quote;
            }
            break;
        }
        if (*j == '\n') {
            // Unterminated on its line: kept up to the line feed; the next line is scanned afresh.
            p = j;
            continue;
        }
        const std::string_view inside(quote + 1, static_cast<std::size_t>(j - quote - 1));
        if (literals.replace(inside, hasEscape)) {
            out.append(copied, static_cast<std::size_t>(quote - copied));
            out += '"';
            out += literals.result();
            out += '"';
            copied = j + 1;
        }
        p = j + 1;
    }
    out.append(copied, static_cast<std::size_t>(stop - copied));
    return static_cast<std::size_t>(stop - begin);
}

// Where an open literal ends: the position after its closing quote, or after the line feed that
// ends it unterminated; nothing when it goes on past `end`. `escaped` carries a
// backslash at the very end of one chunk over to the next.
std::optional<std::size_t> skipLiteral(const char* begin, const char* end, bool& escaped) {
    const char* j = begin;
    if (escaped && j < end) {
        ++j;
        escaped = false;
    }
    for (;;) {
        j = findLiteralStop(j, end);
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

std::string rewriteJsonPaths(std::string_view bytes, const PathMapper& mapper) {
    if (mapper.rules.empty()) {
        return std::string(bytes);
    }
    const FirstCharacterFilter filter(mapper);
    LiteralMapper literals(mapper, filter);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 20);
    rewriteSpan(bytes.data(), bytes.data() + bytes.size(), true, literals, out);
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

void rewriteJsonPathsFile(const std::filesystem::path& from, const std::filesystem::path& to,
                          const PathMapper& mapper) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        throwFileError("read", from, errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    writeFileAtomicallyStreamed(to, [&](const ByteSink& sink) {
        JsonPathRewriter rewriter(mapper);
        std::string chunk(kRewriteChunk, '\0');
        std::string out;
        out.reserve(kRewriteChunk + kRewriteChunk / 8);
        for (;;) {
            const ssize_t n = ::read(in, chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwFileError("read", from, errno);
            }
            if (n == 0) {
                break;
            }
            out.clear();
            rewriter.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)), out);
            sink(out);
        }
        out.clear();
        rewriter.finish(out);
        sink(out);
    });
}

std::string rewriteSessionEntry(std::string_view bytes, const PathMapper& mapper) {
    nlohmann::ordered_json entry;
    try {
        entry = json::parseWithinLimits<nlohmann::ordered_json>(bytes);
    } catch (const nlohmann::json::exception&) {
        throw TransferError("Sitzungseintrag ist kein gültiges JSON.");
    } catch (const json::LimitExceeded&) {
        throw TransferError("Sitzungseintrag ist kein gültiges JSON.");
    }
    if (!entry.is_object()) {
        throw TransferError("Sitzungseintrag ist kein gültiges JSON.");
    }
    // Ties to windows and tabs of the source machine's desktop app mean nothing here.
    for (const char* key : {"bridgeSessionIds", "chromeTabGroupId", "terminalClaudeTabOrdinal"}) {
        entry.erase(key);
    }
    // The parser accepts only valid UTF-8, so the replacing error handler is a safety net that
    // never changes a text read above.
    const std::string compact = entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return rewriteJsonPaths(compact, mapper);
}

std::optional<std::string> rewriteCompanionFile(const std::filesystem::path& file, const std::string& bytes,
                                                const PathMapper& mapper) {
    const std::string name = file.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    const std::string extension = text::toLower(std::string_view(name).substr(dot + 1));
    if (extension != "jsonl" && extension != "json") {
        return std::nullopt;
    }
    return rewriteJsonPaths(bytes, mapper);
}

} // namespace wk
