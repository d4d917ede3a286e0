// Masking rewrites transcripts that other programs wrote (and that may be cut off or damaged). It
// must never fail, must keep every valid JSON line valid and the number of lines, and must leave
// text without findings as it is.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "export/SecretScan.h"

namespace {

// Calls `each(line)` for every line of `text`, without its line feed.
template <typename Each> void forEachLine(std::string_view text, Each&& each) {
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        each(text.substr(at, end - at));
        at = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const std::string masked = wk::maskSecrets(bytes);
        if (wk::findJsonSecrets(bytes).empty() && masked != bytes) {
            wk::fuzz::violated("text without findings changed");
        }
        // Line by line, the masked text has as many lines; each valid one stays valid.
        std::vector<std::string_view> before, after;
        forEachLine(bytes, [&](std::string_view line) { before.push_back(line); });
        forEachLine(masked, [&](std::string_view line) { after.push_back(line); });
        if (before.size() != after.size()) {
            wk::fuzz::violated("masking changed the number of lines");
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (nlohmann::json::accept(before[i]) && !nlohmann::json::accept(after[i])) {
                wk::fuzz::violated("a valid line is no JSON after masking: " + std::string(after[i]));
            }
        }

        if (wk::findSecrets(bytes).empty() && wk::maskTextSecrets(bytes) != bytes) {
            wk::fuzz::violated("plain text without findings changed");
        }
    } catch (...) {
        wk::fuzz::unexpected("maskSecrets / maskTextSecrets");
    }
    return 0;
}
