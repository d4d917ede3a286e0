// Transcripts and session entries are JSON written by other programs (and possibly cut off or
// damaged). Rewriting their paths must never fail, must keep every byte when there is nothing to
// map, must keep valid JSON valid, and must give the same bytes however the input is cut.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "core/JsonText.h"
#include "core/TransferError.h"
#include "import/PathMapper.h"
#include "import/PathRewrite.h"
#include "import/RewriteChoices.h"

namespace {

struct Mappers {
    wk::PathMapper none = wk::buildPathMapper({}, false, false);
    wk::PathMapper posix = wk::buildPathMapper(
        {wk::makePathRule("/home/alice", "/home/bob"), wk::makePathRule("/Users/Jürgen/Code/", "/srv/code")},
        false, false);
    wk::PathMapper windows = wk::buildPathMapper({wk::makePathRule("C:\\Users\\Alice", "/home/alice"),
                                                  wk::makePathRule("D:/Daten/Ärger", "/data/ärger")},
                                                 true, false);
};

const Mappers& mappers() {
    static const Mappers m;
    return m;
}

void rewriteWith(std::string_view bytes, const wk::PathMapper& mapper, const char* which) {
    const bool validJson = nlohmann::json::accept(bytes.begin(), bytes.end());
    std::string out;
    try {
        out = wk::rewriteJsonPaths(bytes, mapper);
    } catch (...) {
        wk::fuzz::unexpected(std::string("rewriteJsonPaths, ") + which);
    }
    if (validJson && !nlohmann::json::accept(out)) {
        wk::fuzz::violated(std::string("valid JSON became invalid, ") + which + ": " + out);
    }

    // Cut into chunks (of a size the input picks), the same bytes as all at once.
    const std::size_t chunk = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes.front()) % 97;
    std::string chunked;
    try {
        wk::JsonPathRewriter rewriter(mapper);
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            rewriter.write(bytes.substr(at, chunk), chunked);
        }
        rewriter.finish(chunked);
    } catch (...) {
        wk::fuzz::unexpected(std::string("JsonPathRewriter, ") + which);
    }
    if (chunked != out) {
        wk::fuzz::violated(std::string("chunked rewrite differs, ") + which);
    }

    try {
        const std::string entry = wk::rewriteSessionEntry(bytes, mapper);
        if (!nlohmann::json::accept(entry)) {
            wk::fuzz::violated(std::string("a rewritten session entry is not JSON, ") + which + ": " + entry);
        }
    } catch (const wk::TransferError&) {
    } catch (...) {
        wk::fuzz::unexpected(std::string("rewriteSessionEntry, ") + which);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Mappers& m = mappers();

    try {
        if (wk::rewriteJsonPaths(bytes, m.none) != bytes) {
            wk::fuzz::violated("without rules the output differs from the input");
        }
    } catch (...) {
        wk::fuzz::unexpected("rewriteJsonPaths without rules");
    }
    rewriteWith(bytes, m.posix, "POSIX rules");
    rewriteWith(bytes, m.windows, "Windows rules");

    // The input as the inside of one literal: decoding gives valid UTF-8 or nothing, and what it
    // gives escapes back to a literal that decodes to the same text.
    try {
        for (bool hasEscape : {false, true}) {
            const auto decoded = wk::decodeJsonString(bytes, hasEscape);
            if (!decoded) {
                continue;
            }
            const std::string escaped = wk::escapeJsonString(*decoded);
            const auto again = wk::decodeJsonString(escaped, true);
            if (!again || *again != *decoded) {
                wk::fuzz::violated("an escaped literal decodes to another text");
            }
            if (!nlohmann::json::accept("\"" + escaped + "\"")) {
                wk::fuzz::violated("an escaped literal is not a JSON string: " + escaped);
            }
        }
    } catch (...) {
        wk::fuzz::unexpected("decodeJsonString / escapeJsonString");
    }
    return 0;
}
