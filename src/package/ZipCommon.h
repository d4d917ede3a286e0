#pragma once

// What the ZIP writer and the extractor share: the failure text, the library's reasons in German,
// and the UTF-8 character type the library needs for names.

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
