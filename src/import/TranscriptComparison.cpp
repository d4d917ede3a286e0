#include "import/TranscriptComparison.h"

#include <cerrno>
#include <fcntl.h>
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

// The lines of a file, read a piece at a time; a line is valid until the next call.
class LineReader {
  public:
    // Without a file (`missing`), there are no lines.
    explicit LineReader(const fs::path& file, bool mayBeMissing) : name_(file) {
        if (mayBeMissing && !entryExists(file)) {
            atEnd_ = true;
            return;
        }
        handle_ = openRegularFile(file).handle;
    }

    std::optional<std::string_view> next() {
        for (;;) {
            const std::size_t end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                const std::string_view line(buffer_.data() + start_, end - start_);
                start_ = end + 1;
                return line;
            }
            if (atEnd_) {
                if (start_ < buffer_.size()) {
                    const std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
                    start_ = buffer_.size();
                    return line;
                }
                return std::nullopt;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            const std::size_t had = buffer_.size();
            buffer_.resize(had + kPiece);
            const std::size_t n = readSome(handle_.get(), buffer_.data() + had, kPiece, name_);
            buffer_.resize(had + n);
            atEnd_ = n == 0;
        }
    }

  private:
    static constexpr std::size_t kPiece = 1 << 20;
    fs::path name_;
    FileHandle handle_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool atEnd_ = false;
};

// The record's own id: the first "uuid" key of the line. ("parentUuid" and the like do not match,
// and a quote inside a text is escaped, so only a key can.)
std::string_view uuidOf(std::string_view line) {
    static constexpr std::string_view key = "\"uuid\":\"";
    const auto at = line.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::size_t from = at + key.size();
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
        ++result.shared;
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
        const std::string name = t.cliSessionId + store::kTranscriptSuffix;
        const auto c =
            compareTranscripts(package.folder / layout::kProjectsDir / t.projectKey / name,
                               plan.projectsDir / projectDirFor(plan, t.projectKey) / name, plan.mapper);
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
