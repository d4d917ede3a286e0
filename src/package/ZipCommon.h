#pragma once

// What the ZIP writer and the readers share: the failure text, the library's reasons in German,
// the UTF-8 character type the library needs for names, and the name an entry is unpacked under.

#include <cstddef>
#include <locale.h>
#include <string>
#include <string_view>

struct archive;

namespace wk::zip {

inline constexpr std::size_t kBufferSize = 1 << 18;

// Throws TransferError "ZIP fehlgeschlagen: " + reason.
[[noreturn]] void fail(const std::string& reason);

// The library's reason for its last failure on `a`, in German where it is a common one.
std::string libraryReason(archive* a);

bool contains(std::string_view text, std::string_view part);

// A stored entry name as UTF-8: a name without the UTF-8 flag that is not valid UTF-8 comes from
// an older writer, and ZIP defines such names as code page 437.
std::string utf8EntryName(std::string stored, bool utf8Flag);

// The name an entry is unpacked under, from its UTF-8 name: "\" read as "/" where
// `backslashSeparates` (a package written on Windows may separate with it throughout; where any
// name has "/", a "\" is none), and the trailing "/" of a folder entry taken off.
struct UnpackedName {
    std::string name;
    bool endsInSlash = false;
};
UnpackedName unpackedName(std::string utf8Name, bool backslashSeparates);

// libarchive turns entry names into the thread's multibyte encoding; under the "C" locale a
// non-ASCII name cannot be had at all. Names are UTF-8 throughout this program, so the archive
// calls run with a UTF-8 character type on this thread, whatever the process locale is.
class Utf8Names {
  public:
    Utf8Names();
    ~Utf8Names();
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t previous_ = nullptr;
};

} // namespace wk::zip
