#include "cli/CliOutput.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/UnicodeText.h"

namespace wk::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::size_t widthOf(std::string_view text) {
    return text::graphemeCount(text);
}

} // namespace

std::string printable(std::string_view input) {
    std::string valid;
    if (!text::isValidUtf8(input)) {
        // Keep the ASCII and mark the rest; a broken name still shows where it is broken.
        for (const unsigned char c : input) {
            valid += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(kReplacement);
        }
        input = valid;
    }
    const std::string shown = text::showBidiControls(input);
    input = shown;
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == '\t' || c == '\n' || c == '\r') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            out += kReplacement;
        } else if (c == 0xC2 && i + 1 < input.size() && static_cast<unsigned char>(input[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(input[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080 to U+009F).
            out += kReplacement;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string printableLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto newline = text.find('\n', start);
        out += printable(text.substr(start, newline - start));
        if (newline == std::string::npos) {
            return out;
        }
        out += '\n';
        start = newline + 1;
    }
}

std::string shortened(std::string_view input, std::size_t limit) {
    if (limit == 0) {
        return {};
    }
    if (widthOf(input) <= limit) {
        return std::string(input);
    }
    return text::firstGraphemes(input, limit - 1) + "…";
}

std::string Table::render() const {
    const std::size_t columns = header.size();
    std::vector<std::vector<std::string>> cells;
    cells.push_back(header);
    for (const auto& row : rows) {
        cells.push_back(row);
    }
    std::vector<std::size_t> widths(columns, 0);
    for (auto& row : cells) {
        row.resize(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            row[c] = printable(row[c]);
            widths[c] = std::max(widths[c], widthOf(row[c]));
        }
    }
    std::string out;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t c = 0; c < columns; ++c) {
            const bool last = c + 1 == columns;
            const std::size_t pad = widths[c] - widthOf(row[c]);
            const bool right = std::find(rightAligned.begin(), rightAligned.end(), c) != rightAligned.end();
            if (right) {
                line += std::string(pad, ' ') + row[c];
            } else {
                line += row[c];
                if (!last) {
                    line += std::string(pad, ' ');
                }
            }
            if (!last) {
                line += "  ";
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    }
    return out;
}

Progress::Progress(bool quiet, std::FILE* stream)
    : stream_(stream), shown_(!quiet && ::isatty(::fileno(stream)) == 1) {}

Progress::~Progress() {
    finish();
}

void Progress::show(const std::string& text) {
    if (!shown_) {
        return;
    }
    // A line longer than the terminal would wrap, and "\r" only returns to the start of the last
    // row; keep it within one row.
    std::size_t columns = 80;
    winsize size{};
    if (::ioctl(::fileno(stream_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns = size.ws_col;
    }
    const std::string line = shortened(printable(text), columns > 1 ? columns - 1 : 1);
    std::fprintf(stream_, "\r%s\x1b[K", line.c_str());
    std::fflush(stream_);
    lineShown_ = true;
}

void Progress::finish() {
    if (lineShown_) {
        std::fprintf(stream_, "\r\x1b[K");
        std::fflush(stream_);
        lineShown_ = false;
    }
}

} // namespace wk::cli
