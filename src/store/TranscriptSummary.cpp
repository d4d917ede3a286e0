#include "store/TranscriptSummary.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/Display.h"
#include "core/FileUtil.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// The head is read piece by piece until the folder and the first prompt are found; the tail once.
constexpr std::size_t kPiece = std::size_t{64} << 10;
constexpr std::size_t kLongestHead = std::size_t{1} << 20;
constexpr std::size_t kTail = std::size_t{64} << 10;

using Json = nlohmann::json;

std::optional<Json> parsedLine(std::string_view line) {
    auto json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    return json;
}

std::optional<std::string> textAt(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
    }
    return std::nullopt;
}

// Whether a line names `type` as its record type; records are written compactly, but a hand-edited
// line may have spaces, so a miss here is checked once more after parsing.
bool mayBeType(std::string_view line, std::string_view type) {
    return line.find(type) != std::string_view::npos;
}

// The text the user typed, when `record` is a prompt: not a tool result, not a message the program
// added, not a slash command's echo.
std::optional<std::string> promptText(const Json& record) {
    if (record.value("type", "") != "user" || record.value("isMeta", false) ||
        record.value("isSidechain", false)) {
        return std::nullopt;
    }
    const auto message = record.find("message");
    if (message == record.end() || !message->is_object()) {
        return std::nullopt;
    }
    const auto content = message->find("content");
    std::string text;
    if (content != message->end() && content->is_string()) {
        text = content->get<std::string>();
    } else if (content != message->end() && content->is_array()) {
        for (const auto& block : *content) {
            if (block.is_object() && block.value("type", "") == "text" && block.contains("text") &&
                block["text"].is_string()) {
                text = block["text"].get<std::string>();
                break;
            }
        }
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] == '<') {
        return std::nullopt;
    }
    return text;
}

constexpr std::string_view kTimestampKey = "\"timestamp\"";

// The time of the "timestamp" key that starts at `at`, when its value is a text that reads as a
// time; the key may be followed by spaces, as other writers of JSON put them.
std::optional<double> timestampAt(std::string_view bytes, std::size_t at) {
    std::size_t from = at + kTimestampKey.size();
    const auto skipSpaces = [&] {
        while (from < bytes.size() && (bytes[from] == ' ' || bytes[from] == '\t')) {
            ++from;
        }
    };
    skipSpaces();
    if (from >= bytes.size() || bytes[from] != ':') {
        return std::nullopt;
    }
    ++from;
    skipSpaces();
    if (from >= bytes.size() || bytes[from] != '"') {
        return std::nullopt;
    }
    ++from;
    const std::size_t end = bytes.find('"', from);
    if (end == std::string_view::npos || end - from > 40) {
        return std::nullopt;
    }
    return parseIso8601(bytes.substr(from, end - from));
}

// The first and the last record time in `bytes`, found without parsing whole records: the ends of
// a transcript hold few, large lines.
std::optional<double> firstTimestamp(std::string_view bytes) {
    for (auto at = bytes.find(kTimestampKey); at != std::string_view::npos;
         at = bytes.find(kTimestampKey, at + 1)) {
        if (auto time = timestampAt(bytes, at)) {
            return time;
        }
    }
    return std::nullopt;
}

std::optional<double> lastTimestamp(std::string_view bytes) {
    for (auto at = bytes.rfind(kTimestampKey); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : bytes.rfind(kTimestampKey, at - 1)) {
        if (auto time = timestampAt(bytes, at)) {
            return time;
        }
    }
    return std::nullopt;
}

// Titles, newest last in each kind.
struct Titles {
    std::optional<std::string> custom, ai, summary;

    void read(std::string_view line) {
        if (mayBeType(line, "\"customTitle\"") || mayBeType(line, "\"aiTitle\"") ||
            mayBeType(line, "\"summary\"")) {
            const auto record = parsedLine(line);
            if (!record) {
                return;
            }
            const std::string type = record->value("type", "");
            if (type == "custom-title") {
                take(custom, textAt(*record, "customTitle"));
            } else if (type == "ai-title") {
                take(ai, textAt(*record, "aiTitle"));
            } else if (type == "summary") {
                take(summary, textAt(*record, "summary"));
            }
        }
    }
    std::optional<std::string> best() const { return custom ? custom : ai ? ai : summary; }

  private:
    static void take(std::optional<std::string>& slot, std::optional<std::string> text) {
        if (text) {
            slot = std::move(text);
        }
    }
};

