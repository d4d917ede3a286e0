#include "export/ExportSecrets.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/FileUtil.h"
#include "core/Parallel.h"
#include "core/TransferError.h"
#include "core/UnicodeText.h"

namespace wk {

namespace fs = std::filesystem;

namespace {

// A file is searched in pieces of whole lines of about this size (most are one piece), like the
// export filters what it masks.
constexpr std::size_t kScanPiece = 16u << 20;
constexpr std::size_t kContentSniff = 64u << 10;

SecretTally scanFile(const fs::path& file) {
    SecretTally tally;
    const ConversationContent content = conversationContentOf(file);
    if (content == ConversationContent::binary) {
        return tally;
    }
    try {
        const OpenedFile opened = openRegularFile(file);
        const auto pieceSize = static_cast<std::size_t>(std::min<std::uint64_t>(kScanPiece, opened.size + 1));
        std::string buffer;
        for (bool atEnd = false; !atEnd;) {
            const std::size_t had = buffer.size();
            buffer.resize(had + pieceSize);
            const std::size_t got = readFully(opened.handle.get(), buffer.data() + had, pieceSize, file);
            buffer.resize(had + got);
            atEnd = got < pieceSize;
            // Whole lines only, so that a piece never cuts a string; a line longer than what is
            // read so far is read on.
            std::size_t cut = atEnd ? buffer.size() : buffer.rfind('\n');
            if (cut == std::string::npos) {
                continue;
            }
            cut += atEnd ? 0 : 1;
            const std::string_view piece = std::string_view(buffer).substr(0, cut);
            if (content == ConversationContent::json) {
                tally.addJson(piece);
            } else {
                tally.addText(piece);
            }
            buffer.erase(0, cut);
        }
    } catch (const std::system_error&) {
        // Gone or unreadable since it was listed: the export says so when it gets there.
    }
    return tally;
}

} // namespace

ConversationContent conversationContentOf(const fs::path& file) {
    const std::string extension = text::asciiLower(file.extension().string());
    if (extension == ".json" || extension == ".jsonl") {
        return ConversationContent::json;
    }
    try {
        const OpenedFile opened = openRegularFile(file);
        std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(opened.size, kContentSniff)), '\0');
        head.resize(readFully(opened.handle.get(), head.data(), head.size(), file));
        if (head.find('\0') != std::string::npos) {
            return ConversationContent::binary;
        }
        // A character cut at the end of the head is no sign of binary content.
        const std::size_t cutAtMost = head.size() < opened.size ? std::min<std::size_t>(3, head.size()) : 0;
        for (std::size_t cut = 0; cut <= cutAtMost; ++cut) {
            if (text::isValidUtf8(std::string_view(head).substr(0, head.size() - cut))) {
                return ConversationContent::text;
            }
        }
    } catch (const std::system_error&) {
    }
    return ConversationContent::binary;
}

ExportSecretScan scanExportSecrets(const std::vector<LocalSession>& sessions, const ExportOptions& options,
                                   const ClaudeLocations& locations, const RunControl& control) {
    control.report("Suche nach möglichen Geheimnissen …");
    // The stop request is asked from the scanning threads one at a time.
    std::mutex asking;
    const auto stopRequested = [&] {
        const std::lock_guard lock(asking);
        return control.shouldStop();
    };

    // Each file once, however many sessions bring it (a shared transcript, a project's memory).
    std::vector<fs::path> files;
    std::map<fs::path, std::size_t> fileIndex;
    std::vector<std::pair<std::string, std::vector<std::size_t>>> filesOfSession;
    std::set<std::string> seen;
    for (const auto& session : sessions) {
        if (stopRequested()) {
            throw ExportStopped();
        }
        // The same session in two accounts brings the same files.
        if (!seen.insert(session.sessionId).second) {
            continue;
        }
        std::vector<fs::path> own;
        try {
            own = conversationFiles({session}, options, locations);
        } catch (const TransferError&) {
            continue;
        } catch (const std::system_error&) {
            continue;
        }
        auto& indices = filesOfSession.emplace_back(session.sessionId, std::vector<std::size_t>{}).second;
        for (auto& file : own) {
            const auto [it, added] = fileIndex.emplace(file, files.size());
            if (added) {
                files.push_back(std::move(file));
            }
            indices.push_back(it->second);
        }
    }

    std::vector<SecretTally> tallies(files.size());
    bool stopped = false;
    forEachOnThreads(files.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
        if (stopRequested()) {
            const std::lock_guard lock(asking);
            stopped = true;
            return;
        }
        tallies[i] = scanFile(files[i]);
    });
    if (stopped) {
        throw ExportStopped();
    }

    ExportSecretScan scan;
    SecretTally all;
    for (const auto& [sessionId, indices] : filesOfSession) {
        SecretTally own;
        for (const std::size_t i : indices) {
            own.merge(tallies[i]);
        }
        if (!own.empty()) {
            scan.sessions[sessionId] = own.summary();
        }
    }
    for (const auto& tally : tallies) {
        all.merge(tally);
    }
    scan.total = all.summary();
    return scan;
}

std::string secretScanText(const ExportSecretScan& scan) {
    return scan.sessions.empty() ? std::string() : secretsFoundText(scan.sessions.size(), scan.total);
}

} // namespace wk
