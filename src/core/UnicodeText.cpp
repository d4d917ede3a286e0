#include "core/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace wk::text {

namespace {

// ICU's string APIs take int32_t lengths; a text beyond that is not something this program handles
// as one piece (paths, titles, labels).
int32_t icuLength(std::string_view s) {
    if (s.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("Text ist zu lang.");
    }
    return static_cast<int32_t>(s.size());
}

// Walks the grapheme boundaries of a UTF-8 text and calls `onCluster(begin, end)` with byte
// offsets into the original text. Working on the UTF-8 bytes directly (UText) keeps ill-formed
// bytes untouched in the output instead of turning them into U+FFFD; ICU treats each ill-formed
// sequence as one replacement character for the purpose of finding boundaries.
// One character-boundary iterator per thread: creating one is far more expensive than using it,
// and path mapping asks for boundaries once per JSON string of a transcript.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    if (!iterator) {
        UErrorCode status = U_ZERO_ERROR;
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator) {
            iterator.reset();
            throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
        }
    }
    return *iterator;
}

// Plain ASCII without carriage returns is one character per byte; CR LF is the only ASCII pair
// that forms one cluster.
bool isSimpleAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80 || c == '\r') {
            return false;
        }
    }
    return true;
}

// Walks the grapheme boundaries of a UTF-8 text and calls `onCluster(begin, end)` with byte
// offsets into the original text, until it returns false. Working on the UTF-8 bytes directly
// (UText) keeps ill-formed bytes untouched in the output instead of turning them into U+FFFD; ICU
// treats each ill-formed sequence as one replacement character when it looks for boundaries.
template <typename OnCluster> void forEachGrapheme(std::string_view utf8, OnCluster&& onCluster) {
    if (utf8.empty()) {
        return;
    }
    if (isSimpleAscii(utf8)) {
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            if (!onCluster(i, i + 1)) {
                return;
            }
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, utf8.data(), icuLength(utf8), &status);
    std::unique_ptr<UText, decltype(&utext_close)> utGuard(ut, &utext_close);
    icu::BreakIterator& it = characterIterator();
    it.setText(ut, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
    }
    int32_t begin = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; begin = end, end = it.next()) {
        if (!onCluster(static_cast<std::size_t>(begin), static_cast<std::size_t>(end))) {
            return;
        }
    }
}

bool isBlank(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

} // namespace

std::vector<std::string> graphemes(std::string_view utf8) {
    std::vector<std::string> out;
    forEachGrapheme(utf8, [&](std::size_t b, std::size_t e) {
        out.emplace_back(utf8.substr(b, e - b));
        return true;
    });
    return out;
}

std::size_t graphemeCount(std::string_view utf8) {
    std::size_t n = 0;
    forEachGrapheme(utf8, [&](std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::string firstGraphemes(std::string_view utf8, std::size_t count) {
    std::size_t end = 0;
    std::size_t n = 0;
    if (count == 0) {
        return {};
    }
    forEachGrapheme(utf8, [&](std::size_t, std::size_t e) {
        end = e;
        return ++n < count;
    });
    return std::string(utf8.substr(0, end));
}

std::string nfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
    }
    // Most texts are already composed; keep their bytes as they are.
    if (norm->isNormalizedUTF8(icu::StringPiece(utf8.data(), icuLength(utf8)), status) && U_SUCCESS(status)) {
        return std::string(utf8);
    }
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, icuLength(utf8));
    norm->normalizeUTF8(0, icu::StringPiece(utf8.data(), icuLength(utf8)), sink, nullptr, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
    }
    return out;
}

std::string toLower(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, icuLength(utf8));
    // The root locale ("") gives the default full mapping, so a Turkish or Lithuanian user locale
    // never changes how paths compare.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), icuLength(utf8)), sink, nullptr, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
    }
    return out;
}

std::string trimBlanks(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = icuLength(utf8);
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isBlank(c)) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !isBlank(c)) {
            break;
        }
        end = prev;
    }
    return std::string(utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::size_t utf16Length(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = icuLength(utf8);
    std::size_t units = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An ill-formed sequence reads as one U+FFFD, which is one unit.
        units += (c > 0xFFFF) ? 2 : 1;
    }
    return units;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = icuLength(bytes);
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

} // namespace wk::text