// Calls `each` for every complete line of `bytes`; the last line counts only when `atEnd`.
template <typename Each> void forEachLine(std::string_view bytes, bool atEnd, Each&& each) {
    std::size_t from = 0;
    while (from < bytes.size()) {
        const std::size_t end = bytes.find('\n', from);
        if (end == std::string_view::npos) {
            if (atEnd) {
                each(bytes.substr(from));
            }
            return;
        }
        if (end > from) {
            each(bytes.substr(from, end - from));
        }
        from = end + 1;
    }
}

void readAt(int fd, std::string& into, std::size_t size, std::uint64_t offset, const fs::path& file) {
    into.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throwFileError("read", file, errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    into.resize(got);
}

} // namespace

std::string oneLineTitle(std::string_view text) {
    std::string_view line;
    while (!text.empty()) {
        const auto end = text.find('\n');
        line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) {
            line = {};
            continue;
        }
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        break;
    }
    // Counted in characters: continuation bytes of UTF-8 do not start one.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) {
            continue;
        }
        if (++characters > kLongestTranscriptTitle) {
            return std::string(line.substr(0, i)) + "…";
        }
    }
    return std::string(line);
}

std::optional<TranscriptSummary> summarizeTranscript(const fs::path& file) {
    try {
        OpenedFile opened = openRegularFile(file);
        const int fd = opened.handle.get();
        TranscriptSummary summary;
        summary.size = static_cast<std::int64_t>(opened.size);
        const std::string ownId = file.stem().string();

        Titles titles;
        std::optional<std::string> prompt;
        bool sidechainKnown = false;
        const auto readHeadLine = [&](std::string_view line) {
            titles.read(line);
            const bool namesFolder = !summary.cwd && line.find("\"cwd\"") != std::string_view::npos;
            const bool mayBePrompt = !prompt && line.find("\"user\"") != std::string_view::npos;
            const bool namesSide = !sidechainKnown && line.find("\"isSidechain\"") != std::string_view::npos;
            if (!namesFolder && !mayBePrompt && !namesSide) {
                return;
            }
            const auto record = parsedLine(line);
            if (!record) {
                return;
            }
            if (namesFolder) {
                summary.cwd = textAt(*record, "cwd");
            }
            if (namesSide && record->contains("isSidechain")) {
                sidechainKnown = true;
                const auto session = textAt(*record, "sessionId");
                if (record->value("isSidechain", false) && session && *session != ownId) {
                    summary.sidechainOf = session;
                }
            }
            if (mayBePrompt) {
                prompt = promptText(*record);
            }
        };

        std::string head;
        std::size_t done = 0; // complete lines before this are read
        bool headAtEnd = false;
        while (!headAtEnd && (!summary.cwd || !prompt || !sidechainKnown) && head.size() < kLongestHead) {
            std::string piece;
            readAt(fd, piece, kPiece, head.size(), file);
            head += piece;
            headAtEnd = piece.size() < kPiece;
            const std::size_t lastBreak = head.rfind('\n');
            const std::size_t upTo = headAtEnd                        ? head.size()
                                     : lastBreak == std::string::npos ? 0
                                                                      : lastBreak + 1;
            if (upTo > done) {
                forEachLine(std::string_view(head).substr(done, upTo - done), headAtEnd, readHeadLine);
                done = upTo;
            }
        }
        summary.firstRecord = firstTimestamp(head);

        // The tail starts after the head's complete lines, at a line of its own.
        std::string tail;
        if (!headAtEnd && opened.size > done) {
            const std::uint64_t from =
                std::max<std::uint64_t>(done, opened.size - std::min<std::uint64_t>(opened.size, kTail));
            readAt(fd, tail, static_cast<std::size_t>(opened.size - from), from, file);
            std::string_view lines = tail;
            if (from > done) {
                const auto firstBreak = lines.find('\n');
                lines =
                    firstBreak == std::string_view::npos ? std::string_view() : lines.substr(firstBreak + 1);
            }
            forEachLine(lines, true, [&](std::string_view line) { titles.read(line); });
        }

        if (auto best = titles.best()) {
            summary.title = oneLineTitle(*best);
        } else if (prompt) {
            summary.title = oneLineTitle(*prompt);
        }
        summary.lastRecord = lastTimestamp(tail);
        if (!summary.lastRecord) {
            summary.lastRecord = lastTimestamp(head);
        }
        if (!summary.lastRecord) {
            summary.lastRecord = static_cast<double>(opened.modifiedMillis);
        }
        return summary;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace wk
