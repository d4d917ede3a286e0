// Paths come from manifests and transcripts of other machines, rules from the user. Compiling
// rules and mapping paths must never throw, whatever the bytes (broken UTF-8 included).
//
// Input layout: rule source, rule target and path separated by NUL bytes; missing parts are
// empty. The path is also mapped with two fixed rule sets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "import/PathMapper.h"

namespace {

std::vector<std::string_view> split(std::string_view bytes) {
    std::vector<std::string_view> parts;
    for (int i = 0; i < 2; ++i) {
        const auto nul = bytes.find('\0');
        if (nul == std::string_view::npos) {
            break;
        }
        parts.push_back(bytes.substr(0, nul));
        bytes.remove_prefix(nul + 1);
    }
    parts.push_back(bytes);
    while (parts.size() < 3) {
        parts.insert(parts.begin(), std::string_view());
    }
    return parts;
}

const wk::PathMapper& fixedPosix() {
    static const wk::PathMapper m = wk::buildPathMapper(
        {wk::makePathRule("/home/alice", "/home/bob"), wk::makePathRule("/Users/Jürgen/Code/", "/srv/code")},
        false, false);
    return m;
}

const wk::PathMapper& fixedWindows() {
    static const wk::PathMapper m = wk::buildPathMapper({wk::makePathRule("C:\\Users\\Alice", "/home/alice"),
                                                         wk::makePathRule("D:/Daten/Ärger", "/data/ärger")},
                                                        true, false);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = split(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view from = parts[0], to = parts[1], path = parts[2];
    try {
        (void)wk::mapPath(fixedPosix(), path);
        (void)wk::mapPath(fixedWindows(), path);
        for (bool sourceWindows : {false, true}) {
            for (bool targetWindows : {false, true}) {
                const wk::PathMapper mapper = wk::buildPathMapper(
                    {wk::makePathRule(std::string(from), std::string(to))}, sourceWindows, targetWindows);
                const auto mapped = wk::mapPath(mapper, path);
                // A path that maps starts with the rule's target.
                if (mapped && !mapper.rules.empty() && !mapped->starts_with(mapper.rules.front().to)) {
                    wk::fuzz::violated("a mapped path does not start with the rule's target");
                }
                (void)wk::trimTrailingSeparators(path, sourceWindows);
                (void)wk::convertSeparators(path, sourceWindows, targetWindows);
            }
        }
    } catch (...) {
        wk::fuzz::unexpected("path mapping");
    }
    return 0;
}
