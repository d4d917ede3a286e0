#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wk {

// What the list of sessions shows of a transcript that no session entry of the desktop app names,
// read from its first and last pieces only: a transcript can be hundreds of megabytes, and a machine
// thousands of them.
struct TranscriptSummary {
    // The newest title the user gave ("custom-title"), else the newest one the assistant made
    // ("ai-title"), else the newest "summary" record, else the first line of the first prompt;
    // empty when there is none.
    std::string title;
    std::optional<std::string> cwd;    // the first folder a record names
    std::optional<double> firstRecord; // milliseconds since 1970
    std::optional<double> lastRecord;  // milliseconds since 1970, else the file's modification time
    // Set for the transcript of a subagent: the session its records name, which it belongs to.
    std::optional<std::string> sidechainOf;
    std::int64_t size = 0;
};

// Reads the summary of a transcript (its identifier is the file name without ".jsonl"). Nothing
// when it is not a readable regular file.
std::optional<TranscriptSummary> summarizeTranscript(const std::filesystem::path& file);

// Longest title taken from a transcript, in characters; a longer one is cut with "…".
inline constexpr std::size_t kLongestTranscriptTitle = 120;

// The first non-empty line of `text`, trimmed, cut to kLongestTranscriptTitle characters.
std::string oneLineTitle(std::string_view text);

} // namespace wk
