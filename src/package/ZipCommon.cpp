/*
 * Supplies the pieces that ZIP writing and reading share: the common exception text, the decoding
 * and tidying of entry names, and a German reason for a libarchive failure. Utf8Names is a scope
 * guard: it switches the calling thread's character type on construction and puts the old one back
 * on destruction, so it has to surround the archive calls that handle names.
 */
#include "package/ZipCommon.h"

#include <algorithm>
#include <cerrno>

#include <archive.h>

#include "core/ErrorText.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"

namespace wk::zip {

void fail(const std::string& reason) {
    throw TransferError("ZIP fehlgeschlagen: " + reason);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string utf8EntryName(std::string stored, bool utf8Flag) {
    return utf8Flag || text::isValidUtf8(stored) ? std::move(stored) : text::fromCodePage437(stored);
}

// With `backslashSeparates`, "docs\" becomes "docs/" and is returned as "docs" with endsInSlash
// set; without it, "docs\" stays as it is and counts as no folder. Just one trailing slash is
// taken off, so "a//" gives "a/".
UnpackedName unpackedName(std::string utf8Name, bool backslashSeparates) {
    UnpackedName unpacked{std::move(utf8Name)};
    if (backslashSeparates) {
        std::replace(unpacked.name.begin(), unpacked.name.end(), '\\', '/');
    }
    unpacked.endsInSlash = !unpacked.name.empty() && unpacked.name.back() == '/';
    if (unpacked.endsInSlash) {
        unpacked.name.pop_back();
    }
    return unpacked;
}

Utf8Names::Utf8Names() {
    // Built once per process and kept for its lifetime, because threads may still have it
    // installed.
    static const locale_t utf8 = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
            if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t(nullptr))) {
                return l;
            }
        }
        return locale_t(nullptr);
    }();
    if (utf8) {
        previous_ = ::uselocale(utf8);
    }
}

Utf8Names::~Utf8Names() {
    // Null when no UTF-8 locale was found; the thread was not switched then, so there is nothing
    // to restore.
    if (previous_) {
        ::uselocale(previous_);
    }
}

namespace {

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

// The library's reason in German where it is a common one, else its own words.
std::string libraryReason(archive* a) {
    const char* raw = archive_error_string(a);
    std::string message = trimmed(raw ? raw : "");
    int err = archive_errno(a);
    if (contains(message, "Unrecognized archive format") || contains(message, "not a zip") ||
        contains(message, "Invalid central directory signature") ||
        contains(message, "end-of-central-directory")) {
        return "keine ZIP-Datei";
    }
    // The first letter is left out so that both "Truncated" and "truncated" match.
    if (contains(message, "runcated") || contains(message, "Damaged") || contains(message, "Premature end") ||
        contains(message, "decompression failed")) {
        return "die ZIP-Datei ist unvollständig oder beschädigt";
    }
    if (contains(message, "CRC") || contains(message, "checksum")) {
        return "Prüfsumme stimmt nicht";
    }
    if (contains(message, "ncrypt") || contains(message, "assphrase")) {
        return "verschlüsselte Einträge werden nicht unterstützt";
    }
    if (contains(message, "Unsupported ZIP compression") || contains(message, "compression method")) {
        return "nicht unterstützte Komprimierungsart";
    }
    // System errors (a full disk while writing, say) read better in the user's language.
    // (The library reports its own format and usage problems as EILSEQ and EINVAL.)
    if (err > 0 && err != EILSEQ && err != EINVAL) {
        return errnoText(err);
    }
    return message.empty() ? "unbekannter Fehler" : message;
}

} // namespace wk::zip
