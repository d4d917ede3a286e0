#include "import/TranscriptComparison.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/FileUtil.h"
#include "import/PathRewrite.h"
#include "package/PackageLayout.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// The records of a file, a line each, read a piece at a time into a buffer that is not cleared first
// (comparing reads two whole transcripts per session); a line is valid until the next call. Blank
// lines hold no record (an editor's or a tool's trailing line feed) and are passed over.
class LineReader {
  public:
    // A missing file has no lines when `mayBeMissing`.
    LineReader(const fs::path& file, bool mayBeMissing) : name_(file) {
        if (mayBeMissing && !entryExists(file)) {
            atEnd_ = true;
            return;
        }
        handle_ = openRegularFile(file).handle;
        data_.reset(new char[capacity_]);
    }

    std::optional<std::string_view> next() {
        for (;;) {
            const auto line = nextLine();
            if (!line || line->find_first_not_of(" \t\r") != std::string_view::npos) {
                return line;
            }
        }
    }

  private:
    std::optional<std::string_view> nextLine() {
        for (;;) {
            if (const void* newline =
                    begin_ < end_ ? std::memchr(data_.get() + begin_, '\n', end_ - begin_) : nullptr) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(newline) - data_.get());
                const std::string_view line(data_.get() + begin_, at - begin_);
                begin_ = at + 1;
                return line;
            }
            if (atEnd_) {
                if (begin_ < end_) {
                    const std::string_view line(data_.get() + begin_, end_ - begin_);
                    begin_ = end_;
                    return line;
                }
                return std::nullopt;
            }
            // Room for the next piece: the unfinished line to the front, the buffer doubled when it
            // alone fills it.
            std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            if (end_ == capacity_) {
                std::unique_ptr<char[]> larger(new char[capacity_ * 2]);
                std::memcpy(larger.get(), data_.get(), end_);
                data_ = std::move(larger);
                capacity_ *= 2;
            }
            const std::size_t n = readSome(handle_.get(), data_.get() + end_, capacity_ - end_, name_);
            end_ += n;
            atEnd_ = n == 0;
        }
    }

    fs::path name_;
    FileHandle handle_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 1 << 20;
    std::size_t begin_ = 0, end_ = 0;
    bool atEnd_ = false;
};

// The record's own id: the text of the first "uuid" key of the line, spaces around its colon allowed.
// ("parentUuid" and the like do not match, and a quote inside a text is escaped, so only a key can.)
std::string_view uuidOf(std::string_view line) {
    static constexpr std::string_view key = "\"uuid\"";
    const auto at = line.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    std::size_t from = at + key.size();
    const auto skipSpaces = [&] {
        while (from < line.size() && line[from] == ' ') {
            ++from;
        }
    };
    skipSpaces();
    if (from >= line.size() || line[from] != ':') {
        return {};
    }
    ++from;
    skipSpaces();
    if (from >= line.size() || line[from] != '"') {
        return {};
    }
    ++from;
    const auto end = line.find('"', from);
    return end == std::string_view::npos ? std::string_view() : line.substr(from, end - from);
}

bool sameRecord(std::string_view packaged, std::string_view local, const PathMapper& mapper) {
    const std::string_view a = uuidOf(packaged), b = uuidOf(local);
    if (!a.empty() && !b.empty()) {
        return a == b;
    }
    return packaged == local || rewriteJsonPaths(packaged, mapper) == local;
}

std::string entries(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

} // namespace

TranscriptComparison compareTranscripts(const fs::path& packaged, const fs::path& local,
                                        const PathMapper& mapper) {
    LineReader fromPackage(packaged, false), here(local, true);
    TranscriptComparison result;
    std::optional<std::string_view> a = fromPackage.next(), b = here.next();
    while (a && b && sameRecord(*a, *b, mapper)) {
        a = fromPackage.next();
        b = here.next();
    }
    for (; a; a = fromPackage.next()) {
        ++result.packageOnly;
    }
    for (; b; b = here.next()) {
        ++result.localOnly;
    }
    return result;
}

SessionComparison compareSession(const ImportPackage& package, const ManifestSession& session,
                                 const ImportPlan& plan) {
    SessionComparison result;
    bool apart = false;
    for (const auto& t : session.transcripts) {
        const std::string name = packedTranscriptName(t);
        package.unpack([&](const std::string& entry) { return entry == name; });
        const auto c = compareTranscripts(package.folder / name, localTranscriptFile(plan, t), plan.mapper);
        apart = apart || (c.packageOnly > 0 && c.localOnly > 0);
        result.newEntries += c.packageOnly;
        result.localEntries += c.localOnly;
    }
    // One transcript ahead here and another ahead in the package is as far apart as one that forked.
    if (apart || (result.newEntries > 0 && result.localEntries > 0)) {
        result.history = SessionHistory::diverged;
    } else if (result.newEntries > 0) {
        result.history = SessionHistory::continuedInPackage;
    } else if (result.localEntries > 0) {
        result.history = SessionHistory::continuedHere;
    }
    return result;
}

PresentAction presentAction(const std::optional<SessionComparison>& history, bool overwrite,
                            std::optional<DivergedChoice> choice) {
    const DivergedChoice diverged =
        choice.value_or(overwrite ? DivergedChoice::replace : DivergedChoice::skip);
    if (!history || history->history == SessionHistory::unchanged) {
        return overwrite ? PresentAction::write : PresentAction::skip;
    }
    switch (history->history) {
    case SessionHistory::continuedInPackage:
        return PresentAction::write;
    case SessionHistory::continuedHere:
        return PresentAction::skip;
    case SessionHistory::diverged:
        return diverged == DivergedChoice::replace ? PresentAction::write
               : diverged == DivergedChoice::copy  ? PresentAction::copy
                                                   : PresentAction::skip;
    case SessionHistory::unchanged:
        break;
    }
    return PresentAction::skip;
}

std::string sessionHistoryText(const SessionComparison& c) {
    const std::string added = entries(c.newEntries, " neuer Eintrag", " neue Einträge");
    const std::string here = "hier " + entries(c.localEntries, " Eintrag neuer", " Einträge neuer");
    switch (c.history) {
    case SessionHistory::unchanged:
        return "unverändert";
    case SessionHistory::continuedInPackage:
        return "in der Datei weitergeführt (" + added + ")";
    case SessionHistory::continuedHere:
        return "hier weitergeführt (" + here + ")";
    case SessionHistory::diverged:
        return "auseinandergelaufen (" + added + ", " + here + ")";
    }
    return {};
}

} // namespace wk
