#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace wk::cli {

// A text for one line of the terminal: tabs and line breaks become spaces, other control
// characters (which could move the cursor or retitle the terminal when they come from a package)
// become U+FFFD, invalid UTF-8 likewise.
std::string printable(std::string_view text);

// A text of several lines, each made printable on its own.
std::string printableLines(const std::string& text);

// A text cut to `limit` user-perceived characters, with "…" as the last one when shortened.
std::string shortened(std::string_view text, std::size_t limit);

// A plain table: a header row and rows of cells, columns padded to their widest cell and
// separated by two spaces; columns listed in `rightAligned` are aligned to the right. Cells are
// made printable. The last column is not padded.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> rightAligned;
    std::string render() const;
};

// Progress texts on standard error: one line rewritten in place on a terminal. Elsewhere (a log
// file, a pipe) and when `quiet`, nothing: a line per session would bury the result.
class Progress {
  public:
    explicit Progress(bool quiet = false, std::FILE* stream = stderr);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void show(const std::string& text);
    // Clears the updating line, so that what follows starts on a clean line.
    void finish();

  private:
    std::FILE* stream_;
    bool shown_;
    bool lineShown_ = false;
};

} // namespace wk::cli
